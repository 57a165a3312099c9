// Signing this computer in with a Google account through the system browser.
#include "cloud/google_sign_in.hpp"
#include "commands/cloud/cloud_commands.hpp"
#include "state/app_state.hpp"

namespace velmor::commands {

CommandResult cloud_sign_in_google_command(CommandContext& context) {
    state::AppState& state = *context.state;
    // Held for the whole wait: a test or a developer tool may swap either meanwhile.
    const std::shared_ptr<cloud::CloudClient> client = state.cloud;
    const std::shared_ptr<support::ProcessRunner> runner = state.process_runner;
    auto account = cloud::sign_in_with_google(*client, state.google_sign_in, state.google_oauth, *runner);
    if (!account) return app_failure(std::move(account.error()));
    return cloud::account_summary_json(*account);
}

CommandResult cloud_cancel_google_sign_in_command(CommandContext& context) {
    context.state->google_sign_in.cancel();
    return nullptr;
}

}  // namespace velmor::commands
