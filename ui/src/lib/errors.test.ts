import { describe, expect, it } from 'vitest';
import { VelmorError } from './bridge';
import { describeError, readableMessage } from './errors';

const record = (kind: string, message = 'the back end says so') => ({ kind, message, path: null });

describe('describeError', () => {
  it.each([
    ['PermissionDenied', 'Permission needed', "Velmor couldn't access this location: your user account is not allowed to read it."],
    ['FileNotFound', 'Item not found', 'It may have been moved or deleted since the scan.'],
    ['FileLocked', 'Item in use', 'Quit the app using this file and try again.'],
    ['ProtectedPath', 'Protected location', 'the back end says so'],
    ['BlockedPath', 'Protected location', 'the back end says so'],
    ['NetworkUnavailable', "You're offline", 'This feature needs an internet connection. Everything else keeps working.'],
    ['AIUnavailable', 'Velmor AI unavailable', 'the back end says so'],
    ['AIDisabledByPrivacy', 'AI is off', 'Your privacy mode is set to Offline Only. Change it in Settings → AI.'],
    ['VaultLocked', 'Vault locked', 'Unlock Velmor Vault to continue.'],
    ['DecryptionFailed', "Couldn't unlock", 'The master password is incorrect.'],
    ['ScanCancelled', 'Scan cancelled', 'No changes were made.'],
    ['DiskFull', 'Disk full', 'The disk is full. Free some space and try again.'],
    ['NotFound', 'No longer available', 'The item was removed or has expired. Refresh and try again.'],
    ['NotReversible', "Can't undo", 'the back end says so'],
    ['NotYetAvailable', 'Not yet available', 'the back end says so'],
    ['CloudAuth', "Couldn't sign in", 'the back end says so'],
    ['CloudEmailNotVerified', 'Verify your email', 'Enter the code we emailed you to finish signing in.'],
    ['CloudConflict', 'Sync paused', 'the back end says so'],
    ['CloudRateLimited', 'Too many attempts', 'the back end says so'],
    ['CloudRejected', 'Please check and try again', 'the back end says so'],
    ['CloudUnavailable', 'velmor one account unavailable', "The account service couldn't be reached right now. Your local vault keeps working. Try again in a moment."],
    ['DesktopRuntimeRequired', 'Desktop app required', "Velmor's engines run natively on your computer. Open velmor one to use this feature."],
    ['InvalidArgument', 'Something went wrong', 'the back end says so'],
    ['Database', 'Something went wrong', 'the back end says so'],
    ['SomethingNew', 'Something went wrong', 'the back end says so'],
    // Kind names that happen to be members of every object are still unknown kinds.
    ['toString', 'Something went wrong', 'the back end says so'],
    ['__proto__', 'Something went wrong', 'the back end says so'],
  ])('%s reads "%s"', (kind, title, description) => {
    expect(describeError(record(kind))).toEqual({ title, description });
    expect(describeError(new VelmorError(kind, 'the back end says so'))).toEqual({ title, description });
  });

  it.each([
    ['a plain text', 'Command x not allowed by ACL'],
    ['a number', 7],
    ['null', null],
    ['an object without a message', { kind: 'NotFound' }],
  ])('turns %s into the unexpected error', (_name, value) => {
    expect(describeError(value)).toEqual({ title: 'Something went wrong', description: 'An unexpected error occurred.' });
  });

  it('shows an invalid request with its own message', () => {
    expect(describeError(record('InvalidArgument', 'no items selected'))).toEqual({
      title: 'Something went wrong',
      description: 'no items selected',
    });
  });
});

describe('readableMessage', () => {
  it.each([
    ['Invalid request: auto-lock must be between 1 and 240 minutes', 'Auto-lock must be between 1 and 240 minutes'],
    ['auto-lock must be between 1 and 240 minutes', 'Auto-lock must be between 1 and 240 minutes'],
    ['Invalid request:no items selected', 'No items selected'],
    ['', ''],
    // Only a leading prefix is removed.
    ['title says Invalid request: x', 'Title says Invalid request: x'],
  ])('%j reads %j', (message, expected) => {
    expect(readableMessage(message)).toBe(expected);
  });
});
