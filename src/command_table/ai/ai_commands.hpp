// The AI assistant's commands besides the chat: the status, the history, the
// context preview, the keys kept in the user's secret store, and the
// organizer's plans made by the gateway.
#pragma once

#include "commands/command.hpp"

namespace velmor::command_table {

// Asynchronous: may wait up to the health limit for the gateway. Never fails.
commands::CommandResult ai_status_command(commands::CommandContext& context);
// On a thread of its own: one exchange may wait minutes (attempts, back-off).
commands::CommandResult ai_chat_command(commands::CommandContext& context);

// Synchronous; none of them sends anything over the network.
commands::CommandResult ai_history_command(commands::CommandContext& context);
commands::CommandResult ai_preview_context_command(commands::CommandContext& context);
commands::CommandResult ai_set_provider_key_command(commands::CommandContext& context);
commands::CommandResult ai_clear_provider_key_command(commands::CommandContext& context);
commands::CommandResult ai_reset_install_id_command(commands::CommandContext& context);

// On a thread of its own: the gateway call may wait minutes.
commands::CommandResult create_ai_organization_plan_command(commands::CommandContext& context);

}  // namespace velmor::command_table
