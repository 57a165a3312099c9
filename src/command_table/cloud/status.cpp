// Whether the user is signed in, to which account, where the service is,
// which sign-in ways this build offers, and how the vault sync stands.
#include <string>

#include "cloud/client.hpp"
#include "cloud/google_sign_in.hpp"
#include "command_table/cloud/cloud_commands.hpp"
#include "database/connection.hpp"
#include "logging/log.hpp"
#include "state/app_state.hpp"

namespace velmor::command_table {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::commands::cloud";

struct SyncCounts {
    std::int64_t pending_changes = 0;
    std::int64_t conflicts = 0;
};

error::Result<SyncCounts> read_sync_counts(database::Db& db) {
    const auto read_count = [](database::Statement& row) { return row.column_int64(0); };
    const std::lock_guard lock(db.mutex);
    auto pending =
        database::query_one(db.connection, "SELECT count(*) FROM cloud_item_state WHERE dirty = 1", read_count);
    if (!pending) return error::fail(std::move(pending.error()));
    auto conflicts = database::query_one(db.connection, "SELECT count(*) FROM cloud_conflicts", read_count);
    if (!conflicts) return error::fail(std::move(conflicts.error()));
    return SyncCounts{*pending, *conflicts};
}

// A cloud_meta value as JSON: null when the key is absent.
error::Result<nlohmann::ordered_json> read_meta(database::Db& db, std::string_view key) {
    const auto read_text = [](database::Statement& row) { return row.column_text(0); };
    const std::lock_guard lock(db.mutex);
    auto value = database::query_optional(db.connection, "SELECT value FROM cloud_meta WHERE key = ?1", read_text, key);
    if (!value) return error::fail(std::move(value.error()));
    return *value ? nlohmann::ordered_json(**value) : nlohmann::ordered_json(nullptr);
}

// The service is asked only for a session whose account this run has not seen yet.
std::optional<cloud::AccountSummary> account_for_status(cloud::CloudClient& client, bool has_token) {
    std::optional<cloud::AccountSummary> account = client.cached_account();
    if (!has_token || account) return account;
    if (auto fetched = cloud::fetch_cloud_account(client); !fetched) {
        // A refused session is told by signedIn; anything else is worth a line.
        if (fetched.error().kind != error::ErrorKind::CloudAuth) {
            logging::info(kTarget, "account refresh skipped",
                          {{"error", std::string(error::error_kind_name(fetched.error()))}});
        }
        return std::nullopt;
    }
    return client.cached_account();
}

}  // namespace

commands::CommandResult cloud_status_command(commands::CommandContext& context) {
    state::AppState& state = *context.state;
    cloud::CloudClient& client = *state.cloud;
    const bool had_token = client.token_store().get().has_value();
    const std::optional<cloud::AccountSummary> account = account_for_status(client, had_token);
    // Read again: a refresh refused above has deleted the token.
    const bool signed_in = client.token_store().get().has_value();

    auto counts = read_sync_counts(*state.db);
    if (!counts) return commands::app_failure(std::move(counts.error()));
    auto last_sync_at = read_meta(*state.db, "last_sync_at");
    if (!last_sync_at) return commands::app_failure(std::move(last_sync_at.error()));
    auto linked_account_id = read_meta(*state.db, "account_id");
    if (!linked_account_id) return commands::app_failure(std::move(linked_account_id.error()));

    return nlohmann::ordered_json{
        {"signedIn", signed_in},
        {"account", account ? cloud::account_summary_json(*account) : nlohmann::ordered_json(nullptr)},
        {"baseUrl", client.base_url()},
        // Google sign-in is offered exactly when the build names an OAuth client.
        {"googleAvailable", cloud::google_sign_in_available(*state.google_oauth)},
        {"appleAvailable", false},
        {"sync",
         {{"pendingChanges", counts->pending_changes},
          {"conflicts", counts->conflicts},
          {"lastSyncAt", std::move(*last_sync_at)},
          {"linkedAccountId", std::move(*linked_account_id)}}},
    };
}

}  // namespace velmor::command_table
