// What the next AI request would carry about this computer, shown before
// anything is sent. Works in every privacy mode and sends nothing.
#include "ai/context.hpp"
#include "command_table/ai/ai_commands.hpp"
#include "state/app_state.hpp"

namespace velmor::command_table {

commands::CommandResult ai_preview_context_command(commands::CommandContext& context) {
    auto preview = ai::build_ai_context_preview(*context.state);
    if (!preview) return commands::app_failure(std::move(preview.error()));
    return nlohmann::ordered_json(std::move(*preview));
}

}  // namespace velmor::command_table
