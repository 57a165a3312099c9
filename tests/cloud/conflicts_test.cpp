// The conflict copies the push keeps: listed with what can be read of them,
// restored as new items beside the one that won, or discarded; all of it only
// with the vault unlocked.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/hex.hpp"
#include "sync_installation.hpp"
#include "vault/items.hpp"
#include "vault/keys.hpp"
#include "vault/state.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

// Runs the list, restore and discard commands on conflict copies that the tests write straight
// into cloud_conflicts, with no push involved. keep_copy duplicates the stored row of an existing
// item and keep_legacy_copy encrypts one by hand; both return the row id that restore and discard
// take. Results are checked in the command's reply and again by querying the tables, so a refused
// command is also shown to have changed nothing.
constexpr const char* kPassword = "correct horse battery staple";

// GoogleTest builds a new fixture for each test, so every test has its own installation. The tests
// save items straight after SetUp, so they rely on create_vault leaving the vault unlocked.
class ConflictCommands : public ::testing::Test {
protected:
    SyncInstallation local;

    void SetUp() override { local.create_vault(kPassword); }

    // The stored item as the push keeps a refused version; gives the conflict id.
    std::int64_t keep_copy(const std::string& item_id, const std::string& created_at) {
        // Nonce, ciphertext and seq have to be copied together, because seq is part of what the
        // ciphertext is bound to. An item_id with no stored row inserts nothing.
        local.exec("INSERT INTO cloud_conflicts (item_id, nonce, encrypted_payload, created_at, seq) "
                   "SELECT id, nonce, encrypted_payload, '" + created_at + "', seq FROM encrypted_vault_items "
                   "WHERE id = '" + item_id + "'");
        // The newest row has the highest id. std::stoll stops at the semicolon that ends each row,
        // so "7;" gives 7.
        return std::stoll(local.rows("SELECT max(id) FROM cloud_conflicts"));
    }
    // A copy encrypted before items had sequence numbers: the id alone is its associated data.
    std::int64_t keep_legacy_copy(const std::string& item_id, const std::string& title) {
        vault::Item item;
        item.id = item_id;
        item.kind = vault::ItemKind::SecureNote;
        item.title = title;
        item.notes = vault::SecretBytes::copy_of(std::string_view("legacy note"));
        const vault::SecretBytes plaintext = vault::write_item_json(item);
        // Held in a variable so that it outlives the use of its key in the seal below.
        auto key_use = vault::use_vault_key(*local.app.state->vault).value();
        // Sequence number 0 selects the associated data made of the id alone. The insert below
        // names no seq, so the row keeps the column's default, and the copy opens only if the
        // reader derives the same associated data from that.
        const auto sealed = vault::aes_gcm_seal(key_use.key(), plaintext.bytes(), vault::vault_item_aad(item_id, 0)).value();
        local.exec("INSERT INTO cloud_conflicts (item_id, nonce, encrypted_payload, created_at) VALUES ('" + item_id +
                   "', x'" + support::lower_hex(sealed.nonce) + "', x'" + support::lower_hex(sealed.ciphertext) + "', '2026-01-01T00:00:00+00:00')");
        return std::stoll(local.rows("SELECT max(id) FROM cloud_conflicts"));
    }
    json list() { return local.call("vault_list_conflicts"); }
    json restore(std::int64_t id) { return local.call("vault_restore_conflict", {{"id", id}}); }
    json discard(std::int64_t id) { return local.call("vault_discard_conflict", {{"id", id}}); }
    // A failed ASSERT returns from lock() alone: the failure is recorded, but the calling test
    // carries on.
    void lock() { ASSERT_TRUE(local.call("vault_lock").contains("ok")); }
};

// Builds the complete reply, null path included, so that comparing with it also catches a changed
// message or an extra field.
json error_of(const char* kind, const char* message) {
    return {{"error", {{"kind", kind}, {"message", message}, {"path", nullptr}}}};
}

