// src/security/quarantine_commands.hpp: the command bodies of quarantine and
// of the security status.
#pragma once

#include "commands/command.hpp"

namespace velmor::security {

// No arguments; the newest 1000 records of every status.
[[nodiscard]] commands::CommandResult list_quarantine_command(commands::CommandContext& context);
// `detectionId` (text); the new record.
[[nodiscard]] commands::CommandResult quarantine_file_command(commands::CommandContext& context);
// `id` (text), `overrideDetection` (boolean); the record as restored.
[[nodiscard]] commands::CommandResult restore_quarantined_file_command(commands::CommandContext& context);
// `id` (text); the record as deleted.
[[nodiscard]] commands::CommandResult delete_quarantined_file_command(commands::CommandContext& context);
// No arguments; the security status.
[[nodiscard]] commands::CommandResult security_status_command(commands::CommandContext& context);

}  // namespace velmor::security
