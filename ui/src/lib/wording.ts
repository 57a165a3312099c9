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
  {
    partText: 'Rebuildable caches and build output from Xcode, Node, Rust, Python, Gradle and more.',
    linuxText: 'Rebuildable caches and build output from Node, Rust, Python, Gradle, Android and more.',
  },
  {
    partText: 'Scan to measure caches from package managers, IDEs and simulators, plus build output inside your projects.',
    linuxText: 'Scan to measure caches from package managers, IDEs and AI model stores, plus build output inside your projects.',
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
  // What the quick and full scans cover: autostart entries and systemd units where macOS has launch agents and daemons.
  { partText: 'Downloads, Desktop, launch agents & daemons, Applications', linuxText: 'Downloads, Desktop, autostart entries & services, applications' },
  { partText: 'Home folder, Applications, launch agents & daemons', linuxText: 'Home folder, applications, autostart entries & services' },
  // Security Center, Startup Items and Network Activity.
  {
    partText: 'See what starts by itself, check files on demand, and isolate anything you decide to remove — all on your Mac.',
    linuxText: 'See what starts by itself, check files on demand, and isolate anything you decide to remove — all on your computer.',
  },
  {
    partText: 'Scans skip locations macOS protects (such as Mail, Messages and app containers), so results may be incomplete.',
    linuxText: "Scans skip locations the system protects (such as other users' folders and system files), so results may be incomplete.",
  },
  // Linux has no built-in signature scanner that keeps its own rules.
  { partText: '. macOS does this part itself, and keeps its own rules up to date.', linuxText: '.' },
  {
    partText: 'Everything on this Mac that runs without being asked — and who is accountable for each one.',
    linuxText: 'Everything on this computer that runs without being asked — and who is accountable for each one.',
  },
  {
    partText:
      'macOS already looks for known malware by itself, and it updates those rules without us. What it does not show you is everything installed here that starts on its own — so that is what this page does',
    linuxText: 'Your system does not show you everything installed here that starts on its own — so that is what this page does',
  },
  {
    partText:
      'Nothing here is called malware. Each item says who signed it, because that is the part macOS can actually prove — and anything that hides on a Mac has to appear on a list like this one to survive a restart.',
    linuxText:
      'Nothing here is called malware. Each item says who signed it, because that is the part the system can actually prove — and anything that hides on a computer has to appear on a list like this one to survive a restart.',
  },
  {
    partText:
      'What on this Mac is talking to the network right now, what it leaves open to other devices — and who is accountable for each one.',
    linuxText:
      'What on this computer is talking to the network right now, what it leaves open to other devices — and who is accountable for each one.',
  },
  {
    partText:
      'The macOS firewall only looks at connections coming in, and only when it is switched on. This page shows both directions: every program on this Mac that is talking to the network, what it is connected to, and which doors it leaves open to other devices.',
    linuxText:
      'The firewall only looks at connections coming in, and only when it is switched on. This page shows both directions: every program on this computer that is talking to the network, what it is connected to, and which doors it leaves open to other devices.',
  },
  {
    partText:
      'Addresses are never looked up, so opening this page tells no one which sites your apps talk to. Nothing here is called malicious — each program says who signed it, because that is the part macOS can prove.',
    linuxText:
      'Addresses are never looked up, so opening this page tells no one which sites your apps talk to. Nothing here is called malicious — each program says who signed it, because that is the part the system can prove.',
  },
  { partText: 'The macOS firewall', linuxText: 'The firewall' },
  {
    partText: 'You can turn it on in System Settings → Network → Firewall.',
    linuxText: 'You can turn it on with your firewall tool (ufw or firewalld).',
  },
  {
    partText: 'No program on this Mac has a connection open or has sent any data.',
    linuxText: 'No program on this computer has a connection open or has sent any data.',
  },
  { partText: 'Show in Finder', linuxText: 'Show in Files' },
  // Apple signs what macOS ships; on Linux the distribution stands behind its packages ("System vendor").
  { partText: 'Signed by Apple or a named developer', linuxText: 'Signed by your distribution or a named developer' },
  { partText: 'signed by Apple or a named developer', linuxText: 'signed by your distribution or a named developer' },
  { partText: 'signed by Apple or by a named developer', linuxText: 'signed by your distribution or by a named developer' },
  {
    partText: 'Everything here is signed by Apple or a named developer.',
    linuxText: 'Everything here is signed by your distribution or a named developer.',
  },
  {
    partText: 'Everything here is signed by Apple or a named developer, and nothing leaves a port open to other devices.',
    linuxText: 'Everything here is signed by your distribution or a named developer, and nothing leaves a port open to other devices.',
  },
  // The Applications page.
  { partText: 'See every app on your Mac', linuxText: 'See every app on your computer' },
  {
    partText: "days, based on Spotlight usage data. Apps without a recorded last-opened date aren't included.",
    linuxText: "days, based on when each program was last started. Apps without a recorded last-opened date aren't included.",
  },
  { partText: "macOS hasn't recorded when this app was last opened", linuxText: "Linux hasn't recorded when this app was last opened" },
  // Applications from the App Store are the ones Flatpak or Snap installed; their id is the desktop entry's.
  { partText: 'App Store', linuxText: 'Flatpak & Snap' },
  { partText: 'Search apps or bundle IDs', linuxText: 'Search apps or app IDs' },
  { partText: 'Try a different name or bundle ID.', linuxText: 'Try a different name or app ID.' },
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
  // The home page, the Privacy Center and the Permissions page.
  { partText: 'Reading your Mac…', linuxText: 'Reading your computer…' },
  { partText: 'Zero-knowledge, on this Mac', linuxText: 'Zero-knowledge, on this computer' },
  { partText: 'Mac Health', linuxText: 'Computer Health' },
  {
    partText:
      'Velmor Shield is an on-demand hygiene check. It inspects files when you run a scan, and does not monitor your Mac in the background. Keep a resident antivirus if you want that.',
    linuxText:
      'Velmor Shield is an on-demand hygiene check. It inspects files when you run a scan, and does not monitor your computer in the background. Keep a resident antivirus if you want that.',
  },
  {
    partText: 'A complete, verifiable account of what stays on your Mac and what leaves it.',
    linuxText: 'A complete, verifiable account of what stays on your computer and what leaves it.',
  },
  { partText: 'Your passwords never leave this Mac.', linuxText: 'Your passwords never leave this computer.' },
  {
    partText: 'Your files stay on your Mac unless you explicitly enable a feature that requires transmission.',
    linuxText: 'Your files stay on your computer unless you explicitly enable a feature that requires transmission.',
  },
  { partText: 'Everything that left this Mac', linuxText: 'Everything that left this computer' },
  { partText: 'Nothing has left this Mac', linuxText: 'Nothing has left this computer' },
  { partText: 'No vault has been created on this Mac.', linuxText: 'No vault has been created on this computer.' },
  {
    partText: 'Unlocked on this Mac. It locks automatically after inactivity.',
    linuxText: 'Unlocked on this computer. It locks automatically after inactivity.',
  },
  { partText: ' Checking never triggers a macOS prompt.', linuxText: ' Checking never triggers a system prompt.' },
  {
    partText:
      'After granting access in System Settings, return here and choose Check again. Some permissions take effect after Velmor is reopened.',
    linuxText: 'After granting access in Settings, return here and choose Check again. Some permissions take effect after Velmor is reopened.',
  },
  {
    partText: "macOS doesn't reveal this permission without asking you, so Velmor hasn't checked it.",
    linuxText: "The system doesn't reveal this permission without asking you, so Velmor hasn't checked it.",
  },
  // Onboarding.
  { partText: 'Understand your Mac', linuxText: 'Understand your computer' },
  {
    partText: 'A few quick choices and your Mac is ready. Every optional step can be skipped and changed later in Settings.',
    linuxText: 'A few quick choices and your computer is ready. Every optional step can be skipped and changed later in Settings.',
  },
  {
    partText:
      'Your files are analyzed on this Mac. File contents and vault data are never sent to Velmor AI, and every network request is listed in the Privacy Center.',
    linuxText:
      'Your files are analyzed on this computer. File contents and vault data are never sent to Velmor AI, and every network request is listed in the Privacy Center.',
  },
  {
    partText: 'Quick, full and custom scans run whenever you choose, entirely on this Mac.',
    linuxText: 'Quick, full and custom scans run whenever you choose, entirely on this computer.',
  },
  {
    partText: "Requires an Apple-approved Endpoint Security extension, which Velmor doesn't ship yet.",
    linuxText: "Requires a privileged file-access monitor (fanotify), which Velmor doesn't ship yet.",
  },
  {
    partText: 'Store passwords, cards and notes encrypted on this Mac. Your master password never leaves your device.',
    linuxText: 'Store passwords, cards and notes encrypted on this computer. Your master password never leaves your device.',
  },
  {
    partText:
      'Optional. Everything in velmor one works without an account. With one, you can back up your encrypted vault and restore it on another Mac.',
    linuxText:
      'Optional. Everything in velmor one works without an account. With one, you can back up your encrypted vault and restore it on another computer.',
  },
  { partText: "Your vault is encrypted on this Mac before it's backed up.", linuxText: "Your vault is encrypted on this computer before it's backed up." },
  // The assistant, its status and the AI settings.
  { partText: 'Only app metadata is shared. Your files stay on your Mac.', linuxText: 'Only app metadata is shared. Your files stay on your computer.' },
  { partText: 'Opens the page — nothing changes on your Mac.', linuxText: 'Opens the page — nothing changes on your computer.' },
  { partText: 'Is my Mac protected?', linuxText: 'Is my computer protected?' },
  { partText: 'Make my Mac healthier', linuxText: 'Make my computer healthier' },
  { partText: 'Your intelligent Mac assistant. It advises — you decide.', linuxText: 'Your intelligent computer assistant. It advises — you decide.' },
  { partText: 'Your intelligent Mac assistant.', linuxText: 'Your intelligent computer assistant.' },
  { partText: 'How can I help with your Mac?', linuxText: 'How can I help with your computer?' },
  {
    partText: 'Your files stay on your Mac. Only metadata is sent to AI.',
    linuxText: 'Your files stay on your computer. Only metadata is sent to AI.',
  },
  { partText: 'Kept in the macOS Keychain.', linuxText: 'Kept in your system keyring (Secret Service).' },
  { partText: 'Stored in your macOS Keychain.', linuxText: 'Stored in your system keyring.' },
  { partText: 'A key is saved on this Mac', linuxText: 'A key is saved on this computer' },
  { partText: 'API key removed from this Mac', linuxText: 'API key removed from this computer' },
  {
    partText:
      'Offline Only is selected above, so Velmor AI does not run and no key is needed. You can still save one now — it stays in your Keychain until you pick a mode that uses AI.',
    linuxText:
      'Offline Only is selected above, so Velmor AI does not run and no key is needed. You can still save one now — it stays in your keyring until you pick a mode that uses AI.',
  },
  // Settings.
  { partText: 'An overview of how velmor one is set up on this Mac.', linuxText: 'An overview of how velmor one is set up on this computer.' },
  { partText: 'velmor one for macOS', linuxText: 'velmor one for Linux' },
  { partText: 'Velmor follows your Mac by default.', linuxText: 'Velmor follows your computer by default.' },
  { partText: 'macOS permission', linuxText: 'System permission' },
  { partText: '/Users/you/Projects/keep', linuxText: '/home/you/Projects/keep' },
  { partText: "The app's bundle identifier.", linuxText: "The app's desktop-file ID, such as org.gnome.Nautilus." },
  {
    partText: 'Your files are analyzed on this Mac. Velmor Vault is encrypted with a key only your master password can unlock.',
    linuxText: 'Your files are analyzed on this computer. Velmor Vault is encrypted with a key only your master password can unlock.',
  },
  {
    partText:
      'Requests go straight to Anthropic and are billed to your account. No Velmor identifier is sent, and your key never leaves this Mac.',
    linuxText:
      'Requests go straight to Anthropic and are billed to your account. No Velmor identifier is sent, and your key never leaves this computer.',
  },
  {
    partText: 'Velmor analyzes your Mac locally. These are the only features that can use the network.',
    linuxText: 'Velmor analyzes your computer locally. These are the only features that can use the network.',
  },
  {
    partText: '(k-anonymity). Passwords and full hashes never leave this Mac. Checks run only when you start one in Password Health.',
    linuxText: '(k-anonymity). Passwords and full hashes never leave this computer. Checks run only when you start one in Password Health.',
  },
  {
    partText: 'Real-time protection requires an Apple-approved Endpoint Security extension and is not yet available. See',
    linuxText: 'Real-time protection requires a privileged file-access monitor (fanotify) and is not yet available. See',
  },
  { partText: 'Lock when your Mac sleeps', linuxText: 'Lock when your computer sleeps' },
  { partText: 'System Settings', linuxText: 'Desktop Settings' },
  { partText: 'You can allow them in System Settings → Notifications.', linuxText: "You can allow them in your desktop's Settings → Notifications." },
  // The organizer pages.
  {
    partText: 'Photos, videos and screenshots saved outside the Photos app.',
    linuxText: 'Photos, videos and screenshots saved outside your photo app.',
  },
  {
    partText:
      "Only file names, types, sizes and dates were sent to plan this — never file contents. Every proposed move was then checked by Velmor's safety engine on your Mac.",
    linuxText:
      "Only file names, types, sizes and dates were sent to plan this — never file contents. Every proposed move was then checked by Velmor's safety engine on your computer.",
  },
  { partText: 'Photos library untouched', linuxText: 'Photo libraries untouched' },
  {
    partText: 'Your Photos library (.photoslibrary) and other app libraries are never opened or moved.',
    linuxText: "Only loose files are moved: folders, such as a photo app's library, are never opened or moved.",
  },
  // Error descriptions. Linux has no Full Disk Access: what the account cannot read stays unread.
  {
    partText: "Velmor couldn't access this location. Grant Full Disk Access in Permissions to include it.",
    linuxText: "Velmor couldn't access this location: your user account is not allowed to read it.",
  },
  {
    partText: "Velmor's engines run natively on your Mac. Open velmor one to use this feature.",
    linuxText: "Velmor's engines run natively on your computer. Open velmor one to use this feature.",
  },
  // Password Health and its breach check.
  { partText: 'Analyzed locally. Passwords never leave this Mac.', linuxText: 'Analyzed locally. Passwords never leave this computer.' },
  {
    partText:
      '. The service returns hash endings that share that prefix and the comparison happens on this Mac. Passwords and full hashes never leave your Mac.',
    linuxText:
      '. The service returns hash endings that share that prefix and the comparison happens on this computer. Passwords and full hashes never leave your computer.',
  },
  {
    partText: '. Passwords and full hashes never leave this Mac. The check is recorded in the Privacy Center.',
    linuxText: '. Passwords and full hashes never leave this computer. The check is recorded in the Privacy Center.',
  },
  // The Account page.
  {
    partText: 'Optional. Back up your end-to-end encrypted vault and restore it on your other Macs.',
    linuxText: 'Optional. Back up your end-to-end encrypted vault and restore it on your other computers.',
  },
  {
    partText: 'Back up your encrypted vault and restore it on another Mac.',
    linuxText: 'Back up your encrypted vault and restore it on another computer.',
  },
  {
    partText: 'End-to-end encrypted: your vault is locked with your master password before it leaves this Mac.',
    linuxText: 'End-to-end encrypted: your vault is locked with your master password before it leaves this computer.',
  },
  {
    partText: "This account password only signs you in. Your vault is encrypted on this Mac with your separate vault master password before anything is uploaded — it is never sent to velmor one, so we can't read your vault.",
    linuxText: "This account password only signs you in. Your vault is encrypted on this computer with your separate vault master password before anything is uploaded — it is never sent to velmor one, so we can't read your vault.",
  },
  { partText: 'Signed in to velmor one on this Mac', linuxText: 'Signed in to velmor one on this computer' },
  { partText: 'Your vault stays on this Mac and keeps working.', linuxText: 'Your vault stays on this computer and keeps working.' },
  {
    partText: "Your vault is encrypted on this Mac with your vault master password before it's uploaded. velmor one only stores encrypted data and can't read it — your account password can't unlock it either. If you lose your master password, the vault can't be recovered.",
    linuxText: "Your vault is encrypted on this computer with your vault master password before it's uploaded. velmor one only stores encrypted data and can't read it — your account password can't unlock it either. If you lose your master password, the vault can't be recovered.",
  },
  {
    partText: "This Mac's vault is linked to a different velmor one account. Sign in with that account to sync it.",
    linuxText: "This computer's vault is linked to a different velmor one account. Sign in with that account to sync it.",
  },
  {
    partText: 'Vault synced — your master password was changed on another Mac. Unlock with the new master password.',
    linuxText: 'Vault synced — your master password was changed on another computer. Unlock with the new master password.',
  },
  {
    partText: 'refused. The server offered data older than what this Mac already has, so your vault was left unchanged. If this keeps happening, contact velmor support.',
    linuxText: 'refused. The server offered data older than what this computer already has, so your vault was left unchanged. If this keeps happening, contact velmor support.',
  },
  {
    partText: 'Nothing was overwritten. The vault on this Mac is unchanged and keeps working.',
    linuxText: 'Nothing was overwritten. The vault on this computer is unchanged and keeps working.',
  },
  { partText: 'No vault on this Mac yet', linuxText: 'No vault on this computer yet' },
  { partText: 'This Mac', linuxText: 'This computer' },
  {
    partText: 'Delete your velmor one account and the encrypted vault backup stored in it. The vault on this Mac is kept and keeps working.',
    linuxText: 'Delete your velmor one account and the encrypted vault backup stored in it. The vault on this computer is kept and keeps working.',
  },
  {
    partText: 'This permanently deletes your account, its devices and the encrypted vault backup stored in it. The vault on this Mac is not deleted.',
    linuxText: 'This permanently deletes your account, its devices and the encrypted vault backup stored in it. The vault on this computer is not deleted.',
  },
  { partText: 'Your vault on this Mac is still here and keeps working.', linuxText: 'Your vault on this computer is still here and keeps working.' },
];

const byPartText = new Map(linuxWordingTable.map((row) => [row.partText, row.linuxText]));

// The Linux text for a text that names a macOS facility; any other text as it stands.
export function linuxWording(partText: string): string {
  return byPartText.get(partText) ?? partText;
}
