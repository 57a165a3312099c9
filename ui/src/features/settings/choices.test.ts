import { describe, expect, it } from 'vitest';
import {
  autoLockMinutes,
  choiceValues,
  clipboardClearSeconds,
  formatAgeDays,
  formatGigabytes,
  formatMegabytes,
  formatMinutes,
  formatSeconds,
  largeFileSizesMb,
  oldFileAgesDays,
  reclaimableThresholdsGb,
} from './choices';

describe('settings choice lists', () => {
  it.each([
    ['large file sizes', largeFileSizesMb, formatMegabytes, ['100 MB', '250 MB', '500 MB', '1 GB', '2 GB', '5 GB']],
    ['old file ages', oldFileAgesDays, formatAgeDays, ['3 months', '6 months', '1 year', '2 years']],
    ['reclaimable thresholds', reclaimableThresholdsGb, formatGigabytes, ['5 GB', '10 GB', '25 GB', '50 GB', '100 GB']],
    ['auto-lock times', autoLockMinutes, formatMinutes, ['1 minute', '5 minutes', '15 minutes', '30 minutes', '60 minutes']],
    ['clipboard times', clipboardClearSeconds, formatSeconds, ['15 seconds', '30 seconds', '60 seconds', '90 seconds']],
  ] as const)('shows the %s', (_name, values, format, texts) => {
    expect((values as readonly number[]).map((value) => format(value))).toEqual(texts);
  });

  it.each([
    ['a size between the offered ones', 750, formatMegabytes, '750 MB'],
    ['a size of a fraction of a gigabyte', 1500, formatMegabytes, '1.5 GB'],
    ['an age that is no whole month', 100, formatAgeDays, '3.3 months'],
    ['an age past two years', 1000, formatAgeDays, '2.7 years'],
  ])('shows %s readably', (_name, value, format, text) => {
    expect(format(value)).toBe(text);
  });

  it('offers a stored value outside the options last and keeps its type', () => {
    const values = choiceValues(largeFileSizesMb, 750);
    expect(values).toEqual([100, 250, 500, 1000, 2000, 5000, 750]);
    expect(values.map(formatMegabytes).at(-1)).toBe('750 MB');
    expect(choiceValues(largeFileSizesMb, 2000)).toEqual([...largeFileSizesMb]);
  });
});
