import { describe, expect, it } from 'vitest';
import { VelmorError } from '../../lib/bridge';
import {
  confirmationError,
  estimatePasswordStrength,
  isOpenableWebsite,
  masterPasswordError,
  unlockErrorText,
  websiteHost,
  websiteHref,
} from './vocabulary';

describe('estimatePasswordStrength', () => {
  it.each([
    ['', 0],
    ['aaaaaaa', 0],
    ['abcdefgh', 1],
    ['Abcdefgh1234', 3],
    ['Correct-Horse-Battery-9', 4],
    ['aaaaaaaaaaaaaaaa', 2],
    ['aB3$', 1],
  ])('%j scores %i', (text, score) => {
    expect(estimatePasswordStrength(text)).toBe(score);
  });
});

describe('master password rules', () => {
  it.each([
    ['', 'Choose a master password.'],
    ['1234567', 'Add 3 more characters.'],
    ['123456789', 'Add 1 more character.'],
    ['1234567890', null],
  ])('%j gives %j', (text, message) => {
    expect(masterPasswordError(text)).toBe(message);
  });

  it('asks for the confirmation and compares it exactly', () => {
    expect(confirmationError('secret-one', '')).toBe('Type your master password again.');
    expect(confirmationError('secret-one', 'Secret-one')).toBe("Passwords don't match.");
    expect(confirmationError('secret-one', 'secret-one')).toBeNull();
  });
});

describe('websites', () => {
  it.each([
    ['github.com', 'github.com', 'https://github.com'],
    ['www.example.org/login', 'example.org', 'https://www.example.org/login'],
    ['http://www.intranet.local:8080/x', 'intranet.local:8080', 'http://www.intranet.local:8080/x'],
    ['not a host', 'not a host', 'https://not a host'],
    ['file:///etc/passwd', 'file:///etc/passwd', 'file:///etc/passwd'],
  ])('%j reads host %j and href %j', (entry, host, href) => {
    expect(websiteHost(entry)).toBe(host);
    expect(websiteHref(entry)).toBe(href);
  });

  it.each([
    ['https://github.com', true],
    ['http://example.org', true],
    ['file:///etc/passwd', false],
    ['javascript://alert(1)', false],
    ['ftp://files.example.org', false],
    ['https://not a host', false],
  ])('opening %j is allowed: %j', (href, allowed) => {
    expect(isOpenableWebsite(href)).toBe(allowed);
  });
});

describe('unlockErrorText', () => {
  it('names a wrong password, passes the throttle message capitalised and describes the rest', () => {
    expect(unlockErrorText(new VelmorError('DecryptionFailed', 'bad tag'))).toBe('Incorrect master password');
    expect(unlockErrorText(new VelmorError('InvalidArgument', 'try again in 4 seconds'))).toBe('Try again in 4 seconds');
    expect(unlockErrorText(new VelmorError('VaultLocked', 'locked'))).not.toBe('locked');
  });
});
