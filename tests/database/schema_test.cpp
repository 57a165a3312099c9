// The schema is a file format: these tables are written from the format's
// description, column by column, and compared with what SQLite reports.
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/migrations.hpp"
#include "test_support.hpp"

namespace velmor::database {
namespace {

using testing::LoggedEvents;
using testing::query_int;
using testing::query_text;
using testing::query_texts;
using testing::TempDir;
using ::testing::ElementsAreArray;

// One line per column, in column order: "name TYPE[ NOT NULL][ DEFAULT x][ PK]".
const std::map<std::string, std::vector<std::string>> kExpectedTables = {
    {"settings", {"key TEXT NOT NULL PK", "value_json TEXT NOT NULL", "updated_at TEXT NOT NULL"}},
    {"scan_history",
     {"id TEXT NOT NULL PK", "kind TEXT NOT NULL", "roots_json TEXT NOT NULL", "status TEXT NOT NULL",
      "started_at TEXT NOT NULL", "finished_at TEXT", "files_scanned INTEGER NOT NULL DEFAULT 0",
      "bytes_scanned INTEGER NOT NULL DEFAULT 0", "errors INTEGER NOT NULL DEFAULT 0", "summary_json TEXT"}},
    {"scan_results",
     {"id INTEGER PK", "scan_id TEXT NOT NULL", "rule_id TEXT NOT NULL", "name TEXT NOT NULL", "path TEXT NOT NULL",
      "size_bytes INTEGER NOT NULL", "item_count INTEGER NOT NULL DEFAULT 1", "reason TEXT NOT NULL",
      "risk TEXT NOT NULL", "confidence REAL NOT NULL", "action TEXT NOT NULL", "category TEXT NOT NULL"}},
    {"file_metadata",
     {"path TEXT NOT NULL PK", "size_bytes INTEGER NOT NULL", "modified_at INTEGER NOT NULL", "inode INTEGER NOT NULL",
      "blake3 TEXT", "partial_hash TEXT", "phash TEXT", "updated_at TEXT NOT NULL", "sha256 TEXT", "device INTEGER",
      "changed_ns INTEGER"}},
    {"duplicate_groups",
     {"id TEXT NOT NULL PK", "scan_id TEXT NOT NULL", "kind TEXT NOT NULL", "hash TEXT NOT NULL",
      "size_bytes INTEGER NOT NULL", "files_json TEXT NOT NULL", "recommended TEXT NOT NULL"}},
    {"cleanup_operations",
     {"id TEXT NOT NULL PK", "source TEXT NOT NULL", "kind TEXT NOT NULL", "status TEXT NOT NULL",
      "created_at TEXT NOT NULL", "undone_at TEXT", "total_bytes INTEGER NOT NULL", "item_count INTEGER NOT NULL",
      "reversible INTEGER NOT NULL", "summary TEXT NOT NULL"}},
    {"cleanup_items",
     {"id INTEGER PK", "operation_id TEXT NOT NULL", "original_path TEXT NOT NULL", "current_path TEXT",
      "size_bytes INTEGER NOT NULL", "status TEXT NOT NULL", "error_kind TEXT"}},
    {"cleanup_created_folders",
     {"operation_id TEXT NOT NULL PK", "path TEXT NOT NULL PK", "position INTEGER NOT NULL"}},
    {"exclusions",
     {"id TEXT NOT NULL PK", "kind TEXT NOT NULL", "value TEXT NOT NULL", "note TEXT", "created_at TEXT NOT NULL"}},
    {"applications",
     {"bundle_id TEXT NOT NULL", "path TEXT NOT NULL PK", "name TEXT NOT NULL", "version TEXT",
      "size_bytes INTEGER NOT NULL", "last_opened TEXT", "protected INTEGER NOT NULL DEFAULT 0",
      "ignored INTEGER NOT NULL DEFAULT 0", "updated_at TEXT NOT NULL"}},
    {"security_events",
     {"id TEXT NOT NULL PK", "kind TEXT NOT NULL", "severity TEXT NOT NULL", "title TEXT NOT NULL", "detail TEXT",
      "path TEXT", "created_at TEXT NOT NULL"}},
    {"quarantine_items",
     {"id TEXT NOT NULL PK", "original_path TEXT NOT NULL", "stored_path TEXT NOT NULL", "sha256 TEXT NOT NULL",
      "size_bytes INTEGER NOT NULL", "original_mode INTEGER NOT NULL", "detection_name TEXT NOT NULL",
      "detection_reason TEXT NOT NULL", "engine TEXT NOT NULL", "severity TEXT NOT NULL", "status TEXT NOT NULL",
      "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"}},
    {"threat_definitions",
     {"id INTEGER PK", "kind TEXT NOT NULL", "value TEXT NOT NULL", "name TEXT NOT NULL", "severity TEXT NOT NULL",
      "source_version TEXT NOT NULL"}},
    {"threat_definition_bundles",
     {"version TEXT NOT NULL PK", "published_at TEXT NOT NULL", "installed_at TEXT NOT NULL",
      "signature_key_id TEXT NOT NULL", "entry_count INTEGER NOT NULL"}},
    {"vault_metadata",
     {"id INTEGER PK", "version INTEGER NOT NULL", "kdf TEXT NOT NULL", "kdf_memory_kib INTEGER NOT NULL",
      "kdf_iterations INTEGER NOT NULL", "kdf_parallelism INTEGER NOT NULL", "salt BLOB NOT NULL",
      "wrapped_key_nonce BLOB NOT NULL", "wrapped_key BLOB NOT NULL", "created_at TEXT NOT NULL",
      "updated_at TEXT NOT NULL"}},
    {"encrypted_vault_items",
     {"id TEXT NOT NULL PK", "nonce BLOB NOT NULL", "encrypted_payload BLOB NOT NULL", "created_at TEXT NOT NULL",
      "updated_at TEXT NOT NULL", "deleted_at TEXT", "seq INTEGER NOT NULL DEFAULT 0"}},
    {"password_health",
     {"item_id TEXT NOT NULL PK", "strength_score INTEGER NOT NULL", "reuse_count INTEGER NOT NULL",
      "age_days INTEGER NOT NULL", "has_username INTEGER NOT NULL", "has_totp INTEGER NOT NULL", "breached INTEGER",
      "checked_at TEXT NOT NULL", "kind TEXT NOT NULL DEFAULT 'login'"}},
    {"ai_history",
     {"id TEXT NOT NULL PK", "kind TEXT NOT NULL", "prompt TEXT NOT NULL", "response_json TEXT",
      "status TEXT NOT NULL", "error_kind TEXT", "created_at TEXT NOT NULL"}},
    {"privacy_events",
     {"id TEXT NOT NULL PK", "kind TEXT NOT NULL", "destination TEXT NOT NULL", "fields_json TEXT NOT NULL",
      "byte_count INTEGER NOT NULL", "purpose TEXT NOT NULL", "created_at TEXT NOT NULL"}},
    {"cloud_meta", {"key TEXT NOT NULL PK", "value TEXT NOT NULL"}},
    {"cloud_item_state",
     {"item_id TEXT NOT NULL PK", "server_revision INTEGER NOT NULL DEFAULT 0", "dirty INTEGER NOT NULL DEFAULT 1",
      "deleted INTEGER NOT NULL DEFAULT 0", "local_version INTEGER NOT NULL DEFAULT 1",
      "max_seq INTEGER NOT NULL DEFAULT 0"}},
    {"cloud_conflicts",
     {"id INTEGER PK", "item_id TEXT NOT NULL", "nonce BLOB NOT NULL", "encrypted_payload BLOB NOT NULL",
      "created_at TEXT NOT NULL", "seq INTEGER NOT NULL DEFAULT 0"}},
    {"vault_unlock_throttle",
     {"id INTEGER PK", "failed_attempts INTEGER NOT NULL", "last_failure_unix_ms INTEGER NOT NULL",
      "last_failure_uptime_ns INTEGER NOT NULL", "boot_id TEXT NOT NULL"}},
    {"vault_wrap_salts", {"salt BLOB NOT NULL PK", "first_held_at TEXT NOT NULL"}},
    {"vault_superseded_items",
     {"id INTEGER PK", "item_id TEXT NOT NULL", "nonce BLOB NOT NULL", "encrypted_payload BLOB NOT NULL",
      "seq INTEGER NOT NULL", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "reason TEXT NOT NULL",
      "superseded_at TEXT NOT NULL", "verified_at TEXT"}},
    {"cloud_pending_uploads",
     {"item_id TEXT NOT NULL PK", "local_version INTEGER NOT NULL", "deleted INTEGER NOT NULL",
      "seq INTEGER NOT NULL", "content_hash TEXT"}},
};

// Explicit indexes and UNIQUE constraints: "name ON table(columns)"; a UNIQUE
// constraint's automatic index is written "UNIQUE table(columns)".
const std::set<std::string> kExpectedIndexes = {
    "idx_scan_history_kind ON scan_history(kind, started_at DESC)",
    "idx_scan_results_scan ON scan_results(scan_id)",
    "idx_cleanup_items_op ON cleanup_items(operation_id)",
    "idx_security_events_created ON security_events(created_at DESC)",
    "idx_privacy_events_created ON privacy_events(created_at DESC)",
    "idx_quarantine_status ON quarantine_items(status, created_at DESC)",
    "UNIQUE exclusions(kind, value)",
    "UNIQUE threat_definitions(kind, value)",
    "idx_vault_superseded_items_item ON vault_superseded_items(item_id)",
};

// "table.column -> table(column) ON DELETE action"
const std::set<std::string> kExpectedForeignKeys = {
    "scan_results.scan_id -> scan_history(id) ON DELETE CASCADE",
    "duplicate_groups.scan_id -> scan_history(id) ON DELETE CASCADE",
    "cleanup_items.operation_id -> cleanup_operations(id) ON DELETE CASCADE",
    "cleanup_created_folders.operation_id -> cleanup_operations(id) ON DELETE CASCADE",
    "password_health.item_id -> encrypted_vault_items(id) ON DELETE CASCADE",
};

// `vault_metadata` and `vault_unlock_throttle` also have an "id INTEGER PK" column but do not
// belong here. The column lines cannot show the difference, so it is kept in a set of its own.
// With AUTOINCREMENT, SQLite does not hand out the id of a deleted row again.
const std::set<std::string> kExpectedAutoincrement = {"scan_results", "cleanup_items", "threat_definitions",
                                                      "cloud_conflicts", "vault_superseded_items"};

// Only the name and the table of a trigger are compared. What the item triggers and
// `vault_metadata_changed` do when they fire is tested through `SchemaBehaviour` below.
const std::set<std::string> kExpectedTriggers = {
    "vault_item_inserted ON encrypted_vault_items",
    "vault_item_updated ON encrypted_vault_items",
    "vault_item_deleted ON encrypted_vault_items",
    "vault_metadata_changed ON vault_metadata",
    "vault_wrap_salt_created ON vault_metadata",
    "vault_wrap_salt_replaced ON vault_metadata",
};

std::vector<std::string> describe_columns(Connection& db, const std::string& table) {
    return query_all(
               db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid",
               [](Statement& row) -> Result<std::string> {
                   std::string line = row.column_text(0).value() + " " + row.column_text(1).value();
                   // SQLite does not report an INTEGER primary key as NOT NULL unless it was
                   // declared so, which is why the expected text is "id INTEGER PK" but "key TEXT
                   // NOT NULL PK".
                   if (row.column_int64(2).value() != 0) line += " NOT NULL";
                   // The default is the text of the SQL expression, quotes included: `kind` gives
                   // "DEFAULT 'login'" and a counter gives "DEFAULT 0". It is NULL when the column
                   // has no DEFAULT clause, and then nothing is added.
                   if (auto fallback = row.column_optional_text(3).value()) line += " DEFAULT " + *fallback;
                   // `pk` is the column's position in the primary key, counted from 1, and 0
                   // outside it. In `cleanup_created_folders` the values are 1 and 2, so both
                   // columns get the same " PK" mark.
                   if (row.column_int64(4).value() != 0) line += " PK";
                   return line;
               },
               table)
        .value();
}

// Works in two steps: first the table's indexes with their origin, then the columns of each.
// Origin 'c' is a CREATE INDEX, 'u' a UNIQUE constraint and 'pk' a primary key; the last is left
// out because the column lines already show it.
std::set<std::string> describe_indexes(Connection& db, const std::string& table) {
    std::set<std::string> found;
    const auto indexes = query_all(
                             db, "SELECT name, origin FROM pragma_index_list(?1) WHERE origin != 'pk'",
                             [](Statement& row) -> Result<std::pair<std::string, std::string>> {
                                 return std::pair(row.column_text(0).value(), row.column_text(1).value());
                             },
                             table)
                             .value();
    for (const auto& [name, origin] : indexes) {
        const auto columns = query_all(
                                 db, "SELECT name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno",
                                 [](Statement& row) -> Result<std::string> {
                                     return row.column_text(0).value() + (row.column_int64(1).value() ? " DESC" : "");
                                 },
                                 name)
                                 .value();
        std::string joined;
        // The separator is added only once something has been written: "kind" and "started_at
        // DESC" become "kind, started_at DESC".
        for (const auto& column : columns) joined += (joined.empty() ? "" : ", ") + column;
        // SQLite names the index of a UNIQUE constraint itself, so that name is replaced by the
        // table and columns, as in "UNIQUE exclusions(kind, value)". An explicit index keeps its
        // name, since the name is part of the schema.
        found.insert(origin == "u" ? "UNIQUE " + table + "(" + joined + ")" : name + " ON " + table + "(" + joined + ")");
    }
    return found;
}

std::set<std::string> describe_foreign_keys(Connection& db, const std::string& table) {
    const auto keys = query_all(
        db, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)",
        [&table](Statement& row) -> Result<std::string> {
            return table + "." + row.column_text(0).value() + " -> " + row.column_text(1).value() + "(" +
                   row.column_text(2).value() + ") ON DELETE " + row.column_text(3).value();
        },
        table);
    return {keys.value().begin(), keys.value().end()};
}

// Every schema object of a database, in the same written form as the tables above.
struct Schema {
    // Columns are kept in a vector because their order counts: an INSERT without a column list, as
    // used in several tests here, assigns values by position.
    std::map<std::string, std::vector<std::string>> tables;
    // These have no meaningful order, so sets let them be compared whatever order SQLite lists
    // them in.
    std::set<std::string> indexes, foreign_keys, autoincrement, triggers;
};

// Gathers the tables first and then asks for the columns, indexes and foreign keys of each one.
// AUTOINCREMENT and the triggers are read from `sqlite_master` for the whole database at once.
Schema read_schema(Connection& db) {
    Schema schema;
    // Leaves out SQLite's own tables, such as `sqlite_sequence`, which appears as soon as a table
    // uses AUTOINCREMENT and is not part of the format.
    const auto tables = query_texts(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    for (const auto& table : tables) {
        schema.tables[table] = describe_columns(db, table);
        // Each description contains its table's name, so entries of different tables cannot
        // coincide and `merge` loses none.
        schema.indexes.merge(describe_indexes(db, table));
        schema.foreign_keys.merge(describe_foreign_keys(db, table));
    }
    const auto autoincrement =
        query_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%AUTOINCREMENT%'");
    schema.autoincrement = {autoincrement.begin(), autoincrement.end()};
    const auto triggers = query_texts(db, "SELECT name || ' ON ' || tbl_name FROM sqlite_master WHERE type = 'trigger'");
    schema.triggers = {triggers.begin(), triggers.end()};
    return schema;
}

// A database that had `start` migrations applied by an earlier build, then
// opened by this one; 0 is a new file.
class MigratedSchema : public ::testing::TestWithParam<int> {};

// The result must be the same whichever version the file started from. This guards against a
// migration that only works on a fresh file, or one whose result depends on how many ran in the
// same opening.
TEST_P(MigratedSchema, MatchesTheFormatAndRunsOnlyTheMissingMigrations) {
    const auto start = static_cast<std::size_t>(GetParam());
    TempDir dir;
    const std::string path = dir.file("velmor.db");
    {
        // The inner block ends this connection before `open_and_migrate` opens the path, so the
        // second step starts from what the file holds.
        auto earlier = open_database(path).value();
        ASSERT_TRUE(run_migrations(earlier, std::span(MIGRATIONS).first(start)));
        // The version equals the number of migrations applied. The rest of the test relies on this
        // when it uses `start` as an index into the list of names.
        ASSERT_EQ(earlier.user_version().value(), static_cast<std::int64_t>(start));
    }
    LoggedEvents events;
    auto db = open_and_migrate(path).value();
    EXPECT_EQ(db.user_version().value(), SCHEMA_VERSION);

    const std::vector<std::string> all = {"0001_initial", "0002_security_hashes", "0003_cloud_sync", "0004_item_seq",
                                          "0005_created_folders", "0006_vault_safeguards", "0007_hash_cache_identity"};
    // The names from index `start` on are expected, in order. Starting at 4, these are the three
    // from "0005_created_folders" to "0007_hash_cache_identity"; starting at 0, all seven.
    EXPECT_THAT(events.migrations_applied(), ElementsAreArray(all.begin() + static_cast<std::ptrdiff_t>(start), all.end()));

    const Schema schema = read_schema(db);
    // The loop below walks only the expected tables and would not notice an additional one.
    // Comparing the two sets of names finds both missing and surplus tables and shows them in one
    // message.
    std::set<std::string> expected_names, found_names;
    for (const auto& entry : kExpectedTables) expected_names.insert(entry.first);
    for (const auto& entry : schema.tables) found_names.insert(entry.first);
    EXPECT_EQ(found_names, expected_names);
    for (const auto& [table, columns] : kExpectedTables) {
        SCOPED_TRACE(table);
        // Stops the test before `at` is called with a missing key, which would throw.
        ASSERT_TRUE(schema.tables.contains(table));
        EXPECT_THAT(schema.tables.at(table), ElementsAreArray(columns));
    }
    EXPECT_EQ(schema.indexes, kExpectedIndexes);
    EXPECT_EQ(schema.foreign_keys, kExpectedForeignKeys);
    EXPECT_EQ(schema.autoincrement, kExpectedAutoincrement);
    EXPECT_EQ(schema.triggers, kExpectedTriggers);
}

// Starting at 0 runs every migration and starting at 6 only the last. The parameter becomes the
// end of the test's name, from v0 to v6.
INSTANTIATE_TEST_SUITE_P(FromVersion, MigratedSchema, ::testing::Values(0, 1, 2, 3, 4, 6),
                         [](const auto& info) { return std::string("v").append(std::to_string(info.param)); });

// Apart from the WAL mode, which is stored in the file, these settings belong to a connection and
// not to the database. They must therefore be read from the connection that `open_and_migrate`
// returned; another one would show its own values.
TEST(ConnectionSettings, PragmaBatchIsInEffect) {
    TempDir dir;
    auto db = open_and_migrate(dir.file("velmor.db")).value();
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    // SQLite leaves foreign keys unenforced unless a connection turns them on. The cascade and
    // unknown-scan tests below depend on this setting.
    EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_int(db, "PRAGMA synchronous"), 1);  // NORMAL
    // With 1, SQLite overwrites deleted content with zeros, so removed rows do not linger in free
    // parts of the file.
    EXPECT_EQ(query_int(db, "PRAGMA secure_delete"), 1);
    // In milliseconds: a statement that meets a lock held by another connection retries for up to
    // five seconds before it fails as busy.
    EXPECT_EQ(query_int(db, "PRAGMA busy_timeout"), 5000);
}

// Gives each test a new, fully migrated database in a folder of its own, so rows from one test
// cannot affect another. The tests work with plain SQL, which exercises the constraints and
// triggers of the schema itself.
class SchemaBehaviour : public ::testing::Test {
protected:
    void SetUp() override { db_.emplace(open_and_migrate(dir_.file("velmor.db")).value()); }
    // Valid only after `SetUp` has filled `db_`; dereferencing the empty optional before that is
    // undefined.
    Connection& db() { return *db_; }
    // The fatal assertion leaves only this helper and the calling test goes on. The SQL is added
    // to the message so that the failed step can be recognised among many.
    void exec(std::string_view sql) { ASSERT_TRUE(db().execute(sql)) << sql; }
    std::int64_t count(std::string_view table_query) { return query_int(db(), table_query); }

