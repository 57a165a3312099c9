import { describe, expect, it } from 'vitest';
import type { CloudSession, SyncReport } from '../../api/cloud';
import { VelmorError } from '../../lib/bridge';
import { accountFormRules, cleanCloudMessage, isEmail, orderSessions, platformName, platformShape, rollbackText, syncOutcomeText } from './account-text';

describe('isEmail', () => {
  it.each([
    ['ada@example.com', true],
    ['  ada@example.com  ', true],
    ['a@b.c', true],
    ['ada@mail.example.co.uk', true],
    ['ada@example', false],
    ['ada@.com', false],
    ['ada@example.', false],
    ['@example.com', false],
    ['ada@@example.com', false],
    ['ada lovelace@example.com', false],
    ['ada@exa mple.com', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(isEmail(text)).toBe(expected);
  });
});

describe('the form rules', () => {
  const { signin, signup, verify, forgot, reset } = accountFormRules;
  it.each([
    ['sign-in email, empty', signin.email, '  ', 'Enter your account email.'],
    ['sign-in email, no address', signin.email, 'ada@example', "That doesn't look like an email address."],
    ['sign-in email, fine', signin.email, 'ada@example.com', null],
    ['sign-in password, empty', signin.password, '', 'Enter your account password.'],
    ['sign-in password, short is fine', signin.password, 'x', null],
    ['sign-up email, empty', signup.email, '', "Enter the email you'll sign in with."],
    ['sign-up email, no address', signup.email, 'ada', "That doesn't look like an email address."],
    ['sign-up password, empty', signup.password, '', 'Choose an account password.'],
    ['sign-up password, 7 characters', signup.password, 'abcdefg', 'Add 3 more characters.'],
    ['sign-up password, 9 characters', signup.password, 'abcdefghi', 'Add 1 more character.'],
    ['sign-up password, 10 characters', signup.password, 'abcdefghij', null],
    ['verification code, blank', verify.code, ' ', 'Paste the code from the email.'],
    ['forgot email, empty', forgot.email, '', 'Enter your account email.'],
    ['reset code, empty', reset.code, '', 'Paste the reset code from the email.'],
    ['reset password, empty', reset.password, '', 'Choose a new account password.'],
    ['reset password, 8 characters', reset.password, 'abcdefgh', 'Add 2 more characters.'],
  ])('%s', (_name, rule, value, expected) => {
    expect(rule(value)).toBe(expected);
  });
});

describe('cleanCloudMessage', () => {
  it.each([
    ['Invalid request: email is already registered', 'Email is already registered'],
    ['invalid REQUEST:   code expired', 'Code expired'],
    ['velmor cloud is unavailable: service under maintenance', 'Service under maintenance'],
    ['Velmor Cloud Is Unavailable:retry later', 'Retry later'],
    ['wrong password', 'Wrong password'],
    // Only a leading prefix is removed.
    ['the service said Invalid request: no', 'The service said Invalid request: no'],
  ])('%j reads %j', (message, expected) => {
    expect(cleanCloudMessage(new VelmorError('CloudRejected', message))).toBe(expected);
  });
});

const report = (extra: Partial<SyncReport>): SyncReport => ({
  action: 'synced',
  uploaded: 0,
  deletedRemote: 0,
  downloaded: 0,
  deletedLocal: 0,
  conflicts: 0,
  rollbacksRejected: 0,
  revision: 4,
  finishedAt: '2026-01-01T00:00:00Z',
  ...extra,
});

describe('syncOutcomeText', () => {
  it.each([
    [
      'synced with every kind of change and a conflict',
      report({ uploaded: 2, deletedLocal: 1, deletedRemote: 1, conflicts: 1 }),
      'Vault synced — 2 uploaded, 2 removed. 1 local version was kept after a conflict.',
    ],
    ['synced with nothing changed', report({}), 'Vault synced — everything is up to date.'],
    ['synced, downloads only', report({ downloaded: 3 }), 'Vault synced — 3 downloaded.'],
    ['uploaded vault, one item', report({ action: 'uploaded_vault', uploaded: 1 }), 'Vault backed up — 1 item uploaded.'],
    ['uploaded vault, no items', report({ action: 'uploaded_vault' }), 'Vault backed up — 0 items uploaded.'],
    [
      'restored vault',
      report({ action: 'restored_vault', downloaded: 5 }),
      'Vault restored — 5 items downloaded. Unlock it with your master password.',
    ],
    ['nothing to sync', report({ action: 'nothing_to_sync' }), 'Everything is up to date.'],
    ['new master password', report({ action: 'updated_master_password' }), 'Vault synced — your new master password now protects the backup.'],
    [
      'master password from elsewhere, two conflicts',
      report({ action: 'adopted_new_master_password', conflicts: 2 }),
      'Vault synced — your master password was changed on another computer. Unlock with the new master password. 2 local versions were kept after a conflict.',
    ],
  ])('%s', (_name, given, expected) => {
    expect(syncOutcomeText(given)).toBe(expected);
  });

  it.each([
    [1, '1 older version was refused. The server offered data older than what this computer already has'],
    [3, '3 older versions were refused.'],
  ])('the rollback text for %i', (count, start) => {
    expect(rollbackText(count).startsWith(start)).toBe(true);
    expect(rollbackText(count).endsWith('If this keeps happening, contact velmor support.')).toBe(true);
  });
});

describe('devices', () => {
  it.each([
    ['macos', 'macOS', 'laptop'],
    ['Mac', 'macOS', 'laptop'],
    ['IOS', 'iOS', 'phone'],
    ['android', 'Android', 'phone'],
    ['windows', 'Windows', 'monitor'],
    ['linux', 'Linux', 'monitor'],
    ['FreeBSD', 'FreeBSD', 'monitor'],
    ['', 'Unknown', 'monitor'],
  ])('platform %j reads %j with a %s', (platform, name, shape) => {
    expect(platformName(platform)).toBe(name);
    expect(platformShape(platform)).toBe(shape);
  });

  it('puts this device first and keeps the order of the others', () => {
    const session = (id: string, current = false): CloudSession => ({ id, deviceName: id, platform: 'linux', lastUsedAt: '2026-01-01T00:00:00Z', current });
    const ordered = orderSessions([session('b'), session('c'), session('a'), session('here', true)]);
    expect(ordered.map((entry) => entry.id)).toEqual(['here', 'b', 'c', 'a']);
  });
});
