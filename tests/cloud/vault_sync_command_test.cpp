// The vault sync command through the real dispatcher against the loopback
// fake: its report and event, the account link, a locked or unlocked vault,
// a failure halfway, and two calls at once.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sync_installation.hpp"
#include "vault/state.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

// Drives whole sync runs against the fake service, then reads the outcome from four places: the
// reply, the emitted events, the local database rows and the state the service holds. A run
// refreshes the session when needed, checks the account, settles the envelope, pushes dirty items
// and pulls pages, so a fault injected at one request shows what the earlier steps had already
// made lasting. Most tests sync once cleanly and then disturb the next run. Rows come back as text
// with commas between columns and a semicolon after each row.
constexpr const char* kPassword = "correct horse battery staple";

// Dumps each payload to text and parses it again, so the result is plain json that compares
// directly with a command's reply. Events stay in the order they were emitted, one entry for each
// announced run.
std::vector<json> synced_events(SyncInstallation& installation) {
    std::vector<json> payloads;
    for (const auto& event : installation.app.app->events()) {
        if (event.name == "velmor://vault-synced") payloads.push_back(json::parse(event.payload.dump()));
    }
    return payloads;
}

// Reads in binary mode so that no byte is translated. A file that does not exist gives an empty
// string, which lets callers add a "-wal" file without checking for it first.
std::string file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Copies the key bytes out, so that two readings can be compared after the handle is gone. An
// empty vector stands for a vault that gives no key, as when it is locked.
std::vector<std::uint8_t> held_key(SyncInstallation& installation) {
    auto key = vault::use_vault_key(*installation.app.state->vault);
    if (!key) return {};
    return {key->key().begin(), key->key().end()};
}

// "METHOD path" of every request the fake received, in arrival order.
std::vector<std::string> request_log(FakeCloudService& service) {
    std::vector<std::string> log;
    for (const CloudRequest& request : service.requests()) log.push_back(request.method + " " + request.path);
    return log;
}

// The account's first installation and the service come from OneAccount as local and service.
// GoogleTest builds a new fixture for each test, so a fault or page size set in one test must be
// set again in the next.
class VaultSyncCommand : public ::testing::Test, public OneAccount {};

// There is no vault on either side here. The run still succeeds and reports a finish time, yet it
// stores no sync time or revision and creates no envelope on the service.
TEST_F(VaultSyncCommand, NothingToSyncWritesNothingAndIsStillAnnounced) {
    const json reply = local.sync();
    ASSERT_TRUE(reply.contains("ok")) << reply;
    const json& report = reply["ok"];
    EXPECT_EQ(report["action"], "nothing_to_sync");
    for (const char* count : {"uploaded", "deletedRemote", "downloaded", "deletedLocal", "conflicts",
                              "rollbacksRejected", "revision"}) {
        EXPECT_EQ(report[count], 0) << count;
    }
    EXPECT_FALSE(report["finishedAt"].get<std::string>().empty());
    EXPECT_EQ(local.rows("SELECT key FROM cloud_meta"), "");
    // Comparing with a one-element list checks two things at once: exactly one event was sent, and
    // its payload is the same report the caller received.
    EXPECT_EQ(synced_events(local), std::vector<json>{report});
    EXPECT_EQ(service.vault_envelope(kSyncEmail), std::nullopt);
}

