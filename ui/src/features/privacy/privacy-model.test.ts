import { describe, expect, it } from 'vitest';
import type { PermissionState } from '../../api/app';
import { eventKindName, permissionsSummary, shieldLine, vaultStateText } from './privacy-model';

const states = (...list: PermissionState[]) => list.map((state) => ({ state }));
const PROMPT = ' Checking never triggers a system prompt.';

describe('permissionsSummary', () => {
  it.each([
    ['one granted, one denied, three unknown', states('granted', 'denied', 'unknown', 'unknown', 'unknown'), `1 of 2 checkable permissions granted.${PROMPT}`],
    ['all unknown', states('unknown', 'unknown', 'unknown', 'unknown', 'unknown'), `No permissions could be checked automatically.${PROMPT}`],
    ['one checkable', states('granted', 'not_applicable', 'not_yet_available'), `1 of 1 checkable permission granted.${PROMPT}`],
    ['none granted', states('denied', 'denied'), `0 of 2 checkable permissions granted.${PROMPT}`],
    ['an empty list', states(), `No permissions could be checked automatically.${PROMPT}`],
  ])('%s', (_name, list, line) => {
    expect(permissionsSummary(list)).toBe(line);
  });
});

describe('ledger and cards', () => {
  it.each([
    ['ai_request', 'AI request'],
    ['breach_check', 'Password breach check'],
    ['some_new-kind', 'Some new kind'],
    ['__sync--push__', 'Sync push'],
  ])('kind %s reads %s', (kind, name) => {
    expect(eventKindName(kind)).toBe(name);
  });

  it('shield line: a relative time in lower case, or never', () => {
    const now = Date.parse('2026-12-16T12:00:00Z');
    expect(shieldLine('No threats found', null, now)).toBe(
      'No threats found · Last scan never. Malware scanning runs locally; real-time protection is not yet available.',
    );
    expect(shieldLine('All clear', '2026-12-15T12:00:00Z', now)).toMatch(/^All clear · Last scan yesterday\. /);
  });

  it.each([
    [{ initialized: true, locked: true }, 'success', 'Locked'],
    [{ initialized: true, locked: false }, 'warning', 'Unlocked'],
    [{ initialized: false, locked: true }, 'neutral', 'Not set up'],
  ])('vault %j', (vault, tone, label) => {
    expect(vaultStateText(vault)).toMatchObject({ tone, label });
  });
});
