// Two installations of one account in one process, syncing through one fake
// with real vaults: everything one does reaches the other, a concurrent edit
// leaves a conflict copy on the loser, a replayed or tampered version never
// replaces a good one unnoticed, and a foreign vault or account is refused.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "support/base64.hpp"
#include "sync_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

constexpr const char* kFirstPassword = "correct horse battery staple";
constexpr const char* kSecondPassword = "purple elephant marmalade tuesday";

json report_of(const json& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply;
    return reply.contains("ok") ? reply["ok"] : json::object();
}

std::string title_of(SyncInstallation& installation, const std::string& id) {
    return installation.call("vault_get_item", {{"id", id}})["ok"].value("title", "");
}

// A has a vault with three items and has uploaded it; B has restored it and is unlocked.
class TwoInstallations : public ::testing::Test, public OneAccount {
protected:
    SyncInstallation& a = local;
    SyncInstallation b;
    std::string bank, mail, shop;

    void SetUp() override {
        service.set_items_page_size(2);
        a.create_vault(kFirstPassword);
        bank = a.save_item("Bank");
        mail = a.save_item("Mail");
        shop = a.save_item("Shop");
        ASSERT_EQ(report_of(a.sync())["action"], "uploaded_vault");
        b.connect(service, kSyncEmail);
        const json restored = report_of(b.sync());
        ASSERT_EQ(restored["action"], "restored_vault");
        ASSERT_EQ(restored["downloaded"], 3);
        ASSERT_TRUE(b.call("vault_unlock", {{"masterPassword", kFirstPassword}}).contains("ok"));
        ASSERT_EQ(a.decrypted_items(), b.decrypted_items());
    }
    // Both sync (A first), and hold equal items afterwards.
    void converge() {
        report_of(a.sync());
        report_of(b.sync());
        report_of(a.sync());
        EXPECT_EQ(a.decrypted_items(), b.decrypted_items());
    }
};

TEST_F(TwoInstallations, ConvergeThroughPasswordChangesConflictsAndDeletions) {
    const json changed = a.call("vault_change_master_password",
                                {{"currentPassword", kFirstPassword}, {"newPassword", kSecondPassword}});
    ASSERT_TRUE(changed.contains("ok")) << changed;
    EXPECT_EQ(report_of(a.sync())["action"], "updated_master_password");
    EXPECT_EQ(report_of(b.sync())["action"], "adopted_new_master_password");
    ASSERT_TRUE(b.call("vault_lock").contains("ok"));
    EXPECT_EQ(b.call("vault_unlock", {{"masterPassword", kFirstPassword}})["error"]["kind"], "DecryptionFailed");
    ASSERT_TRUE(b.call("vault_unlock", {{"masterPassword", kSecondPassword}}).contains("ok"));
    EXPECT_EQ(a.decrypted_items(), b.decrypted_items());

    // The same item edited on both: A syncs first and wins; B keeps its copy apart.
    a.rename_item(bank, "Bank (A)");
    b.rename_item(bank, "Bank (B)");
    EXPECT_EQ(report_of(a.sync())["uploaded"], 1);
    const json lost = report_of(b.sync());
    EXPECT_EQ(lost["conflicts"], 1);
    EXPECT_EQ(lost["downloaded"], 1);
    EXPECT_EQ(title_of(b, bank), "Bank (A)");
    const json conflicts = b.call("vault_list_conflicts")["ok"];
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0]["title"], "Bank (B)");
    const json restored = b.call("vault_restore_conflict", {{"id", conflicts[0]["id"]}});
    ASSERT_TRUE(restored.contains("ok")) << restored;
    EXPECT_EQ(restored["ok"]["title"], "Bank (B) (restored copy)");
    converge();
    EXPECT_EQ(a.decrypted_items().size(), 4u);

    ASSERT_TRUE(a.call("vault_delete_item", {{"id", mail}}).contains("ok"));
    EXPECT_EQ(report_of(a.sync())["deletedRemote"], 1);
    EXPECT_EQ(report_of(b.sync())["deletedLocal"], 1);
    EXPECT_EQ(a.decrypted_items(), b.decrypted_items());
    EXPECT_EQ(b.decrypted_items().count(mail), 0u);
}

