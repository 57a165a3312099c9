// The AI assistant's commands besides the chat: the status, the history, the
// context preview and the keys kept in the user's secret store.
#pragma once

#include "commands/command.hpp"

namespace velmor::commands {

// Asynchronous: may wait up to the health limit for the gateway. Never fails.
CommandResult ai_status_command(CommandContext& context);
// On a thread of its own: one exchange may wait minutes (attempts, back-off).
CommandResult ai_chat_command(CommandContext& context);

// Synchronous; none of them sends anything over the network.
CommandResult ai_history_command(CommandContext& context);
CommandResult ai_preview_context_command(CommandContext& context);
CommandResult ai_set_provider_key_command(CommandContext& context);
CommandResult ai_clear_provider_key_command(CommandContext& context);
CommandResult ai_reset_install_id_command(CommandContext& context);

}  // namespace velmor::commands
