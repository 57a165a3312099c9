// The vault sync as the account page runs it: one whole sync, its report
// replied and announced to the pages.
#include <mutex>

#include "cloud/sync_state.hpp"
#include "cloud/client.hpp"
#include "cloud/vault_sync.hpp"
#include "command_table/cloud/cloud_commands.hpp"
#include "platform/app_handle.hpp"
#include "logging/log.hpp"
#include "state/app_state.hpp"
#include "vault/state.hpp"
#include "vault/superseded.hpp"

namespace velmor::command_table {

commands::CommandResult cloud_sync_vault_command(commands::CommandContext& context) {
    state::AppState& state = *context.state;
    // One sync at a time: a second call waits for the first and then runs.
    // Account deletion holds the same mutex, so no sync can write the account
    // link back between its steps. It guards the run's order, not the data:
    // the database lock is still taken per statement or per page.
    const std::lock_guard sync_lock(state.cloud_sync_mutex);
    auto report = cloud::sync_vault(*state.db, *state.cloud);
    if (!report) return commands::app_failure(std::move(report.error()));
    // With the key at hand, what the pull replaced or deleted is checked now rather than at the next unlock.
    if (vault::is_vault_unlocked(*state.vault)) {
        if (auto reviewed = vault::review_superseded_items(*state.vault, *state.db); !reviewed) {
            logging::warn("velmor_one_lib::vault", "superseded vault item versions not reviewed",
                          {{"kind", std::string(error::error_kind_name(reviewed.error()))}});
        }
    }
    nlohmann::ordered_json payload = cloud::sync_report_json(*report);
    if (context.app) context.app->emit("velmor://vault-synced", payload);
    return payload;
}

}  // namespace velmor::command_table
