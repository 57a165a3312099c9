// The assistant page's chat: the privacy gate, the context, then one exchange
// with the chosen provider.
#include "ai/chat.hpp"
#include "ai/client.hpp"
#include "ai/context.hpp"
#include "command_table/ai/ai_commands.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace velmor::command_table {

// The messages are read before the privacy gate, so malformed ones come back as an argument
// failure even in OfflineOnly mode. Each later step returns its own error at once, and the
// exchange comes last.
commands::CommandResult ai_chat_command(commands::CommandContext& context) {
    auto messages = context.args.required("messages", ai::read_chat_messages);
    if (!messages) return commands::argument_failure(std::move(messages.error()));
    state::AppState& state = *context.state;
    settings::Settings chosen = settings::snapshot(state);
    // Must stay ahead of the exchange: the services below set ai_permitted to true without looking
    // at the mode again.
    if (chosen.privacy_mode == settings::PrivacyMode::OfflineOnly) {
        return commands::app_failure(error::make_error(error::ErrorKind::AIDisabledByPrivacy));
    }
    auto metadata = ai::build_ai_context_preview(state);
    if (!metadata) return commands::app_failure(std::move(metadata.error()));

    // Model and provider come from the same snapshot as the privacy check. Any provider setting
    // other than Anthropic selects Velmor. Only ai_model is moved out, so ai_provider can still be
    // read after it.
    const ai::ChatServices services{
        .db = *state.db,
        .gateway = *state.ai,
        .secrets = *state.ai_secrets,
        .own_key_provider = state.ai_provider,
        .model = std::move(chosen.ai_model),
        .provider = chosen.ai_provider == settings::AiProvider::Anthropic ? ai::ChatProvider::Anthropic
                                                                          : ai::ChatProvider::Velmor,
        .ai_permitted = true,
    };
    auto reply = ai::run_assistant_chat(*messages, *metadata, services);
    if (!reply) return commands::app_failure(std::move(reply.error()));
    return ai::write_chat_reply_json(*reply);
}

}  // namespace velmor::command_table
