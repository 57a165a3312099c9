// The texts the user reads that name a macOS facility, and what Linux says
// instead. Code keeps the text it was written with and reads it through
// `linuxWording`, so tests compare against this one table and a later change
// of a text is one line here.
export interface WordingRow {
  readonly partText: string;
  readonly linuxText: string;
}

export const linuxWordingTable: readonly WordingRow[] = [
  // Navigation and the command palette.
  { partText: 'Scan My Mac (Smart Clean)', linuxText: 'Scan My Computer (Smart Clean)' },
  { partText: 'Reveal in Finder', linuxText: 'Show in Files' },
  { partText: 'Open System Settings', linuxText: 'Open Settings' },
  { partText: 'macOS Trash', linuxText: 'Trash' },
  // The Clean pages: finding lists, the cleanup confirmation, Smart Clean.
  { partText: 'Reveal {name} in Finder', linuxText: 'Show {name} in Files' },
  {
    partText: 'Items are moved to the macOS Trash, not deleted. You can undo this from the confirmation message or',
    linuxText: 'Items are moved to the Trash, not deleted. You can undo this from the confirmation message or',
  },
  { partText: 'Scanning your Mac', linuxText: 'Scanning your computer' },
  { partText: 'Scan My Mac', linuxText: 'Scan My Computer' },
  {
    partText: "Caches, logs and leftovers your Mac doesn't need — every item checked by Velmor's Safety Engine.",
    linuxText: "Caches, logs and leftovers your computer doesn't need — every item checked by Velmor's Safety Engine.",
  },
  // Cleanup History.
  {
    partText: "Cleaned items go to the macOS Trash, so they stay restorable until you empty the Trash. After that, they can't be brought back.",
    linuxText: "Cleaned items go to the Trash, so they stay restorable until you empty the Trash. After that, they can't be brought back.",
  },
  // The Protect pages: malware scan, quarantine and the shared security tables.
  {
    partText: 'There is no recent on-demand scan. Run a scan to check your Mac.',
    linuxText: 'There is no recent on-demand scan. Run a scan to check your computer.',
  },
  {
    partText: 'Your last scan found threats that are still on your Mac.',
    linuxText: 'Your last scan found threats that are still on your computer.',
  },
  {
    partText:
      'Real-time protection requires an Apple-approved Endpoint Security system extension, which Velmor does not ship yet. Velmor Shield checks files when you run a scan.',
    linuxText:
      'Real-time protection requires a privileged file-access monitor (fanotify), which Velmor does not ship yet. Velmor Shield checks files when you run a scan.',
  },
  {
    partText: 'macOS code-signature verification failed for this app. It may have been modified after signing.',
    linuxText: 'Code-signature verification failed for this app. It may have been modified after signing.',
  },
  { partText: ' · Files are checked locally on your Mac.', linuxText: ' · Files are checked locally on your computer.' },
  { partText: 'Review {name} in Finder', linuxText: 'Review {name} in Files' },
  {
    partText: 'Suspicious items are not confirmed malware. Review the item first — reveal it in Finder and check where it came from.',
    linuxText: 'Suspicious items are not confirmed malware. Review the item first — show it in Files and check where it came from.',
  },
  // The Applications page.
  { partText: 'See every app on your Mac', linuxText: 'See every app on your computer' },
  {
    partText: "days, based on Spotlight usage data. Apps without a recorded last-opened date aren't included.",
    linuxText: "days, based on when each program was last started. Apps without a recorded last-opened date aren't included.",
  },
  { partText: "macOS hasn't recorded when this app was last opened", linuxText: "Linux hasn't recorded when this app was last opened" },
  {
    partText: "Containers can hold documents you created in the app, so they're not selected unless you choose them.",
    linuxText: "Application data can hold documents you created in the app, so it's not selected unless you choose it.",
  },
  // The panel of a screen that failed to render.
  {
    partText: 'Nothing on your Mac was changed. You can try this screen again, and your files, vault and quarantine are untouched.',
    linuxText:
      'Nothing on your computer was changed. You can try this screen again, and your files, vault and quarantine are untouched.',
  },
  // The vault pages.
  {
    partText: 'Enter your master password to unlock. Decryption happens locally on this Mac.',
    linuxText: 'Enter your master password to unlock. Decryption happens locally on this computer.',
  },
  {
    partText: 'Logins, cards, notes and identities — encrypted on this Mac.',
    linuxText: 'Logins, cards, notes and identities — encrypted on this computer.',
  },
  { partText: "Everything is encrypted on this Mac before it's stored.", linuxText: "Everything is encrypted on this computer before it's stored." },
  {
    partText: "Items are encrypted on this Mac with your vault key before they're stored.",
    linuxText: "Items are encrypted on this computer with your vault key before they're stored.",
  },
  {
    partText:
      "Passkey support will use Apple's AuthenticationServices framework and a credential provider extension, so macOS and Safari handle passkey creation and sign-in. Velmor will not implement its own passkey cryptography.",
    linuxText:
      'Passkey support will hand passkey creation and sign-in to your browser and the security keys it already supports. Velmor will not implement its own passkey cryptography.',
  },
  {
    partText:
      'Passkeys you create today are stored by macOS in iCloud Keychain (Passwords app) and keep working. Nothing here needs to change when Velmor adds support.',
    linuxText:
      'Passkeys you create today are stored by your browser or your security key and keep working. Nothing here needs to change when Velmor adds support.',
  },
  // Error descriptions.
  {
    partText: "Velmor's engines run natively on your Mac. Open velmor one to use this feature.",
    linuxText: "Velmor's engines run natively on your computer. Open velmor one to use this feature.",
  },
];

const byPartText = new Map(linuxWordingTable.map((row) => [row.partText, row.linuxText]));

// The Linux text for a text that names a macOS facility; any other text as it stands.
export function linuxWording(partText: string): string {
  return byPartText.get(partText) ?? partText;
}