TEST_F(TwoInstallations, AReplayedOlderVersionIsRefusedAndTheNewerOnePutBack) {
    b.rename_item(shop, "Shop, renamed");
    ASSERT_EQ(report_of(b.sync())["uploaded"], 1);
    ASSERT_EQ(report_of(a.sync())["downloaded"], 1);
    const FakeVaultItem newest = service.vault_items(kSyncEmail).at(shop);

    service.replay_earlier_version(kSyncEmail, shop);
    const json refused = report_of(a.sync());
    EXPECT_EQ(refused["rollbacksRejected"], 1);
    EXPECT_EQ(refused["uploaded"], 1);  // the second push
    const FakeVaultItem put_back = service.vault_items(kSyncEmail).at(shop);
    EXPECT_EQ(put_back.seq, newest.seq);
    EXPECT_EQ(put_back.ciphertext, newest.ciphertext);
    EXPECT_EQ(title_of(a, shop), "Shop, renamed");
    converge();
}

// The service (or anything between it and this computer) edits what it
// serves. Each case ends with every item opening under the current password
// and nothing lost.
TEST_F(TwoInstallations, AReplacementThatDoesNotOpenIsUndoneAndPutBackOnTheService) {
    const std::int64_t seq = service.vault_items(kSyncEmail).at(bank).seq;
    service.tamper_item(kSyncEmail, bank, seq);
    const std::int64_t forged_seq = service.vault_items(kSyncEmail).at(mail).seq + 1;
    service.tamper_item(kSyncEmail, mail, forged_seq);
    std::vector<std::string> lines;
    json applied;
    {
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        applied = report_of(b.sync());
    }
    EXPECT_EQ(applied["downloaded"], 2);  // the sync holds no key: it cannot tell
    EXPECT_EQ(applied["rollbacksRejected"], 0);
    // B is unlocked, so the replaced versions are checked at once and the good ones come back.
    EXPECT_EQ(title_of(b, bank), "Bank");
    EXPECT_EQ(title_of(b, mail), "Mail");
    EXPECT_EQ(b.decrypted_items().size(), 3u);
    EXPECT_EQ(b.call("vault_status")["ok"]["integrityFailures"], 0);
    const auto warned = std::ranges::count_if(lines, [&](const std::string& line) {
        return line.find("did not open; the previous version was restored") != std::string::npos &&
               line.find("WARN") != std::string::npos && line.find(bank) == std::string::npos &&
               line.find(mail) == std::string::npos;
    });
    EXPECT_EQ(warned, 2);

    // Re-sealed above the forged seq and sent up: the service and A hold the good versions again.
    EXPECT_EQ(report_of(b.sync())["uploaded"], 2);
    EXPECT_GT(service.vault_items(kSyncEmail).at(mail).seq, forged_seq);
    converge();
    EXPECT_EQ(title_of(a, bank), "Bank");

    // Served with a lower seq, the same kind of copy is a rollback and is refused.
    const FakeVaultItem good = service.vault_items(kSyncEmail).at(shop);
    service.tamper_item(kSyncEmail, shop, good.seq - 1);
    const json refused = report_of(b.sync());
    EXPECT_EQ(refused["rollbacksRejected"], 1);
    EXPECT_EQ(title_of(b, shop), "Shop");
    EXPECT_EQ(service.vault_items(kSyncEmail).at(shop).ciphertext, good.ciphertext);
}

TEST_F(TwoInstallations, AReplacementMetWhileLockedIsUndoneAtTheNextUnlock) {
    ASSERT_TRUE(b.call("vault_lock").contains("ok"));
    service.tamper_item(kSyncEmail, shop, service.vault_items(kSyncEmail).at(shop).seq + 5);
    EXPECT_EQ(report_of(b.sync())["downloaded"], 1);
    EXPECT_EQ(b.rows("SELECT reason, verified_at IS NULL FROM vault_superseded_items"), "replaced,1;");
    ASSERT_TRUE(b.call("vault_unlock", {{"masterPassword", kFirstPassword}}).contains("ok"));
    EXPECT_EQ(title_of(b, shop), "Shop");
    EXPECT_EQ(b.rows("SELECT dirty FROM cloud_item_state WHERE item_id = '" + shop + "'"), "1;");
    converge();
}

