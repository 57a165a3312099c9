import { describe, expect, it } from 'vitest';
import { canChangeMasterPassword, changeErrorText, newPasswordNote } from './master-password';

describe('master password change', () => {
  it.each([
    ['9 characters', { current: 'old', next: '123456789', confirmation: '123456789' }, false, 'At least 10 characters'],
    ['10 characters', { current: 'old', next: '1234567890', confirmation: '1234567890' }, true, 'Estimate only — Velmor checks strength when you save'],
    ['no current password', { current: '', next: '1234567890', confirmation: '1234567890' }, false, 'Estimate only — Velmor checks strength when you save'],
    ['a different confirmation', { current: 'old', next: '1234567890', confirmation: '1234567891' }, false, 'Estimate only — Velmor checks strength when you save'],
  ])('with %s', (_name, draft, allowed, note) => {
    expect(canChangeMasterPassword(draft)).toBe(allowed);
    expect(newPasswordNote(draft.next)).toBe(note);
  });

  it.each([
    ['DecryptionFailed', 'bad key', 'Current master password is incorrect.'],
    ['InvalidArgument', 'Invalid request: master password must be at least 10 characters', 'Master password must be at least 10 characters'],
    ['Database', 'disk full', 'disk full'],
    ['VaultLocked', 'locked', 'Unlock Velmor Vault to continue.'],
  ])('words a %s refusal', (kind, message, text) => {
    expect(changeErrorText({ kind, message, path: null })).toBe(text);
  });
});
