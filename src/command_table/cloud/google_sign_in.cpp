// Signing this computer in with a Google account through the system browser.
#include "cloud/google_sign_in.hpp"
#include "cloud/client.hpp"
#include "command_table/cloud/cloud_commands.hpp"
#include "state/app_state.hpp"

namespace velmor::command_table {

commands::CommandResult cloud_sign_in_google_command(commands::CommandContext& context) {
    state::AppState& state = *context.state;
    // Held for the whole wait: a test or a developer tool may swap either meanwhile.
    const std::shared_ptr<cloud::CloudClient> client = state.cloud;
    const std::shared_ptr<support::ProcessRunner> runner = state.process_runner;
    auto account = cloud::sign_in_with_google(*client, *state.google_sign_in, *state.google_oauth, *runner);
    if (!account) return commands::app_failure(std::move(account.error()));
    return cloud::account_summary_json(*account);
}

commands::CommandResult cloud_cancel_google_sign_in_command(commands::CommandContext& context) {
    context.state->google_sign_in->cancel();
    return nullptr;
}

}  // namespace velmor::command_table
