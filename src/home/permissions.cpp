/*
 * Builds the permissions list in two stages: one function asks the running system for a small set
 * of probe results, another turns such a set into the five JSON entries without asking the system
 * anything. The command handler joins the two, so each request probes again and nothing is kept
 * between calls. Only the file-access and notification entries depend on the probes; the keyring
 * and real-time protection states are fixed text. A probe that does not succeed changes an entry's
 * state or pane, never the number of entries.
 */
#include "home/permissions.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "home/settings_panes.hpp"
#include "platform/session_bus.hpp"
#include "platform/user_dirs.hpp"
#include "support/paths.hpp"

namespace velmor::home {
namespace {

// The folders of the "Desktop, Documents & Downloads" entry: on macOS ~/Desktop,
// ~/Documents and ~/Downloads, on Linux the folders user-dirs.dirs names.
constexpr std::array kPersonalFolders = {platform::UserFolder::Desktop, platform::UserFolder::Documents,
                                         platform::UserFolder::Download};
// The list is a quick command: a notification service that has not answered by then counts as unknown.
constexpr std::chrono::milliseconds kNotificationProbeTimeout{1500};

// One row of the list before it becomes JSON. The fields are views, so the text behind them must
// outlive the row; entry_json copies it into the JSON value.
struct PermissionEntry {
    std::string_view id;
    std::string_view name;
    std::string_view state;
    std::string_view why;
    std::string_view accesses;
    std::string_view improves;
    std::string_view settings_pane;  // empty: no pane to open
};

// The key order here is the order in the output, because ordered_json keeps insertion order.
nlohmann::ordered_json entry_json(const PermissionEntry& entry) {
    nlohmann::ordered_json status;
    status["id"] = entry.id;
    status["name"] = entry.name;
    status["state"] = entry.state;
    // The same for all five entries: the list presents no permission as mandatory.
    status["required"] = false;
    status["why"] = entry.why;
    status["accesses"] = entry.accesses;
    status["improves"] = entry.improves;
    // Both branches are wrapped in ordered_json because a null pointer and a string view share no
    // common type. An empty pane becomes null, not "".
    status["settingsPane"] =
        entry.settings_pane.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(entry.settings_pane);
    return status;
}

}  // namespace

// State and pane are chosen independently. With a silent notification service but a settings page
// found, the Notifications entry has state "unknown" and settingsPane "Notifications". A false
// probe reads as "unknown" rather than as a refusal, since it does not tell why the probe failed.
nlohmann::ordered_json permissions_status(const PermissionProbes& probes) {
    // The rows are positional, so their values must follow the field order of PermissionEntry, and
    // the row order is the order of the reply.
    const PermissionEntry entries[] = {
        {"full_disk_access", "Full Disk Access", state::full_disk_access_name(probes.full_disk_access),
         "Linux has no Full Disk Access setting: Velmor reads what your user account can read and skips the folders it "
         "cannot open.",
         "File metadata (names, sizes, dates) across your disk. Contents are read only for hashing duplicates and "
         "malware scanning, locally.",
         "Accurate storage breakdown, complete Smart Clean results, browser cache cleanup and thorough security scans.",
         ""},
        {"files_and_folders", "Desktop, Documents & Downloads", probes.personal_folders_readable ? "granted" : "unknown",
         "Linux does not ask for consent per folder: these folders are scanned when your user account can read them.",
         "Only the folders you choose to scan or organize.",
         "Large file, old file, duplicate and organizer results for your personal folders.", ""},
        {"notifications", "Notifications", probes.notification_service_answers ? "granted" : "unknown", "To tell you when scans finish or a threat is quarantined.",
         "Nothing \u2014 Velmor only sends notifications.", "Timely alerts without keeping Velmor open.",
         probes.notification_settings_found ? "Notifications" : ""},
        {"keychain", "Keyring", "not_applicable",
         "Velmor Vault's encryption does not depend on the keyring (Secret Service). Fingerprint unlock is planned.",
         "Nothing today.", "Future: unlocking the vault with a fingerprint.", ""},
        {"endpoint_security", "Real-time Protection", "not_yet_available",
         "Real-time monitoring on Linux needs the kernel's fanotify interface with administrator rights, which Velmor "
         "does not use yet.",
         "\u2014", "Blocking malicious executables before they run.", ""},
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PermissionEntry& entry : entries) list.push_back(entry_json(entry));
    return list;
}

PermissionProbes probe_permissions() {
    PermissionProbes probes;
    // This result also seeds the personal-folder answer below, so it has to be probed first.
    probes.full_disk_access = state::probe_full_disk_access();
    // Linux asks no consent per folder: they are as readable as the account makes them.
    probes.personal_folders_readable = probes.full_disk_access == state::FullDiskAccess::Granted;
    const platform::UserDirs dirs = platform::UserDirs::read(support::home_dir_or_root());
    for (const platform::UserFolder folder : kPersonalFolders) {
        const auto folder_path = dirs.path(folder);
        if (!folder_path) continue;  // switched off: there is nothing to read
        const std::string& path = *folder_path;
        // Only the return code of lstat matters. It does not follow links, so a link whose target
        // is gone still counts as present and goes on to the read probe.
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0) continue;  // a folder that is not there hides nothing
        // The flag can only go from true to false. Once it is false, the && skips the remaining
        // folder probes: if Desktop cannot be read, Documents and Downloads are not tried.
        probes.personal_folders_readable = probes.personal_folders_readable &&
                                           state::probe_read_folder(path) == state::FullDiskAccess::Granted;
    }
    probes.notification_service_answers = platform::notification_service_answers(kNotificationProbeTimeout);
    probes.notification_settings_found = notification_settings_available();
    return probes;
}

// Needs nothing from the context, and has no failure path of its own: an unsuccessful probe shows
// up as a state in the list.
commands::CommandResult get_permissions_status_command(commands::CommandContext& /*context*/) {
    return permissions_status(probe_permissions());
}

}  // namespace velmor::home
