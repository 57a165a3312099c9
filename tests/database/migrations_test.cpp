/*
 * Builds velmor databases in temporary folders at chosen starting points, runs the migrations on
 * them, and checks the outcome through SQL queries, the stored `user_version` and the log. Most
 * tests prepare the file through one connection in an inner block, then open the same path again
 * with `open_and_migrate`, so what is checked has been through the file. Each `LoggedEvents` is
 * created just before the step under test, which is why the expected migration names leave out
 * those from the setup. The last test covers paths that cannot be opened as a database at all.
 */
#include <filesystem>
#include <functional>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/migrations.hpp"
#include "test_support.hpp"

namespace velmor::database {
namespace {

using testing::LoggedEvents;
using testing::query_int;
using testing::query_text;
using testing::query_texts;
using testing::TempDir;
using ::testing::ElementsAre;
using Names = std::vector<std::string>;

bool table_exists(Connection& db, std::string_view name) {
    return query_int(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", name) == 1;
}

bool column_exists(Connection& db, std::string_view table, std::string_view column) {
    return query_int(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column) == 1;
}

TEST(Migrations, UpgradeFromVersionTwoKeepsRowsAndFillsNewColumns) {
    TempDir dir;
    const std::string path = dir.file("velmor.db");
    {
        auto old = open_database(path).value();
        ASSERT_TRUE(run_migrations(old, std::span(MIGRATIONS).first(2)));
        // The vault item is inserted by position, which works only while the table has its six
        // version 2 columns; `seq` comes later. The health row names its columns because `kind`
        // already exists at version 2, and `breached` and `kind` are left to their defaults.
        ASSERT_TRUE(old.execute(
            "INSERT INTO encrypted_vault_items VALUES ('i1', x'01', x'02', 't', 't', NULL);"
            "INSERT INTO password_health (item_id, strength_score, reuse_count, age_days, has_username, has_totp, "
            "checked_at) VALUES ('i1', 3, 0, 10, 1, 0, 't');"));
    }
    LoggedEvents events;
    auto db = open_and_migrate(path).value();
    EXPECT_THAT(events.migrations_applied(), ElementsAre("0003_cloud_sync", "0004_item_seq", "0005_created_folders",
                                                               "0006_vault_safeguards", "0007_hash_cache_identity"));
    EXPECT_EQ(db.user_version().value(), SCHEMA_VERSION);
    EXPECT_EQ(query_int(db, "SELECT seq FROM encrypted_vault_items WHERE id = 'i1'"), 0);  // a legacy item
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM password_health WHERE item_id = 'i1'"), 1);
    // The item was written before change tracking existed.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM cloud_item_state"), 0);
}

TEST(Migrations, ExistingRowOfPasswordHealthGetsKindLogin) {
    TempDir dir;
    auto db = open_database(dir.file("velmor.db")).value();
    ASSERT_TRUE(run_migrations(db, std::span(MIGRATIONS).first(1)));
    // At version 1 `password_health` has eight columns, so eight positional values fit: NULL is
    // `breached` and 't' is `checked_at`. The ninth column, `kind`, is what the next call adds and
    // fills.
    ASSERT_TRUE(db.execute(
        "INSERT INTO encrypted_vault_items VALUES ('i1', x'01', x'02', 't', 't', NULL);"
        "INSERT INTO password_health VALUES ('i1', 3, 0, 10, 1, 0, NULL, 't');"));
    ASSERT_TRUE(run_migrations(db));
    EXPECT_EQ(query_text(db, "SELECT kind FROM password_health WHERE item_id = 'i1'"), "login");
}

// The migration at `failing` position gets a statement that fails after its own
// statements ran; everything it did must vanish and the version stay below it.
struct FailureCase {
    const char* name;
    // Counted from 1, so it equals the version the migration would produce. For 2 the test changes
    // `broken[1]` and expects `user_version` 1 afterwards.
    std::size_t failing;
    // Includes the failing migration itself, because its name is logged although its work is
    // rolled back.
    std::vector<std::string> applied;  // logged "applying migration" names
    // Asked twice: it must be false after the failed run and true after the repeat, which also
    // proves that the predicate can see the objects it looks for.
    std::function<bool(Connection&)> traces_left;

    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class FailingMigration : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingMigration, IsRolledBackWholeAndRetriedNextTime) {
    const FailureCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("velmor.db");
    std::vector<Migration> broken(MIGRATIONS.begin(), MIGRATIONS.end());
    const std::string failing_sql = std::string(broken[c.failing - 1].sql) + "\nINSERT INTO no_such_table VALUES (1);";
    broken[c.failing - 1].sql = failing_sql;

    {
        auto db = open_database(path).value();
        LoggedEvents events;
        const auto result = run_migrations(db, broken);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, error::ErrorKind::Database);
        EXPECT_EQ(events.migrations_applied(), c.applied);
        EXPECT_EQ(events.with_message("database error").size(), 1u);
        // Earlier migrations stay committed when a later one fails: with `failing` at 3, the
        // version remains 2.
        EXPECT_EQ(db.user_version().value(), static_cast<std::int64_t>(c.failing - 1));
        EXPECT_FALSE(c.traces_left(db));
        // The connection is usable and no transaction is left open.
        EXPECT_TRUE(db.execute("BEGIN; COMMIT;"));
    }
    LoggedEvents events;
    auto db = open_and_migrate(path).value();
    EXPECT_EQ(db.user_version().value(), SCHEMA_VERSION);
    // The first name logged on the second opening is the one that failed, so the migrations before
    // it were not run again.
    EXPECT_EQ(events.migrations_applied().front(), MIGRATIONS[c.failing - 1].name);
    EXPECT_TRUE(c.traces_left(db));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingMigration,
    ::testing::Values(
        FailureCase{"second", 2, {"0001_initial", "0002_security_hashes"},
                    [](Connection& db) {
                        return column_exists(db, "file_metadata", "sha256") ||
                               column_exists(db, "password_health", "kind") ||
                               query_int(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_quarantine_status'") > 0;
                    }},
        FailureCase{"third", 3, {"0001_initial", "0002_security_hashes", "0003_cloud_sync"},
                    [](Connection& db) {
                        return table_exists(db, "cloud_meta") || table_exists(db, "cloud_item_state") ||
                               table_exists(db, "cloud_conflicts") ||
                               query_int(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'") > 0;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Migrations, CurrentOrLaterVersionIsLeftUntouched) {
    // With the seven migrations listed in these tests, the versions tried are 7, 8 and 12.
    for (const std::int64_t version : {SCHEMA_VERSION, SCHEMA_VERSION + 1, SCHEMA_VERSION + 5}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const std::string path = dir.file("velmor.db");
        {
            auto later = open_database(path).value();
            ASSERT_TRUE(later.execute("CREATE TABLE from_a_later_build (x); PRAGMA user_version=" +
                                      std::to_string(version) + ";"));
        }
        LoggedEvents events;
        auto db = open_and_migrate(path);
        ASSERT_TRUE(db);
        EXPECT_TRUE(events.lines.empty());
        EXPECT_EQ(db->user_version().value(), version);
        // Reads every name in `sqlite_master`, indexes and triggers included, so a single object
        // created by a migration would break the match.
        EXPECT_EQ(query_texts(*db, "SELECT name FROM sqlite_master"), Names{"from_a_later_build"});
    }
}

TEST(OpenDatabase, UnusableFileIsADatabaseErrorLoggedOnce) {
    TempDir dir;
    const std::string text_file = dir.file("notes.db");
    // The unnamed stream is destroyed at the end of the statement, so the text is written and the
    // file closed before SQLite opens it.
    std::ofstream(text_file) << "These are notes, not a database. They are long enough to hold a header.\n";
    const std::string folder = dir.file("folder.db");
    std::filesystem::create_directory(folder);
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        {"not_a_database", text_file},
        {"missing_parent_folder", dir.file("absent/velmor.db")},
        {"a_folder", folder},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoggedEvents events;
        const auto db = open_and_migrate(row.path);
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().kind, error::ErrorKind::Database);
        // A fatal assertion, since the next two lines index `lines[0]`.
        ASSERT_EQ(events.lines.size(), 1u);
        EXPECT_EQ(events.lines[0]["fields"]["message"], "database error");
        EXPECT_EQ(events.lines[0]["target"], "velmor_one_lib::error");
    }
    // SQLite creates a missing file but not its folder, and this shows that opening did not create
    // the folder either.
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

}  // namespace
}  // namespace velmor::database
