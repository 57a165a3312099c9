// Installations of one account syncing through the loopback fake with real
// vaults: a master-password change travels, a lost reply is repaired, and a
// new account after a deleted one receives everything.
#include <string>

#include <gtest/gtest.h>

#include "sync_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

// Runs the envelope step and the item push separately instead of the whole sync command, so each
// test can look at the state between the two. The envelope carries the vault key wrapped under the
// master password, and its revision on the service rises by one with each accepted upload. A test
// first sends the envelope, then pushes items, and checks cloud_meta and cloud_item_state for what
// the installation believes the service holds.
constexpr const char* kEmail = kSyncEmail;
constexpr const char* kFirstPassword = "correct horse battery staple";
constexpr const char* kSecondPassword = "purple elephant marmalade tuesday";

// The assertion needs a function returning void, and on failure it leaves only this helper, not
// the calling test.
void change_master_password(SyncInstallation& installation, const char* from, const char* to) {
    const json reply =
        installation.call("vault_change_master_password", {{"currentPassword", from}, {"newPassword", to}});
    ASSERT_TRUE(reply.contains("ok")) << reply;
}

// Turns success and failure into one string, so a single comparison covers both and a failed check
// prints the error kind, as in "error CloudUnavailable".
std::string action_of(const error::Result<cloud::SyncReport>& report) {
    return report ? report->action : "error " + std::string(error::error_kind_name(report.error()));
}

// Installation A, signed in, with a new vault under the first password.
class VaultSyncRoundTrip : public ::testing::Test, public OneAccount {
protected:
    SyncInstallation& a = local;
    // Creating the vault also leaves it unlocked, so tests can save items at once.
    void SetUp() override { a.create_vault(kFirstPassword); }
};

TEST_F(VaultSyncRoundTrip, AMasterPasswordChangeReachesEveryInstallation) {
    const std::string item = a.save_item("Bank");
    ASSERT_EQ(action_of(a.sync_envelope()), "uploaded_vault");
    ASSERT_EQ(a.push().value().uploaded, 1u);
    const std::string created_at = a.rows("SELECT created_at FROM vault_metadata");

    SyncInstallation b;  // a copy of A's database from now: the pull comes later
    // The copy has to be made before the password changes, so that B holds the old wrap and has
    // something to adopt.
    b.copy_database_of(a);
    b.connect(service, kEmail);

    change_master_password(a, kFirstPassword, kSecondPassword);
    ASSERT_EQ(action_of(a.sync_envelope()), "updated_master_password");
    ASSERT_EQ(action_of(b.sync_envelope()), "adopted_new_master_password");
    // Adopting replaces the wrap inside the existing vault and keeps its creation time. The empty
    // installation further down gets a creation time of its own.
    EXPECT_EQ(b.rows("SELECT created_at FROM vault_metadata"), created_at);
    EXPECT_EQ(b.call("vault_unlock", {{"masterPassword", kFirstPassword}})["error"]["kind"], "DecryptionFailed");
    ASSERT_TRUE(b.call("vault_unlock", {{"masterPassword", kSecondPassword}}).contains("ok"));
    // B's copy of this item dates from before the change and was not pulled again. It still opens,
    // because the new password wraps the same vault key.
    EXPECT_EQ(b.call("vault_get_item", {{"id", item}})["ok"]["title"], "Bank");
    ASSERT_EQ(action_of(b.sync_envelope()), "synced");

    SyncInstallation empty;
    empty.connect(service, kEmail);
    ASSERT_EQ(action_of(empty.sync_envelope()), "restored_vault");
    EXPECT_NE(empty.rows("SELECT created_at FROM vault_metadata"), created_at);
    // A restore brings only the wrapped key, so the vault stays locked until the password is
    // entered.
    EXPECT_EQ(empty.call("vault_status")["ok"]["locked"], true);
    EXPECT_TRUE(empty.call("vault_unlock", {{"masterPassword", kSecondPassword}}).contains("ok"));
}

TEST_F(VaultSyncRoundTrip, AnUploadWhoseReplyIsLostIsRepairedByTheNextRun) {
    a.save_item("Bank");

    service.inject({.method = "PUT", .path = "/v1/vault/envelope", .status = 500, .after_applying = true});
    EXPECT_EQ(action_of(a.sync_envelope()), "error CloudUnavailable");
    EXPECT_EQ(service.vault_envelope(kEmail).value()["revision"], 1);
    // The service already holds this very envelope at revision 1. The run must take that as its
    // own upload and note the revision, not report a foreign vault.
    EXPECT_EQ(action_of(a.sync_envelope()), "synced");
    EXPECT_EQ(a.rows("SELECT key, value FROM cloud_meta ORDER BY key"), "envelope_revision,1;last_revision,0;");
    EXPECT_EQ(a.push().value().uploaded, 1u);

    change_master_password(a, kFirstPassword, kSecondPassword);
    service.inject({.method = "PUT", .path = "/v1/vault/envelope", .status = 500, .after_applying = true});
    EXPECT_EQ(action_of(a.sync_envelope()), "error CloudUnavailable");
    EXPECT_EQ(action_of(a.sync_envelope()), "synced");
    // The change counts as delivered: no longer dirty, and at revision 2, the one the service gave
    // it although the reply was lost.
    EXPECT_EQ(a.rows("SELECT key, value FROM cloud_meta WHERE key LIKE 'envelope%' ORDER BY key"),
              "envelope_dirty,0;envelope_revision,2;");

    // Not refused for good: the next change goes up as an update.
    change_master_password(a, kSecondPassword, kFirstPassword);
    EXPECT_EQ(action_of(a.sync_envelope()), "updated_master_password");
    EXPECT_EQ(service.vault_envelope(kEmail).value()["revision"], 3);
}

TEST_F(VaultSyncRoundTrip, ANewAccountAfterADeletedOneReceivesEveryItem) {
    a.save_item("Bank");
    a.save_item("Mail");
    ASSERT_EQ(action_of(a.sync_envelope()), "uploaded_vault");
    ASSERT_EQ(a.push().value().uploaded, 2u);
    ASSERT_TRUE(a.call("cloud_delete_account", {{"password", "account password"}}).contains("ok"));

    service.add_account("ada.new@example.test", "new password");
    a.connect(service, "ada.new@example.test");
    // An upload and not a refusal shows that the link to the deleted account no longer binds this
    // vault.
    ASSERT_EQ(action_of(a.sync_envelope()), "uploaded_vault");
    const auto report = a.push();
    ASSERT_TRUE(report);
    // Both items were clean after the first push, yet both must go up again, since the new account
    // has none of them.
    EXPECT_EQ(report->uploaded, 2u);
    EXPECT_EQ(report->conflicts, 0u);
    EXPECT_EQ(service.vault_items("ada.new@example.test").size(), 2u);
    EXPECT_EQ(a.rows("SELECT count(*) FROM cloud_conflicts"), "0;");
    // A row still dirty, or without a revision of at least 1 from the new account, would mean an
    // item was not acknowledged.
    EXPECT_EQ(a.rows("SELECT count(*) FROM cloud_item_state WHERE dirty = 1 OR server_revision < 1"), "0;");
}

}  // namespace
}  // namespace velmor::testing
