// The sync bookkeeping: the meta keys and their strict number parse, the dirty
// flag's one accepted text, the marking of every live item, the report's key
// order, and the guard under which server data is written.
#include <string>

#include <gtest/gtest.h>

#include "cloud/sync_state.hpp"
#include "database/connection.hpp"
#include "support/test_state.hpp"
#include "sync_db.hpp"

namespace velmor::testing {
namespace {

using cloud::parse_meta_number;

// The whole text must be the number: one optional sign, then digits to the end. Blanks, letters, a
// second sign or a lone sign give nullopt. Overflow gives nullopt too, not the nearest limit:
// 9223372036854775807 is INT64_MAX and parses, while 9223372036854775808 is one more and does not.
TEST(SyncState, MetaNumbersParseStrictly) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"5", 5},
        {"+5", 5},
        {"-12", -12},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"1e3", std::nullopt},
        {"\xd9\xa5", std::nullopt},  // an Arabic-Indic digit five
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Both sides are optionals, so a refused text and a parsed 0 stay distinct.
        EXPECT_EQ(parse_meta_number(text), expected);
    }
}

// The comparison is with the exact text and not with a number or a truth value, so "01", "true"
// and "1 " are as little dirty as an absent key.
TEST(SyncState, OnlyTheTextOneMarksTheEnvelopeDirty) {
    EXPECT_TRUE(cloud::is_envelope_dirty("1"));
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{"0"}, std::optional<std::string>{"1 "},
          std::optional<std::string>{"01"}, std::optional<std::string>{"true"}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(value.value_or("(absent)"));
        EXPECT_FALSE(cloud::is_envelope_dirty(value));
    }
}

// The dumped text is compared, not two JSON objects, because equality of plain JSON objects would
// not notice a changed key order. Fields left unset must still be written with their defaults: 0
// for the counts and an empty finishedAt.
TEST(SyncState, ReportWritesItsKeysInOrder) {
    cloud::SyncReport report;
    report.action = "synced";
    report.uploaded = 2;
    report.conflicts = 1;
    report.revision = -1;
    EXPECT_EQ(cloud::sync_report_json(report).dump(),
              R"({"action":"synced","uploaded":2,"deletedRemote":0,"downloaded":0,"deletedLocal":0,)"
              R"("conflicts":1,"rollbacksRejected":0,"revision":-1,"finishedAt":""})");
}

// Gives each test an application state with a database of its own. The helpers exec() and rows()
// take db().mutex themselves, so the tests call them outside the blocks that hold it.
class SyncDatabase : public ::testing::Test {
protected:
    TestApp app;
    database::Db& db() { return *app.state->db; }
    void exec(const std::string& sql) { sql_exec(db(), sql); }
    std::string rows(const std::string& sql) { return sql_rows(db(), sql); }
};

TEST_F(SyncDatabase, MetaKeysAreReadAndReplaced) {
    // A missing key is a success that holds nullopt; value() here unwraps the result, not the
    // optional inside it.
    EXPECT_EQ(cloud::get_cloud_meta(db(), "last_revision").value(), std::nullopt);
    ASSERT_TRUE(cloud::set_cloud_meta(db(), "last_revision", "4"));
    // The second write to the same key must replace the first, so the read below gives "-1" and
    // not "4".
    ASSERT_TRUE(cloud::set_cloud_meta(db(), "last_revision", "-1"));
    EXPECT_EQ(cloud::get_cloud_meta(db(), "last_revision").value(), "-1");
}

