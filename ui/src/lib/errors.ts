// What the user reads for each kind of error.
import { VelmorError } from './bridge';

export interface ErrorDescription {
  title: string;
  description: string;
}

// `null` as description: show the error's own message unchanged.
const DESCRIPTIONS: Readonly<Record<string, readonly [string, string | null]>> = {
  PermissionDenied: [
    'Permission needed',
    "Velmor couldn't access this location: your user account is not allowed to read it.",
  ],
  FileNotFound: ['Item not found', 'It may have been moved or deleted since the scan.'],
  FileLocked: ['Item in use', 'Quit the app using this file and try again.'],
  ProtectedPath: ['Protected location', null],
  BlockedPath: ['Protected location', null],
  NetworkUnavailable: ["You're offline", 'This feature needs an internet connection. Everything else keeps working.'],
  AIUnavailable: ['Velmor AI unavailable', null],
  AIDisabledByPrivacy: ['AI is off', 'Your privacy mode is set to Offline Only. Change it in Settings → AI.'],
  VaultLocked: ['Vault locked', 'Unlock Velmor Vault to continue.'],
  DecryptionFailed: ["Couldn't unlock", 'The master password is incorrect.'],
  ScanCancelled: ['Scan cancelled', 'No changes were made.'],
  DiskFull: ['Disk full', 'The disk is full. Free some space and try again.'],
  NotFound: ['No longer available', 'The item was removed or has expired. Refresh and try again.'],
  NotReversible: ["Can't undo", null],
  NotYetAvailable: ['Not yet available', null],
  CloudAuth: ["Couldn't sign in", null],
  CloudEmailNotVerified: ['Verify your email', 'Enter the code we emailed you to finish signing in.'],
  CloudConflict: ['Sync paused', null],
  CloudRateLimited: ['Too many attempts', null],
  CloudRejected: ['Please check and try again', null],
  CloudUnavailable: [
    'velmor one account unavailable',
    "The account service couldn't be reached right now. Your local vault keeps working. Try again in a moment.",
  ],
  DesktopRuntimeRequired: [
    'Desktop app required',
    "Velmor's engines run natively on your computer. Open velmor one to use this feature.",
  ],
};

export function describeError(error: unknown): ErrorDescription {
  const converted = VelmorError.from(error);
  const entry = Object.hasOwn(DESCRIPTIONS, converted.kind) ? DESCRIPTIONS[converted.kind] : undefined;
  if (entry === undefined) return { title: 'Something went wrong', description: converted.message };
  const [title, description] = entry;
  return { title, description: description ?? converted.message };
}

const INVALID_REQUEST_PREFIX = /^Invalid request:\s*/;

// The bare validation text of a message, first letter upper-cased:
// "Invalid request: auto-lock must be …" reads "Auto-lock must be …".
export function readableMessage(message: string): string {
  const bare = message.replace(INVALID_REQUEST_PREFIX, '');
  return bare.charAt(0).toUpperCase() + bare.slice(1);
}