// A deletion the service made up: the item's last version is kept and shown
// among the conflict copies, where the user restores it.
TEST_F(TwoInstallations, AForgedDeletionIsKeptAsAConflictCopyTheUserCanRestore) {
    const FakeVaultItem current = service.vault_items(kSyncEmail).at(mail);
    service.edit_next_items_page([&](json& page) {
        const std::int64_t revision = page["revision"].get<std::int64_t>() + 1;
        page["items"].push_back(
            {{"itemId", mail}, {"deleted", true}, {"revision", revision}, {"seq", current.seq + 1}});
        page["revision"] = revision;
        page["hasMore"] = false;
    });
    const json forged = report_of(b.sync());
    EXPECT_EQ(forged["deletedLocal"], 1);
    EXPECT_EQ(b.decrypted_items().count(mail), 0u);
    const json conflicts = b.call("vault_list_conflicts")["ok"];
    ASSERT_EQ(conflicts.size(), 1u) << conflicts;
    EXPECT_EQ(conflicts[0]["title"], "Mail");
    EXPECT_EQ(conflicts[0]["readable"], true);
    const json restored = b.call("vault_restore_conflict", {{"id", conflicts[0]["id"]}});
    ASSERT_TRUE(restored.contains("ok")) << restored;
    EXPECT_EQ(restored["ok"]["title"], "Mail (restored copy)");
    EXPECT_EQ(b.decrypted_items().size(), 3u);
    EXPECT_EQ(b.rows("SELECT count(*) FROM vault_superseded_items"), "0;");
}

// A retired wrap served again with a higher revision: the old master password
// must not come back, on the computer that changed it or on one that adopted the change.
TEST_F(TwoInstallations, ARetiredEnvelopeServedAgainIsNeverAdopted) {
    const json first = service.vault_envelope(kSyncEmail).value();
    ASSERT_TRUE(a.call("vault_change_master_password",
                       {{"currentPassword", kFirstPassword}, {"newPassword", kSecondPassword}})
                    .contains("ok"));
    EXPECT_EQ(report_of(a.sync())["action"], "updated_master_password");
    EXPECT_EQ(report_of(b.sync())["action"], "adopted_new_master_password");

    json replayed = first;
    replayed["revision"] = service.vault_envelope(kSyncEmail).value()["revision"].get<std::int64_t>() + 1;
    service.set_vault_envelope(kSyncEmail, replayed);
    for (SyncInstallation* installation : {&a, &b}) {
        const std::string before = installation->rows("SELECT hex(salt), hex(wrapped_key) FROM vault_metadata");
        const json refused = installation->sync();
        EXPECT_EQ(refused["error"]["kind"], "CloudConflict") << refused;
        EXPECT_EQ(refused["error"]["message"],
                  "The vault in your account is locked with a master password this computer has already replaced. "
                  "To keep that password retired nothing was changed.");
        EXPECT_EQ(installation->rows("SELECT hex(salt), hex(wrapped_key) FROM vault_metadata"), before);
        ASSERT_TRUE(installation->call("vault_lock").contains("ok"));
        EXPECT_EQ(installation->call("vault_unlock", {{"masterPassword", kFirstPassword}})["error"]["kind"],
                  "DecryptionFailed");
        ASSERT_TRUE(installation->call("vault_unlock", {{"masterPassword", kSecondPassword}}).contains("ok"));
        EXPECT_EQ(installation->decrypted_items().size(), 3u);
    }
}

TEST_F(TwoInstallations, AForeignVaultOrAccountIsRefusedWithNothingChanged) {
    SyncInstallation separate;
    separate.connect(service, kSyncEmail);
    separate.create_vault("another vault entirely");
    separate.save_item("Own");
    const std::string before = separate.rows("SELECT * FROM cloud_meta") + separate.rows("SELECT * FROM cloud_item_state");
    EXPECT_EQ(separate.sync()["error"],
              (json{{"kind", "CloudConflict"},
                    {"message", "This computer's vault is not the vault stored in your account. To avoid data loss "
                                "nothing was changed."},
                    {"path", nullptr}}));
    EXPECT_EQ(separate.rows("SELECT * FROM cloud_meta") + separate.rows("SELECT * FROM cloud_item_state"), before);
    EXPECT_EQ(service.vault_items(kSyncEmail).size(), 3u);

    service.add_account("grace@example.test", "other password");
    a.connect(service, "grace@example.test");
    EXPECT_EQ(a.sync()["error"]["message"],
              "This computer's vault is linked to a different velmor one account. Sign in with that account.");
    EXPECT_EQ(service.vault_envelope("grace@example.test"), std::nullopt);
}

}  // namespace
}  // namespace velmor::testing