TEST_F(VaultSyncCommand, UploadsThenRestoresOnAnotherInstallationAndAnnouncesEachRun) {
    local.create_vault(kPassword);
    const std::string bank = local.save_item("Bank");
    local.save_item("Mail");
    // One item to a page makes the restore of two items below depend on the pull following hasMore
    // instead of stopping after the first page.
    service.set_items_page_size(1);

    const json uploaded = local.call("cloud_sync_vault");
    ASSERT_TRUE(uploaded.contains("ok")) << uploaded;
    EXPECT_EQ(uploaded["ok"]["action"], "uploaded_vault");
    EXPECT_EQ(uploaded["ok"]["uploaded"], 2);
    // Each uploaded item moves the service's revision on by one, so two items uploaded to an empty
    // account end at 2.
    EXPECT_EQ(uploaded["ok"]["revision"], 2);
    EXPECT_EQ(synced_events(local), std::vector<json>{uploaded["ok"]});
    EXPECT_EQ(local.rows("SELECT value FROM cloud_meta WHERE key = 'last_sync_at'"),
              uploaded["ok"]["finishedAt"].get<std::string>() + ";");

    SyncInstallation other;
    other.connect(service, kSyncEmail);
    const json restored = other.call("cloud_sync_vault");
    ASSERT_TRUE(restored.contains("ok")) << restored;
    EXPECT_EQ(restored["ok"]["action"], "restored_vault");
    EXPECT_EQ(restored["ok"]["downloaded"], 2);
    // Items that were just pulled must not count as local edits, or the next run would send them
    // straight back.
    EXPECT_EQ(other.rows("SELECT count(*) FROM cloud_item_state WHERE dirty = 1"), "0;");
    ASSERT_TRUE(other.call("vault_unlock", {{"masterPassword", kPassword}}).contains("ok"));
    EXPECT_EQ(other.call("vault_get_item", {{"id", bank}})["ok"]["title"], "Bank");
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

TEST_F(VaultSyncCommand, ASecondRunSaysSyncedWithTheServiceRevision) {
    local.create_vault(kPassword);
    local.save_item("Bank");
    ASSERT_TRUE(local.sync().contains("ok"));
    const std::string first_sync = local.rows("SELECT value FROM cloud_meta WHERE key = 'last_sync_at'");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // RFC 3339 time to the second

    const json reply = local.sync();
    ASSERT_TRUE(reply.contains("ok")) << reply;
    EXPECT_EQ(reply["ok"]["action"], "synced");
    EXPECT_EQ(reply["ok"]["uploaded"], 0);
    EXPECT_EQ(reply["ok"]["downloaded"], 0);
    EXPECT_EQ(reply["ok"]["revision"], 1);
    // The pause is longer than a second, so equal stamps here could only mean that a run with no
    // changes left last_sync_at alone.
    EXPECT_NE(local.rows("SELECT value FROM cloud_meta WHERE key = 'last_sync_at'"), first_sync);
    EXPECT_EQ(local.rows("SELECT value FROM cloud_meta WHERE key = 'last_sync_at'"),
              reply["ok"]["finishedAt"].get<std::string>() + ";");
}

TEST_F(VaultSyncCommand, AVaultLinkedToAnotherAccountSendsNothingAndChangesNothing) {
    local.create_vault(kPassword);
    local.save_item("Bank");
    // Writes the link row directly, as if an earlier sync had tied this vault to some other
    // account.
    local.exec("INSERT INTO cloud_meta(key, value) VALUES ('account_id', 'another-account')");
    const std::string database_file = sqlite3_db_filename(local.db().connection.raw(), "main");
    // Recently committed pages can still be in the write-ahead log, so the main file alone could
    // look unchanged after a write.
    const std::string before = file_bytes(database_file) + file_bytes(database_file + "-wal");

    // The null email makes the account reply unusable, and the run ends there, before the link is
    // judged. The fault serves one request, so the next sync gets the real account and reaches the
    // link conflict.
    service.inject({.method = "GET", .path = "/v1/account", .body = R"({"id":7,"email":null,"emailVerified":true})"});
    EXPECT_EQ(local.sync()["error"]["message"], "velmor cloud is unavailable: unexpected account response");

    const json reply = local.sync();
    EXPECT_EQ(reply["error"],
              (json{{"kind", "CloudConflict"},
                    {"message", "This computer's vault is linked to a different velmor one account. Sign in with "
                                "that account."},
                    {"path", nullptr}}));
    // Both runs stop at the account request, and the second needs no new token. No envelope or
    // item request appears, so nothing from the vault was sent.
    EXPECT_EQ(request_log(service),
              (std::vector<std::string>{"POST /v1/auth/refresh", "GET /v1/account", "GET /v1/account"}));
    EXPECT_EQ(file_bytes(database_file) + file_bytes(database_file + "-wal"), before);
    EXPECT_TRUE(synced_events(local).empty());
}

TEST_F(VaultSyncCommand, NeverTouchesTheVaultKey) {
    local.create_vault(kPassword);
    local.save_item("Bank");
    const std::vector<std::uint8_t> key = held_key(local);
    // Without this check, two empty vectors would compare equal below and the test would prove
    // nothing.
    ASSERT_EQ(key.size(), 32u);
    ASSERT_EQ(local.sync()["ok"]["action"], "uploaded_vault");
    EXPECT_EQ(held_key(local), key);

    SyncInstallation other;
    other.connect(service, kSyncEmail);
    ASSERT_EQ(other.sync()["ok"]["action"], "restored_vault");
    ASSERT_TRUE(other.call("vault_unlock", {{"masterPassword", kPassword}}).contains("ok"));
    other.save_item("Mail");
    ASSERT_EQ(other.sync()["ok"]["uploaded"], 1);
    EXPECT_EQ(local.sync()["ok"]["downloaded"], 1);
    EXPECT_EQ(held_key(local), key);

    other.save_item("Shop");
    ASSERT_EQ(other.sync()["ok"]["uploaded"], 1);
    // Items are stored as ciphertext, so a pull needs no key. It has to work on a locked vault and
    // leave it locked.
    ASSERT_TRUE(local.call("vault_lock").contains("ok"));
    const json locked = local.sync();
    EXPECT_EQ(locked["ok"]["downloaded"], 1) << locked;
    EXPECT_EQ(local.call("vault_status")["ok"]["locked"], true);
    EXPECT_TRUE(held_key(local).empty());
}

TEST_F(VaultSyncCommand, APullFailureAfterThePushKeepsThePushAndTheNextRunFinishes) {
    local.create_vault(kPassword);
    local.save_item("Bank");
    ASSERT_TRUE(local.sync().contains("ok"));
    const std::string last_sync_at = local.rows("SELECT value FROM cloud_meta WHERE key = 'last_sync_at'");
    local.save_item("Mail");

    // Fails the pull only. The push comes first in a run, so by then the service has taken "Mail"
    // and the local row is no longer dirty.
    service.inject({.method = "GET", .path = "/v1/vault/items", .status = 503});
    const json failed = local.sync();
    EXPECT_EQ(failed["error"]["kind"], "CloudUnavailable") << failed;
    EXPECT_EQ(service.vault_items(kSyncEmail).size(), 2u);
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_item_state WHERE dirty = 1"), "0;");
    // The push must not move last_revision, which marks how far the pull has come. Ordered by key,
    // the two rows read "1;" and then the old sync time, which already carries its own semicolon.
    EXPECT_EQ(local.rows("SELECT value FROM cloud_meta WHERE key IN ('last_revision', 'last_sync_at') ORDER BY key"),
              "1;" + last_sync_at);
    EXPECT_EQ(synced_events(local).size(), 1u);  // the first run's only

    const json next = local.sync();
    ASSERT_TRUE(next.contains("ok")) << next;
    EXPECT_EQ(next["ok"]["downloaded"], 0);  // its own upload comes back and is skipped
    EXPECT_EQ(next["ok"]["revision"], 2);
    EXPECT_EQ(local.rows("SELECT value FROM cloud_meta WHERE key = 'last_revision'"), "2;");
}

// The service applied the upload but its reply never arrived: the next sync
// recognises that version as its own, reports no conflict and keeps no copy.
TEST_F(VaultSyncCommand, AnUploadWhoseReplyWasLostIsRecognisedAsOwnWithoutAConflict) {
    local.create_vault(kPassword);
    const std::string bank = local.save_item("Bank");
    ASSERT_TRUE(local.sync().contains("ok"));
    local.rename_item(bank, "Bank, renamed");
    // The service stores the renamed item and only then answers 502, so the client sees a failure
    // for a change that took effect.
    service.inject({.method = "POST", .path = "/v1/vault/sync", .status = 502, .after_applying = true});
    EXPECT_EQ(local.sync()["error"]["kind"], "CloudUnavailable");

    // This row outlives the failed run and is what the next pull has to recognise the returned
    // version by. It must be gone once that version is matched.
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_pending_uploads"), "1;");
    const json next = local.sync();
    EXPECT_EQ(next["ok"]["conflicts"], 0) << next;
    EXPECT_EQ(next["ok"]["downloaded"], 0);
    EXPECT_EQ(next["ok"]["uploaded"], 0);
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_conflicts"), "0;");
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_pending_uploads"), "0;");
    // The first upload got revision 1 and the rename 2. The row takes over 2 and turns clean
    // without a second upload.
    EXPECT_EQ(local.rows("SELECT server_revision, dirty FROM cloud_item_state"), "2,0;");
    EXPECT_EQ(local.call("vault_get_item", {{"id", bank}})["ok"]["title"], "Bank, renamed");
}

TEST_F(VaultSyncCommand, AnInvalidPageEndsTheRunAndTheNextRunTakesItWhole) {
    local.create_vault(kPassword);
    for (const char* title : {"Bank", "Mail", "Shop"}) local.save_item(title);
    ASSERT_TRUE(local.sync().contains("ok"));

    SyncInstallation other;
    other.connect(service, kSyncEmail);
    // Damages only the third item of the page. The two valid ones before it must not be stored
    // either, so the count below is 0 and not 2.
    service.edit_next_items_page([](json& page) { page["items"][2]["nonce"] = "not Base64"; });
    const json failed = other.sync();
    EXPECT_EQ(failed["error"]["message"], "velmor cloud is unavailable: invalid data from server") << failed;
    EXPECT_EQ(other.rows("SELECT count(*) FROM encrypted_vault_items"), "0;");
    // Only last_revision comes back, still 0. An applying_remote row left behind would show up
    // here as well.
    EXPECT_EQ(other.rows("SELECT key, value FROM cloud_meta WHERE key IN ('applying_remote', 'last_revision')"),
              "last_revision,0;");

    const json next = other.sync();
    EXPECT_EQ(next["ok"]["downloaded"], 3) << next;
    ASSERT_TRUE(other.call("vault_unlock", {{"masterPassword", kPassword}}).contains("ok"));
    EXPECT_EQ(other.decrypted_items(), local.decrypted_items());
}

TEST_F(VaultSyncCommand, AServiceThatPagesForEverEndsTheRun) {
    local.create_vault(kPassword);
    ASSERT_TRUE(local.sync().contains("ok"));
    // Makes the item pages stop advancing, so a client that trusted them would keep asking. The
    // run has to give up by itself with an error.
    service.set_items_paging_stuck(true);
    const json reply = local.sync();
    EXPECT_EQ(reply["error"]["message"], "velmor cloud is unavailable: unexpected response") << reply;
    EXPECT_EQ(service.count("GET", "/v1/vault/items"), 2u);  // the first run's, then one
}

TEST_F(VaultSyncCommand, TwoCallsAtOnceRunOneAfterTheOther) {
    local.create_vault(kPassword);
    local.save_item("Bank");
    service.inject({.method = "POST", .path = "/v1/vault/sync", .hold = true});
    json first;
    json second;
    std::thread first_call([&] { first = local.sync(); });
    // The second thread may start only once the first run is stopped inside its upload, otherwise
    // either of them could go first.
    ASSERT_TRUE(service.wait_until_held());
    std::thread second_call([&] { second = local.sync(); });
    // Time for the second call to reach the service if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.release_held();
    // Both threads write into json objects owned by this function, so they must have ended before
    // the results are read.
    first_call.join();
    second_call.join();

    EXPECT_EQ(first["ok"]["action"], "uploaded_vault") << first;
    EXPECT_EQ(second["ok"]["action"], "synced") << second;
    // Had the runs overlapped, the second account request would stand before the first run's item
    // pull. The second run also has no POST, because the first left nothing dirty.
    EXPECT_EQ(request_log(service),
              (std::vector<std::string>{"POST /v1/auth/refresh", "GET /v1/account", "GET /v1/vault/envelope",
                                        "PUT /v1/vault/envelope", "POST /v1/vault/sync", "GET /v1/vault/items",
                                        "GET /v1/account", "GET /v1/vault/envelope", "GET /v1/vault/items"}));
}

}  // namespace
}  // namespace velmor::testing