TEST_F(SyncDatabase, MarkingQueuesEveryLiveItemOnly) {
    // Inserting an item already creates its cloud_item_state row, which the next statement relies
    // on when it updates the row of 'a'. Item 'c' has deleted_at set and so is not live.
    exec("INSERT INTO encrypted_vault_items (id, nonce, encrypted_payload, created_at, updated_at, deleted_at) VALUES "
         "('a', x'01', x'02', 't', 't', NULL), ('b', x'01', x'02', 't', 't', NULL), ('c', x'01', x'02', 't', 't', 'd')");
    exec("UPDATE cloud_item_state SET dirty = 0, server_revision = 3, local_version = 5 WHERE item_id = 'a'");
    // Without a state row, 'b' shows that marking inserts what is missing, and 'c' shows that it
    // adds nothing for a deleted item.
    exec("DELETE FROM cloud_item_state WHERE item_id IN ('b', 'c')");
    {
        // The function is given the bare connection, so the caller holds the mutex. The block ends
        // before rows() locks it again.
        const std::lock_guard lock(db().mutex);
        ASSERT_TRUE(cloud::mark_all_vault_items_dirty(db().connection));
    }
    // An existing row keeps its revision and version; a new one takes the defaults.
    EXPECT_EQ(rows("SELECT item_id, server_revision, dirty, deleted, local_version FROM cloud_item_state "
                   "ORDER BY item_id"),
              "a,3,1,0,5;b,0,1,0,1;");
}

// Runs the same remote write twice, first failing and then succeeding, and checks after each that
// nothing was marked as a local change. The local updates at the end show that tracking works
// again.
TEST_F(SyncDatabase, RemoteWritesAreSilentAndTheGuardNeverStays) {
    exec("INSERT INTO vault_metadata VALUES (1, 1, 'argon2id', 1, 1, 1, x'00', x'00', x'00', 't', 't')");
    // Starting from '0' makes a wrongly tracked envelope write visible, since it would turn the
    // value into '1'.
    exec("INSERT INTO cloud_meta VALUES ('envelope_dirty', '0')");
    // Writes one item and the envelope inside a single apply_remote_change, holding the mutex for
    // the whole call. The flag makes the callback fail only after both writes are done, so there
    // is something to roll back.
    const auto write_remote = [&](bool fail_after_writing) {
        const std::lock_guard lock(db().mutex);
        return cloud::apply_remote_change(db().connection, [&]() -> error::Result<void> {
            auto item = db().connection.run(
                "INSERT INTO encrypted_vault_items (id, nonce, encrypted_payload, created_at, updated_at) "
                "VALUES ('r', x'01', x'02', 't', 't')");
            auto envelope = db().connection.run("UPDATE vault_metadata SET updated_at = 'remote'");
            // A failing statement reports Internal, so it can't pass for the Database error the
            // first run expects.
            if (!item || !envelope) return error::fail(error::make_error(error::ErrorKind::Internal));
            if (fail_after_writing) return error::fail(error::make_error(error::ErrorKind::Database, "refused"));
            return {};
        });
    };
    const auto failed = write_remote(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, error::ErrorKind::Database);
    EXPECT_EQ(rows("SELECT count(*) FROM encrypted_vault_items"), "0;");  // rolled back whole
    // The whole table is read instead of one key, so a row left behind by the call would show up
    // here.
    EXPECT_EQ(rows("SELECT key, value FROM cloud_meta"), "envelope_dirty,0;");

    ASSERT_TRUE(write_remote(false));
    EXPECT_EQ(rows("SELECT id FROM encrypted_vault_items"), "r;");
    // The new item has no state row, though a plain insert would have made one.
    EXPECT_EQ(rows("SELECT count(*) FROM cloud_item_state"), "0;");
    EXPECT_EQ(rows("SELECT key, value FROM cloud_meta"), "envelope_dirty,0;");

    // A local change afterwards is tracked as usual.
    exec("UPDATE encrypted_vault_items SET updated_at = 'local'");
    exec("UPDATE vault_metadata SET updated_at = 'local'");
    // The local update creates the missing row for 'r' with dirty 1 and local_version 1.
    EXPECT_EQ(rows("SELECT item_id, dirty, local_version FROM cloud_item_state"), "r,1,1;");
    EXPECT_EQ(rows("SELECT value FROM cloud_meta WHERE key = 'envelope_dirty'"), "1;");
}

}  // namespace
}  // namespace velmor::testing
