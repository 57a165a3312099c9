// The items the AI assistant keeps in the user's secret store: the own
// provider key (set, clear) and the anonymous installation id (reset).
#include <string>

#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "command_table/ai/ai_commands.hpp"
#include "logging/log.hpp"
#include "platform/secret_store.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::command_table {
namespace {

error::AppError key_refused() {
    return error::invalid_argument_error("that does not look like an Anthropic API key (they start with " +
                                         std::string(ai::kProviderKeyPrefix) + ")");
}

}  // namespace

commands::CommandResult ai_set_provider_key_command(commands::CommandContext& context) {
    auto argument = context.args.required("key", support::read_string);
    if (!argument) return commands::argument_failure(std::move(argument.error()));
    // Our one copy of the argument; the parsed payload itself belongs to the dispatcher.
    const vault::SecretBytes key = vault::SecretBytes::copy_of(std::string_view(*argument));
    vault::wipe_string(*argument);

    const std::string_view trimmed = support::trim_unicode_whitespace(key.text());
    if (!ai::provider_key_acceptable(trimmed)) return commands::app_failure(key_refused());
    if (auto stored = context.state->ai_secrets->set(ai::kProviderKeyService, ai::kProviderKeyAccount, trimmed);
        !stored) {
        logging::warn(ai::kAnthropicTarget, "could not store the AI provider key",
                      {{"code", platform::secret_store_failure_code(stored.error())}, {"error", stored.error().message}});
        return commands::app_failure(error::make_error(error::ErrorKind::Internal));
    }
    return nullptr;
}

commands::CommandResult ai_clear_provider_key_command(commands::CommandContext& context) {
    // Whatever the store answers, the reply is the same: there is nothing the user could do.
    (void)context.state->ai_secrets->remove(ai::kProviderKeyService, ai::kProviderKeyAccount);
    return nullptr;
}

commands::CommandResult ai_reset_install_id_command(commands::CommandContext& context) {
    const std::string id = support::new_uuid_v4();
    if (auto stored = context.state->ai_secrets->set(ai::kInstallIdService, ai::kInstallIdAccount, id); !stored) {
        logging::warn(ai::kClientTarget, "keychain write failed",
                      {{"code", platform::secret_store_failure_code(stored.error())}, {"error", stored.error().message}});
        return commands::app_failure(error::make_error(error::ErrorKind::Internal));
    }
    return nullptr;
}

}  // namespace velmor::command_table