// The copies are inserted in a different order from their dates: the damaged one goes in last but
// is the oldest, so sorting by id would not pass. The older and legacy copies share a date, and
// there the lower id is expected first.
TEST_F(ConflictCommands, ListsNewestFirstWithWhatCanBeRead) {
    EXPECT_EQ(list(), json({{"ok", json::array()}}));
    const std::string id = local.save_item("Bank");
    const std::int64_t older = keep_copy(id, "2026-01-01T00:00:00+00:00");
    const std::int64_t newer = keep_copy(id, "2026-02-01T00:00:00+00:00");
    const std::int64_t legacy = keep_legacy_copy("legacy-item", "Old note");
    const std::int64_t damaged = keep_copy(id, "2025-12-01T00:00:00+00:00");
    // One bit of the ciphertext flipped (|| gives text, so the bytes are cast back).
    local.exec("UPDATE cloud_conflicts SET encrypted_payload = CAST((CASE WHEN substr(encrypted_payload, 1, 1) = "
               "x'00' THEN x'01' ELSE x'00' END || substr(encrypted_payload, 2)) AS BLOB) WHERE id = " +
               std::to_string(damaged));

    const json listed = list();
    ASSERT_TRUE(listed.contains("ok")) << listed;
    // Title and kind are inside the ciphertext, so the damaged copy has null for both. Its id,
    // itemId and createdAt come from plain columns and are still listed.
    const json expected = json::parse(R"([
        {"id": )" + std::to_string(newer) + R"(, "itemId": ")" + id + R"(", "title": "Bank", "kind": "login",
         "createdAt": "2026-02-01T00:00:00+00:00", "readable": true},
        {"id": )" + std::to_string(older) + R"(, "itemId": ")" + id + R"(", "title": "Bank", "kind": "login",
         "createdAt": "2026-01-01T00:00:00+00:00", "readable": true},
        {"id": )" + std::to_string(legacy) + R"(, "itemId": "legacy-item", "title": "Old note", "kind": "secure_note",
         "createdAt": "2026-01-01T00:00:00+00:00", "readable": true},
        {"id": )" + std::to_string(damaged) + R"(, "itemId": ")" + id + R"(", "title": null, "kind": null,
         "createdAt": "2025-12-01T00:00:00+00:00", "readable": false}])");
    // Comparing parsed objects ignores the order of their keys, which is why the raw text is
    // matched as well.
    EXPECT_EQ(listed["ok"], expected);
    // The keys in their declared order.
    EXPECT_TRUE(std::regex_search(local.app.invoke("vault_list_conflicts")->json,
                                  std::regex(R"(^\[\{"id":\d+,"itemId":"[^"]+","title":"Bank","kind":"login",)"
                                             R"("createdAt":"[^"]+","readable":true\},)")));
}

TEST_F(ConflictCommands, RestoresEachCopyAsANewItemBesideTheWinner) {
    // With the 16 characters of " (restored copy)" this title would reach 211, so 11 are cut and 5
    // of the suffix remain.
    const std::string id = local.save_item(std::string(195, 'x'));
    const std::int64_t first = keep_copy(id, "2026-01-01T00:00:00+00:00");
    const std::int64_t second = keep_copy(id, "2026-01-02T00:00:00+00:00");
    const std::int64_t legacy = keep_legacy_copy("legacy-item", "Old note");

    const std::regex lower_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::vector<std::string> restored_ids;
    for (const std::int64_t conflict : {first, second}) {
        const json restored = restore(conflict);
        ASSERT_TRUE(restored.contains("ok")) << restored;
        const json& detail = restored["ok"];
        EXPECT_TRUE(std::regex_match(detail["id"].get<std::string>(), lower_v4)) << detail["id"];
        EXPECT_NE(detail["id"], id);
        // 200 characters: the suffix is cut after " (res".
        EXPECT_EQ(detail["title"], std::string(195, 'x') + " (res");
        EXPECT_EQ(detail["createdAt"], detail["updatedAt"]);
        EXPECT_TRUE(detail["hasPassword"].get<bool>());
        restored_ids.push_back(detail["id"]);
        // Stored as a new item and queued for upload.
        EXPECT_EQ(local.rows("SELECT i.seq, s.dirty, s.server_revision FROM encrypted_vault_items i JOIN "
                             "cloud_item_state s ON s.item_id = i.id WHERE i.id = '" + detail["id"].get<std::string>() +
                             "'"),
                  "1,1,0;");
    }
    // Both copies came from the same item, so an id derived from the item's id would collide here.
    EXPECT_NE(restored_ids[0], restored_ids[1]);
    const json legacy_restored = restore(legacy);
    ASSERT_TRUE(legacy_restored.contains("ok")) << legacy_restored;
    EXPECT_EQ(legacy_restored["ok"]["title"], "Old note (restored copy)");
    EXPECT_EQ(legacy_restored["ok"]["kind"], "secure_note");
    EXPECT_TRUE(legacy_restored["ok"]["hasNotes"].get<bool>());

    // A successful restore removes its copy, so none of the three is left; the 4 items below are
    // the winner and the three restored ones.
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_conflicts"), "0;");
    EXPECT_EQ(local.rows("SELECT count(*) FROM encrypted_vault_items"), "4;");  // the winner is untouched
    EXPECT_EQ(local.call("vault_get_item", {{"id", id}})["ok"]["title"], std::string(195, 'x'));
    // The copy is gone after its first restore, so repeating the command cannot create a second
    // item.
    EXPECT_EQ(restore(first), error_of("NotFound", "The requested item was not found."));
}

TEST_F(ConflictCommands, ADamagedCopyCannotBeRestoredButCanBeDiscarded) {
    const std::string id = local.save_item("Mail");
    const std::int64_t damaged = keep_copy(id, "2026-01-01T00:00:00+00:00");
    // The encrypted bytes stay intact. AES-GCM authenticates the associated data as well, so the
    // changed number alone makes decryption fail.
    local.exec("UPDATE cloud_conflicts SET seq = seq + 1");  // bound to another sequence number: fails to open
    EXPECT_EQ(restore(damaged)["error"]["kind"], "DecryptionFailed");
    // The failed restore neither used up the copy nor left a partly made item.
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_conflicts"), "1;");
    EXPECT_EQ(local.rows("SELECT count(*) FROM encrypted_vault_items"), "1;");
    // Discarding does not need to decrypt the copy, so it works on one that restore refuses.
    EXPECT_EQ(discard(damaged), json({{"ok", nullptr}}));
    EXPECT_EQ(discard(damaged), error_of("NotFound", "The requested item was not found."));
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_conflicts"), "0;");
}

TEST_F(ConflictCommands, EveryCommandNeedsTheVaultUnlockedButRestoreLooksUpItsRowFirst) {
    const std::int64_t known = keep_copy(local.save_item("Mail"), "2026-01-01T00:00:00+00:00");
    lock();
    const json locked = error_of("VaultLocked", "The vault is locked.");
    EXPECT_EQ(list(), locked);
    EXPECT_EQ(discard(known), locked);
    // An id without a row still gives VaultLocked, so discard checks the lock before it looks for
    // the row. Restore gives NotFound for the same id below, which shows the opposite order.
    EXPECT_EQ(discard(known + 100), locked);
    EXPECT_EQ(restore(known), locked);
    EXPECT_EQ(restore(known + 100), error_of("NotFound", "The requested item was not found."));
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_conflicts"), "1;");

    local.exec("DELETE FROM cloud_conflicts");
    EXPECT_EQ(list(), locked);  // also with nothing to list
}

}  // namespace
}  // namespace velmor::testing
