import { describe, expect, it } from 'vitest';
import { linuxWording, linuxWordingTable } from './wording';

const macWords = ['macOS', 'Mac ', 'Mac.', 'Macintosh', 'Finder', 'Apple', 'System Settings', 'Touch ID'];

describe('linuxWording', () => {
  it.each(linuxWordingTable.map((row) => [row.partText, row.linuxText]))('words %j the Linux way', (part, linux) => {
    expect(linuxWording(part)).toBe(linux);
    expect(linux).not.toBe(part);
    for (const word of macWords) expect(linux).not.toContain(word);
  });

  it('gives each text one row', () => {
    const parts = linuxWordingTable.map((row) => row.partText);
    expect(new Set(parts).size).toBe(parts.length);
  });

  it('leaves every other text as it stands', () => {
    for (const text of ['Find duplicate files', '', 'Open My Mac']) expect(linuxWording(text)).toBe(text);
  });
});
