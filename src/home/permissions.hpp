// The permissions the application would like, with what each is for and
// whether it is granted, as the permissions screen lists them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.hpp"
#include "state/summary_readers.hpp"

namespace velmor::home {

// The five PermissionStatus entries in display order, each {"id", "name",
// "state", "required", "why", "accesses", "improves", "settingsPane"}, for the
// given answer of the Full Disk Access probe.
[[nodiscard]] nlohmann::ordered_json permissions_status(state::FullDiskAccess full_disk_access);

// Asks the Full Disk Access probe once and replies permissions_status.
[[nodiscard]] commands::CommandResult get_permissions_status_command(commands::CommandContext& context);

}  // namespace velmor::home