    // Must stay declared before `db_`. Members are destroyed in reverse order, so the connection
    // goes first and the folder after it.
    TempDir dir_;
    std::optional<Connection> db_;
};

// Every parent table gets two rows with children, and only the first parent is deleted. The
// remaining "s2" and "o2" rows show that the cascade removes the children of that parent and no
// others.
TEST_F(SchemaBehaviour, DeletingAParentCascadesToItsRows) {
    exec("INSERT INTO scan_history (id, kind, roots_json, status, started_at) VALUES "
         "('s1', 'smart_clean', '[]', 'completed', 't'), ('s2', 'duplicates', '[]', 'completed', 't')");
    exec("INSERT INTO scan_results (scan_id, rule_id, name, path, size_bytes, reason, risk, confidence, action, "
         "category) VALUES ('s1', 'r', 'n', '/a', 1, 'x', 'safe', 1.0, 'review', 'c'), "
         "('s2', 'r', 'n', '/b', 1, 'x', 'safe', 1.0, 'review', 'c')");
    exec("INSERT INTO duplicate_groups VALUES ('g1', 's1', 'exact', 'h', 1, '[]', '/a'), "
         "('g2', 's2', 'exact', 'h', 1, '[]', '/b')");
    exec("INSERT INTO cleanup_operations VALUES ('o1', 'duplicates', 'trash', 'completed', 't', NULL, 1, 1, 1, 's'), "
         "('o2', 'duplicates', 'trash', 'completed', 't', NULL, 1, 1, 1, 's')");
    exec("INSERT INTO cleanup_items (operation_id, original_path, size_bytes, status) VALUES "
         "('o1', '/a', 1, 'done'), ('o2', '/b', 1, 'done')");

    exec("DELETE FROM scan_history WHERE id = 's1'");
    exec("DELETE FROM cleanup_operations WHERE id = 'o1'");

    EXPECT_EQ(query_texts(db(), "SELECT scan_id FROM scan_results"), std::vector<std::string>{"s2"});
    EXPECT_EQ(query_texts(db(), "SELECT scan_id FROM duplicate_groups"), std::vector<std::string>{"s2"});
    EXPECT_EQ(query_texts(db(), "SELECT operation_id FROM cleanup_items"), std::vector<std::string>{"o2"});
}

// Each statement in the table breaks exactly one rule, and the extended result code tells which
// constraint refused it. The three inserts ahead of the table supply the rows that the duplicates
// collide with and must succeed themselves.
TEST_F(SchemaBehaviour, ConstraintsRefuseBadRows) {
    exec("INSERT INTO exclusions VALUES ('e1', 'path', '/a', NULL, 't')");
    exec("INSERT INTO threat_definitions (kind, value, name, severity, source_version) "
         "VALUES ('sha256', 'ab', 'n', 'high', '1')");
    exec("INSERT INTO vault_metadata VALUES (1, 1, 'argon2id', 1, 1, 1, x'00', x'00', x'00', 't', 't')");
    struct Row {
        const char* name;
        const char* sql;
        int code;
    };
    // The rows avoid tripping a different constraint first. "e2" is a new id, so only UNIQUE(kind,
    // value) can refuse it, and the second metadata row has id 2, so the primary key accepts it
    // and the CHECK is what fails.
    const Row rows[] = {
        {"exclusion_twice", "INSERT INTO exclusions VALUES ('e2', 'path', '/a', 'other note', 't')",
         SQLITE_CONSTRAINT_UNIQUE},
        {"definition_twice",
         "INSERT INTO threat_definitions (kind, value, name, severity, source_version) "
         "VALUES ('sha256', 'ab', 'other', 'low', '2')",
         SQLITE_CONSTRAINT_UNIQUE},
        {"second_vault_metadata",
         "INSERT INTO vault_metadata VALUES (2, 1, 'argon2id', 1, 1, 1, x'00', x'00', x'00', 't', 't')",
         SQLITE_CONSTRAINT_CHECK},
        {"result_of_unknown_scan",
         "INSERT INTO scan_results (scan_id, rule_id, name, path, size_bytes, reason, risk, confidence, action, "
         "category) VALUES ('nope', 'r', 'n', '/a', 1, 'x', 'safe', 1.0, 'review', 'c')",
         SQLITE_CONSTRAINT_FOREIGNKEY},
        {"missing_not_null", "INSERT INTO settings (key, updated_at) VALUES ('app', 't')", SQLITE_CONSTRAINT_NOTNULL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew for each row, so the count of one below belongs to this statement alone.
        LoggedEvents events;
        const auto result = db().run(row.sql);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, error::ErrorKind::Database);
        // SQLite keeps this code only until a later call on the same connection changes it, so it
        // is read before any other statement runs.
        EXPECT_EQ(sqlite3_extended_errcode(db().raw()), row.code);
        EXPECT_EQ(events.with_message("database error").size(), 1u);
    }
    // The same value under another kind is a different exclusion.
    exec("INSERT INTO exclusions VALUES ('e3', 'extension', '/a', NULL, 't')");
}

// Reads (dirty, deleted, local_version) of an item's sync state; nullopt when it has none.
std::optional<std::vector<std::int64_t>> sync_state(Connection& db, std::string_view item) {
    // An absent row and a row of zeros are different answers: nullopt means that the item was
    // never tracked, while a deleted item still has a row with `deleted` set to 1.
    return query_optional(
               db, "SELECT dirty, deleted, local_version FROM cloud_item_state WHERE item_id = ?1",
               [](Statement& row) -> Result<std::vector<std::int64_t>> {
                   return std::vector{row.column_int64(0).value(), row.column_int64(1).value(),
                                      row.column_int64(2).value()};
               },
               item)
        .value();
}

using State = std::vector<std::int64_t>;

// Follows one item through insert, update, delete and a second insert. `local_version` counts
// every tracked change and goes 1, 2, 3, 4 without starting over, while `dirty` returns to 1 each
// time.
TEST_F(SchemaBehaviour, VaultItemChangesAreTrackedForSync) {
    exec("INSERT INTO encrypted_vault_items (id, nonce, encrypted_payload, created_at, updated_at) "
         "VALUES ('i1', x'01', x'02', 't', 't')");
    EXPECT_EQ(sync_state(db(), "i1"), (State{1, 0, 1}));
    // Adding the two columns checks both with one query; a new item has neither a server revision
    // nor an accepted sequence number.
    EXPECT_EQ(query_int(db(), "SELECT server_revision + max_seq FROM cloud_item_state WHERE item_id = 'i1'"), 0);

    // Writes to the sync table itself, which has no trigger, so `local_version` stays at 1 and the
    // next change brings it to 2.
    exec("UPDATE cloud_item_state SET dirty = 0");  // as after an upload
    // Changing nothing but the timestamp is enough: the update trigger marks the item dirty again
    // without a new payload.
    exec("UPDATE encrypted_vault_items SET updated_at = 'u' WHERE id = 'i1'");
    EXPECT_EQ(sync_state(db(), "i1"), (State{1, 0, 2}));

    exec("INSERT INTO password_health (item_id, strength_score, reuse_count, age_days, has_username, has_totp, "
         "checked_at) VALUES ('i1', 4, 0, 1, 1, 0, 't')");
    // One delete has two effects. The foreign key removes the item's `password_health` row, while
    // `cloud_item_state` has no foreign key to the item, so its row survives and the trigger turns
    // it into a tombstone.
    exec("DELETE FROM encrypted_vault_items WHERE id = 'i1'");
    EXPECT_EQ(count("SELECT count(*) FROM password_health"), 0);
    EXPECT_EQ(sync_state(db(), "i1"), (State{1, 1, 3}));

    // Inserting it again revives the tombstone, which keeps the highest sequence
    // number the server accepted: an older ciphertext still cannot come back.
    exec("UPDATE cloud_item_state SET max_seq = 7 WHERE item_id = 'i1'");
    exec("INSERT INTO encrypted_vault_items (id, nonce, encrypted_payload, created_at, updated_at) "
         "VALUES ('i1', x'01', x'02', 't', 't')");
    // `deleted` goes back to 0 and the version moves from 3 to 4, so the existing row was updated.
    // A replaced row would start at version 1 and lose the 7 in `max_seq`.
    EXPECT_EQ(sync_state(db(), "i1"), (State{1, 0, 4}));
    EXPECT_EQ(query_int(db(), "SELECT max_seq FROM cloud_item_state WHERE item_id = 'i1'"), 7);
}

// A row with the key `applying_remote` in `cloud_meta` silences the tracking triggers. Without it,
// changes that came from the server would be marked dirty as if they were local.
TEST_F(SchemaBehaviour, RemoteChangesAreNotTracked) {
    exec("INSERT INTO vault_metadata VALUES (1, 1, 'argon2id', 1, 1, 1, x'00', x'00', x'00', 't', 't')");
    EXPECT_EQ(count("SELECT count(*) FROM cloud_meta"), 0);  // an insert is no change of the envelope

    exec("INSERT INTO cloud_meta VALUES ('applying_remote', '1')");
    exec("INSERT INTO encrypted_vault_items (id, nonce, encrypted_payload, created_at, updated_at) "
         "VALUES ('i1', x'01', x'02', 't', 't')");
    exec("UPDATE encrypted_vault_items SET updated_at = 'u'");
    exec("UPDATE vault_metadata SET updated_at = 'u'");
    EXPECT_EQ(count("SELECT count(*) FROM cloud_item_state"), 0);
    // The flag is still the only key, so the update of `vault_metadata` did not write
    // `envelope_dirty` either.
    EXPECT_EQ(query_texts(db(), "SELECT key FROM cloud_meta"), std::vector<std::string>{"applying_remote"});

    // Tracking resumes as soon as the row is gone; the following update is the first one counted
    // as local.
    exec("DELETE FROM cloud_meta WHERE key = 'applying_remote'");
    exec("UPDATE vault_metadata SET updated_at = 'v'");
    EXPECT_EQ(query_text(db(), "SELECT value FROM cloud_meta WHERE key = 'envelope_dirty'"), "1");
    // The first update had to create the `envelope_dirty` row. Resetting it to '0' and updating
    // again covers the other case, where the row exists and must be set back to '1'.
    exec("UPDATE cloud_meta SET value = '0' WHERE key = 'envelope_dirty'");
    exec("UPDATE vault_metadata SET updated_at = 'w'");
    EXPECT_EQ(query_text(db(), "SELECT value FROM cloud_meta WHERE key = 'envelope_dirty'"), "1");

    // A local delete of an item that has no sync state yet leaves a fresh tombstone.
    exec("DELETE FROM encrypted_vault_items WHERE id = 'i1'");
    // "i1" was inserted and updated while tracking was silenced, so it had no row. The delete
    // trigger therefore has to insert one: dirty, deleted and at version 1, which differs from the
    // first tracking test, where it changed an existing row.
    EXPECT_EQ(sync_state(db(), "i1"), (State{1, 1, 1}));
}

}  // namespace
}  // namespace velmor::database
