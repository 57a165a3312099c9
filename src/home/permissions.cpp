#include "home/permissions.hpp"

#include <string_view>

namespace velmor::home {
namespace {

struct PermissionEntry {
    std::string_view id;
    std::string_view name;
    std::string_view state;
    std::string_view why;
    std::string_view accesses;
    std::string_view improves;
    std::string_view settings_pane;  // empty: no pane to open
};

nlohmann::ordered_json entry_json(const PermissionEntry& entry) {
    nlohmann::ordered_json status;
    status["id"] = entry.id;
    status["name"] = entry.name;
    status["state"] = entry.state;
    status["required"] = false;
    status["why"] = entry.why;
    status["accesses"] = entry.accesses;
    status["improves"] = entry.improves;
    status["settingsPane"] =
        entry.settings_pane.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(entry.settings_pane);
    return status;
}

}  // namespace

nlohmann::ordered_json permissions_status(state::FullDiskAccess full_disk_access) {
    const bool granted = full_disk_access == state::FullDiskAccess::Granted;
    const PermissionEntry entries[] = {
        {"full_disk_access", "Full Disk Access", state::full_disk_access_name(full_disk_access),
         "macOS protects Mail, Messages, Safari and app containers. Without it, Velmor skips those locations.",
         "File metadata (names, sizes, dates) across your disk. Contents are read only for hashing duplicates and "
         "malware scanning, locally.",
         "Accurate storage breakdown, complete Smart Clean results, Safari cache cleanup and thorough security scans.",
         "Privacy_AllFiles"},
        {"files_and_folders", "Desktop, Documents & Downloads", granted ? "granted" : "unknown",
         "These folders are protected by macOS. You'll be asked the first time a scan includes them.",
         "Only the folders you choose to scan or organize.",
         "Large file, old file, duplicate and organizer results for your personal folders.", "Privacy_FilesAndFolders"},
        {"notifications", "Notifications", "unknown", "To tell you when scans finish or a threat is quarantined.",
         "Nothing \u2014 Velmor only sends notifications.", "Timely alerts without keeping Velmor open.",
         "Notifications"},
        {"keychain", "Keychain", "not_applicable",
         "Velmor Vault's encryption does not depend on Keychain. Touch ID unlock via Keychain is planned.",
         "Nothing today.", "Future: unlocking the vault with Touch ID.", ""},
        {"endpoint_security", "Real-time Protection (Endpoint Security)", "not_yet_available",
         "Real-time monitoring requires an Apple-approved Endpoint Security system extension, which Velmor does not "
         "ship yet.",
         "\u2014", "Blocking malicious executables before they run.", ""},
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PermissionEntry& entry : entries) list.push_back(entry_json(entry));
    return list;
}

commands::CommandResult get_permissions_status_command(commands::CommandContext& /*context*/) {
    return permissions_status(state::probe_full_disk_access());
}

}  // namespace velmor::home
