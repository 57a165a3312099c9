// The permissions the application would like, with what each is for and
// whether it is granted, as the permissions screen lists them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.hpp"
#include "state/summary_readers.hpp"

namespace velmor::home {

// What the permission list asks the system, afresh on every call.
struct PermissionProbes {
    state::FullDiskAccess full_disk_access = state::FullDiskAccess::Unknown;
    bool personal_folders_readable = false;  // the home and its Desktop, Documents, Downloads can be read
    bool notification_service_answers = false;
    bool notification_settings_found = false;  // this desktop has a notifications page to open
};

// The five PermissionStatus entries in display order, each {"id", "name",
// "state", "required", "why", "accesses", "improves", "settingsPane"}, their
// texts as Linux words them. settingsPane is null where Linux has no page to
// open: always for the two file-access entries (Linux has no per-application
// file-access switch), and for Notifications on a desktop without one.
[[nodiscard]] nlohmann::ordered_json permissions_status(const PermissionProbes& probes);

// Probes the home folder, the personal folders and the notification service.
[[nodiscard]] PermissionProbes probe_permissions();

// Probes once and replies permissions_status.
[[nodiscard]] commands::CommandResult get_permissions_status_command(commands::CommandContext& context);

}  // namespace velmor::home
