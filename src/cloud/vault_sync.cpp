#include "cloud/vault_sync.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "cloud/envelope.hpp"
#include "cloud/pull.hpp"
#include "cloud/push.hpp"
#include "cloud/sync_state.hpp"
#include "support/time.hpp"

namespace velmor::cloud {
namespace {

constexpr std::string_view kLinkMismatch =
    "This computer's vault is linked to a different velmor one account. Sign in with that account.";

// The id of the signed-in account, which must be text.
error::Result<std::string> signed_in_account_id(CloudClient& client) {
    auto account = fetch_cloud_account(client);
    if (!account) return error::fail(std::move(account.error()));
    if (!account->is_object() || !account->contains("id") || !(*account)["id"].is_string()) {
        return error::fail(error::make_error(error::ErrorKind::CloudUnavailable, "unexpected account response"));
    }
    return (*account)["id"].get<std::string>();
}

// Before anything is written: a vault linked to one account is never synced with another.
error::Result<void> check_account_link(database::Db& db, const std::string& account_id) {
    auto linked = get_cloud_meta(db, kMetaAccountId);
    if (!linked) return error::fail(std::move(linked.error()));
    if (*linked && **linked != account_id) {
        return error::fail(
            error::make_error(error::ErrorKind::CloudConflict, std::string(kLinkMismatch)));
    }
    return {};
}

// The link, the push, the pull, and a second push that puts back the newer
// versions the pull refused to replace. After a push that was cut short (a
// kill, a lost reply) a pull goes first, so that the versions the service
// took from it are recognised as this computer's own before anything is sent
// again against an old base (which would lose to itself as a conflict).
error::Result<void> exchange_items(database::Db& db, CloudClient& client, const std::string& account_id,
                                   SyncReport& report) {
    if (auto linked = set_cloud_meta(db, kMetaAccountId, account_id); !linked) return linked;
    auto resuming = has_pending_uploads(db);
    if (!resuming) return error::fail(std::move(resuming.error()));
    if (*resuming) {
        if (auto pulled = pull_vault_items(db, client, report); !pulled) return pulled;
    }
    if (auto pushed = push_vault_changes(db, client, report); !pushed) return pushed;
    if (auto pulled = pull_vault_items(db, client, report); !pulled) return pulled;
    if (report.rollbacks_rejected > 0) return push_vault_changes(db, client, report);
    return {};
}

}  // namespace

error::Result<SyncReport> sync_vault(database::Db& db, CloudClient& client) {
    auto account_id = signed_in_account_id(client);
    if (!account_id) return error::fail(std::move(account_id.error()));
    if (auto guarded = check_account_link(db, *account_id); !guarded) return error::fail(std::move(guarded.error()));
    SyncReport report;
    if (auto envelope = sync_envelope(db, client, report); !envelope) return error::fail(std::move(envelope.error()));
    if (report.action == "nothing_to_sync") {
        report.finished_at = support::now_rfc3339();
        return report;
    }
    if (auto exchanged = exchange_items(db, client, *account_id, report); !exchanged) {
        return error::fail(std::move(exchanged.error()));
    }
    report.finished_at = support::now_rfc3339();
    if (auto recorded = set_cloud_meta(db, kMetaLastSyncAt, report.finished_at); !recorded) {
        return error::fail(std::move(recorded.error()));
    }
    return report;
}

}  // namespace velmor::cloud
