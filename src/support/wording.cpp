#include "support/wording.hpp"

#include <array>

namespace velmor::support {
namespace {

// Whole texts and whole format strings, as the code holds them; a format
// string is looked up before it is formatted, so its placeholders stay.
constexpr std::array kLinuxWording = {
    // Job notifications.
    WordingRow{"Your Mac has {:.1f} GB of safe-to-clean data.", "Your computer has {:.1f} GB of safe-to-clean data."},

    // Reasons of the path-safety verdicts.
    WordingRow{"macOS system location ({})", "System location ({})"},
    WordingRow{"Inside a Photos/Music/TV library managed by macOS",
               "Inside a Photos/Music/TV library managed by its application"},

    // Cleanup rule texts, as the findings carry them.
    WordingRow{"Downloaded device firmware. Finder re-downloads it if needed.",
               "Downloaded device firmware. It is downloaded again if needed."},
    WordingRow{"Re-downloaded by Finder when you next update a device.",
               "Downloaded again when you next update a device."},
    WordingRow{"Items already in the Trash. Empty the Trash in Finder to reclaim this space \u2014 emptying cannot be "
               "undone.",
               "Items already in the Trash. Empty the Trash in Files to reclaim this space \u2014 emptying cannot be "
               "undone."},
    WordingRow{"Every Playwright test on this Mac fails until the browsers are downloaded again, which is one to two "
               "gigabytes.",
               "Every Playwright test on this computer fails until the browsers are downloaded again, which is one "
               "to two gigabytes."},
    WordingRow{"Velmor will not delete this. Removing the file destroys every container, image and volume on this "
               "Mac at once.",
               "Velmor will not delete this. Removing the file destroys every container, image and volume on this "
               "computer at once."},

    // The storage breakdown's note when the system volumes cannot be told
    // apart from the data (always on Linux, which has no APFS volume roles).
    WordingRow{"APFS volume details were unavailable; System Data and Other are combined.",
               "System volume details were unavailable; System Data and Other are combined."},

    // Entries the storage measuring could not read: on Linux no setting grants more.
    WordingRow{"{} items could not be read. Granting Full Disk Access improves accuracy.",
               "{} items could not be read: they belong to other users or to the system."},
    // What the breach check tells the user it sent.
    WordingRow{"The first 5 characters of each password's SHA-1 hash. Passwords and full hashes never left this Mac.",
               "The first 5 characters of each password's SHA-1 hash. Passwords and full hashes never left this "
               "computer."},

    // The permission list. Linux gates files by the user's own rights, not by
    // per-application consent, and keeps secrets in the Secret Service keyring.
    WordingRow{"macOS protects Mail, Messages, Safari and app containers. Without it, Velmor skips those locations.",
               "Linux has no Full Disk Access setting: Velmor reads what your user account can read and skips the "
               "folders it cannot open."},
    WordingRow{"Accurate storage breakdown, complete Smart Clean results, Safari cache cleanup and thorough security "
               "scans.",
               "Accurate storage breakdown, complete Smart Clean results, browser cache cleanup and thorough security "
               "scans."},
    WordingRow{"These folders are protected by macOS. You'll be asked the first time a scan includes them.",
               "Linux does not ask for consent per folder: these folders are scanned when your user account can read "
               "them."},
    WordingRow{"Keychain", "Keyring"},
    WordingRow{"Velmor Vault's encryption does not depend on Keychain. Touch ID unlock via Keychain is planned.",
               "Velmor Vault's encryption does not depend on the keyring (Secret Service). Fingerprint unlock is "
               "planned."},
    WordingRow{"Future: unlocking the vault with Touch ID.", "Future: unlocking the vault with a fingerprint."},
    WordingRow{"Real-time Protection (Endpoint Security)", "Real-time Protection"},
    WordingRow{"Real-time monitoring requires an Apple-approved Endpoint Security system extension, which Velmor does "
               "not ship yet.",
               "Real-time monitoring on Linux needs the kernel's fanotify interface with administrator rights, which "
               "Velmor does not use yet."},

    // The security status headline when no recent scan vouches for the computer.
    WordingRow{"Run a scan to check your Mac", "Run a scan to check your computer"},

    // Trust labels: the distribution that built the package stands where Apple's own authorities stood.
    WordingRow{"Apple", "System vendor"},
    // There is no Gatekeeper to block a downloaded program on Linux.
    WordingRow{"A program downloaded from the internet that is not code-signed. macOS Gatekeeper will block it; "
               "only run it if you trust the source.",
               "A program downloaded from the internet that is not code-signed. Only run it if you trust the source."},

    // What starts by itself: the categories of startup items and their explanations.
    WordingRow{"Launch agent", "Autostart entry"},
    WordingRow{"Launch daemon", "System service"},
    WordingRow{"Startup item", "Init script"},
    WordingRow{"Login hook", "Login script"},
    WordingRow{"Kernel extension", "Kernel module"},
    WordingRow{"Quick Look plug-in", "Thumbnailer"},
    WordingRow{"Login window plug-in", "Login module (PAM)"},
    WordingRow{"Authorization plug-in", "Authorization rule (polkit)"},
    WordingRow{"Input method", "Input method module"},
    WordingRow{"Internet plug-in", "Browser plug-in"},
    WordingRow{"Configuration profile", "Managed policy"},
    WordingRow{"An obsolete startup mechanism that macOS still honours. Modern software does not use it.",
               "An obsolete startup mechanism that the system still honours. Modern software does not use it."},
    WordingRow{"A script macOS runs at every login or logout. Obsolete, and rarely legitimate today.",
               "A script the system runs at every login or logout. Rarely legitimate today."},
    WordingRow{"Run by macOS on a daily, weekly or monthly cycle.",
               "Run by the system on a daily, weekly or monthly cycle."},
    WordingRow{"Loaded by macOS with extended privileges, such as network filtering or endpoint monitoring.",
               "Loaded by the system with extended privileges, such as network filtering or endpoint monitoring."},
    WordingRow{"Loads into the kernel, the most privileged code on the Mac.",
               "Loads into the kernel, the most privileged code on the computer."},
    WordingRow{"Loaded whenever a file is previewed in the Finder.", "Loaded whenever a file is previewed in Files."},
    WordingRow{"Runs when the Mac is idle.", "Runs when the computer is idle."},
    WordingRow{"Loaded by System Settings.", "Loaded by Settings."},

    // The refusals of the startup switch: the user's own items are autostart
    // entries and systemd user units, not launch agents.
    WordingRow{"only your own launch agents can be switched here",
               "only your own autostart entries and user services can be switched here"},
    WordingRow{"that file is not a launchd job", "that file is not an autostart entry or a user service"},
    // The organizer's refusal of a destination among an application's own folders.
    WordingRow{"destination is inside a system-managed Library folder",
               "destination is inside a folder that applications manage"},
    // Why a startup item cannot be switched off here, and what its findings say.
    WordingRow{"This one lives outside your own Library, so changing it needs an administrator. Use the app that "
               "installed it, or remove it in Terminal.",
               "This one lives outside your own settings folders, so changing it needs an administrator. Use the app "
               "that installed it, or remove it in a terminal."},
    WordingRow{"macOS does not offer an off switch for this kind of item. Remove the software that installed it.",
               "The system does not offer an off switch for this kind of item. Remove the software that installed "
               "it."},
    WordingRow{"`{}` carries a signature with no developer identity attached, which anyone can produce. {} It gives "
               "you none of the accountability a Developer ID signature does.",
               "`{}` carries a signature with no developer identity attached, which anyone can produce. {} It gives "
               "you none of the accountability a package from a known archive does."},
    WordingRow{"`{}` is not code-signed, so macOS cannot tell you who wrote it and Apple cannot revoke it. {} That is "
               "normal for software you built yourself, and a warning sign for anything else.",
               "`{}` is not code-signed, so the system cannot tell you who wrote it and no vendor can revoke it. {} "
               "That is normal for software you built yourself, and a warning sign for anything else."},
    WordingRow{"macOS could not establish who signed `{}`. {} This can simply mean the check needs Full Disk Access.",
               "The system could not establish who signed `{}`. {} This can simply mean the package database could "
               "not be read."},

    // The network view: where programs connect, who can reach their open
    // ports, and why one cannot be stopped from here.
    // What the assistant is told about the computer it serves.
    WordingRow{"You are Velmor AI, the assistant inside velmor one, a macOS cleaning and maintenance app.",
               "You are Velmor AI, the assistant inside velmor one, a Linux cleaning and maintenance app."},
    WordingRow{"Context for this Mac (metadata only):\n", "Context for this computer (metadata only):\n"},
    // The device name sent at sign-in when the machine's own name cannot be read.
    WordingRow{"Mac", "computer"},
    WordingRow{"This Mac", "This computer"},
    WordingRow{"Only this Mac", "Only this computer"},
    // The vault sync's refusal when the account holds another vault.
    WordingRow{"This Mac's vault is not the vault stored in your account. To avoid data loss nothing was changed.",
               "This computer's vault is not the vault stored in your account. To avoid data loss nothing was "
               "changed."},
    // The vault sync's refusal when this computer's vault belongs to another account.
    WordingRow{"This Mac's vault is linked to a different velmor one account. Sign in with that account.",
               "This computer's vault is linked to a different velmor one account. Sign in with that account."},
    WordingRow{"This is part of macOS, and macOS starts it again whenever it is needed.",
               "This is part of the system, and the system starts it again whenever it is needed."},
    WordingRow{"launchd started this and keeps it running, so quitting it would only last until it is started "
               "again. Turn it off at startup instead.",
               "systemd started this and keeps it running, so quitting it would only last until it is started "
               "again. Turn it off at startup instead."},
    WordingRow{"macOS did not say which program this is, so it cannot be stopped safely from here.",
               "The system did not say which program this is, so it cannot be stopped safely from here."},
    WordingRow{"Accepts connections from other devices on any network this Mac joins ({})",
               "Accepts connections from other devices on any network this computer joins ({})"},
    WordingRow{"Talks to the internet, and macOS cannot say who made it",
               "Talks to the internet, and the system cannot say who made it"},
    WordingRow{"Every program's connections as macOS counts them, the system's own included. A connection that opens "
               "and closes between two refreshes is not seen, and the data totals are what macOS has counted for "
               "each program so far.",
               "Every program's connections as the system counts them, the system's own included. A connection that "
               "opens and closes between two refreshes is not seen, and the data totals are what the system has "
               "counted for each program so far."},
    WordingRow{"macOS did not report network activity this time. Try refreshing.",
               "The system did not report network activity this time. Try refreshing."},
    // The firewall sentences: ufw and firewalld block what no rule allows, and ask nobody.
    WordingRow{"The macOS firewall's state could not be read.", "The firewall's state could not be read."},
    WordingRow{"The macOS firewall is off, so a port open to every network can be reached by any device on the "
               "networks this Mac joins.",
               "The firewall is off, so a port open to every network can be reached by any device on the networks "
               "this computer joins."},
    WordingRow{"The macOS firewall is blocking all incoming connections, so other devices cannot reach the open "
               "ports below.",
               "The firewall is blocking all incoming connections, so other devices cannot reach the open ports "
               "below."},
    WordingRow{"The macOS firewall is on, but it lets signed apps accept connections without asking, so an open port "
               "here may still be reachable.",
               "The firewall is on, but it lets signed apps accept connections without asking, so an open port here "
               "may still be reachable."},
    WordingRow{"The macOS firewall is on and asks before an app accepts connections from other devices.",
               "The firewall is on and blocks connections from other devices unless a rule allows them."},
    // Health score.
    WordingRow{"Less than 10% free space can slow macOS and block updates (\u221245)",
               "Less than 10% free space can slow the system and block updates (\u221245)"},
    WordingRow{"{} request(s) left this Mac in the last 30 days, all logged in Privacy Center",
               "{} request(s) left this computer in the last 30 days, all logged in Privacy Center"},
};

}  // namespace

std::span<const WordingRow> linux_wording_table() noexcept { return kLinuxWording; }

std::string_view linux_wording(std::string_view part_text) noexcept {
    for (const WordingRow& row : kLinuxWording) {
        if (row.part_text == part_text) return row.linux_text;
    }
    return part_text;
}

}  // namespace velmor::support
