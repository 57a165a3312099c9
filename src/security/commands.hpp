// src/security/commands.hpp: the command bodies of the security checks.
#pragma once

#include "commands/command.hpp"

namespace velmor::security {

// `limit`: optional unsigned 32-bit; replies the newest events as a JSON array.
[[nodiscard]] commands::CommandResult list_threat_history_command(commands::CommandContext& context);

// No arguments; replies the assessed startup items with their totals.
[[nodiscard]] commands::CommandResult security_persistence_inventory_command(commands::CommandContext& context);

// No arguments; replies one fresh sample of the network view (async: it runs on the blocking pool).
[[nodiscard]] commands::CommandResult security_network_activity_command(commands::CommandContext& context);

// `id` (text): a program of the network view; replies how many of its
// processes took SIGTERM (async: it runs on the blocking pool).
[[nodiscard]] commands::CommandResult security_quit_network_app_command(commands::CommandContext& context);

// `path` (text), `enabled` (boolean): switches one of the user's own startup
// items; replies the new switched-off value.
[[nodiscard]] commands::CommandResult security_set_startup_item_enabled_command(commands::CommandContext& context);

// `bundlePath`, `signaturePath` (texts): always an error record; with no
// trusted signing key built in, two acceptable files give NotYetAvailable.
[[nodiscard]] commands::CommandResult import_threat_definitions_command(commands::CommandContext& context);

// `scope` ("quick", "full", "custom"), `roots` (optional list of texts, used
// only by custom); replies the id of the started "security" job.
[[nodiscard]] commands::CommandResult start_security_scan_command(commands::CommandContext& context);

}  // namespace velmor::security
