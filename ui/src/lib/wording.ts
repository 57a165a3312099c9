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
  // The panel of a screen that failed to render.
  {
    partText: 'Nothing on your Mac was changed. You can try this screen again, and your files, vault and quarantine are untouched.',
    linuxText:
      'Nothing on your computer was changed. You can try this screen again, and your files, vault and quarantine are untouched.',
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
