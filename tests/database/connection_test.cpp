/*
 * Tests the SQLite wrapper against real database files in a temporary directory: typed binding and
 * reading, the query helpers, statement reuse, transactions and file permissions. Failures are
 * checked from two sides, the returned error kind and the events captured by LoggedEvents, where
 * one failure must give exactly one "database error" line. A missing row is no such failure and
 * logs nothing. Some checks go below the wrapper to the raw SQLite handle or the file system, to
 * see the state it really leaves.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "database/connection.hpp"
#include "test_support.hpp"

namespace velmor::database {
namespace {

using error::ErrorKind;
using testing::LoggedEvents;
using testing::query_int;
using testing::query_text;
using testing::TempDir;

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opening happens in SetUp and not in the constructor, hence the optional; db() may be
        // used only after this line.
        db_.emplace(open_database(dir_.file("test.db")).value());
        // Column v has no declared type, so SQLite stores each value in the class it was bound
        // with. A type such as TEXT would convert numbers and spoil the typeof checks.
        ASSERT_TRUE(db().execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
    }
    Connection& db() { return *db_; }

    // Declared before the connection, so it is destroyed after it: the database is closed before
    // its directory goes away.
    TempDir dir_;
    std::optional<Connection> db_;
};

TEST_F(ConnectionTest, BoundValuesKeepTheirStorageClassAndContent) {
    const std::vector<std::uint8_t> blob = {0x00, 0xFF, 0x10};
    // The length is given because the plain constructor would stop at the NUL and keep only "a".
    const std::string with_nul("a\0b", 3);
    // The values bind in order to ?1 to ?10. The empty string_view has a null data pointer, and
    // SQLite binds a null text pointer as NULL, so the wrapper has to treat empty text separately.
    // true is stored as the integer 1.
    ASSERT_TRUE(db().run("INSERT INTO t (id, v) VALUES (1, ?1), (2, ?2), (3, ?3), (4, ?4), (5, ?5), (6, ?6), (7, ?7), "
                         "(8, ?8), (9, ?9), (10, ?10)",
                         std::string_view{}, with_nul, std::numeric_limits<std::int64_t>::min(), 2.5, blob,
                         std::vector<std::uint8_t>{}, std::nullopt, std::optional<std::string>("é"),
                         std::optional<std::int64_t>{}, true));
    struct Row {
        int id;
        const char* type;
    };
    // Empty text and empty blob must not turn into NULL.
    const Row types[] = {{1, "text"}, {2, "text"}, {3, "integer"}, {4, "real"}, {5, "blob"},
                         {6, "blob"}, {7, "null"}, {8, "text"},    {9, "null"}, {10, "integer"}};
    for (const Row& row : types) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(query_text(db(), "SELECT typeof(v) FROM t WHERE id = ?1", row.id), row.type);
    }
    // The reader comes in as a parameter, so one query serves each column type under test.
    auto read = [this](int id, auto reader) {
        return query_one(db(), "SELECT v FROM t WHERE id = ?1", reader, id);
    };
    EXPECT_EQ(read(1, [](Statement& s) { return s.column_text(0); }).value(), "");
    EXPECT_EQ(read(2, [](Statement& s) { return s.column_text(0); }).value(), with_nul);
    EXPECT_EQ(read(3, [](Statement& s) { return s.column_int64(0); }).value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read(4, [](Statement& s) { return s.column_double(0); }).value(), 2.5);
    EXPECT_EQ(read(5, [](Statement& s) { return s.column_blob(0); }).value(), blob);
    EXPECT_TRUE(read(6, [](Statement& s) { return s.column_blob(0); }).value().empty());
    EXPECT_EQ(read(7, [](Statement& s) { return s.column_optional_text(0); }).value(), std::nullopt);
    EXPECT_EQ(read(8, [](Statement& s) { return s.column_optional_text(0); }).value(), "é");
    EXPECT_EQ(read(9, [](Statement& s) { return s.column_optional_int64(0); }).value(), std::nullopt);
    EXPECT_EQ(read(10, [](Statement& s) { return s.column_optional_int64(0); }).value(), 1);
    // The smallest 64-bit integer is a power of two, -2^63, which a double holds exactly, so plain
    // equality is sound here.
    EXPECT_EQ(read(3, [](Statement& s) { return s.column_double(0); }).value(),
              static_cast<double>(std::numeric_limits<std::int64_t>::min()));  // an INTEGER read as REAL
}

TEST_F(ConnectionTest, ReadingAValueOfAnotherKindIsADatabaseError) {
    // The cast relabels the bytes as TEXT without checking them. 0xff cannot occur in UTF-8, so
    // row 4 holds text that has to fail when it is read.
    ASSERT_TRUE(db().run("INSERT INTO t (id, v) VALUES (1, NULL), (2, 'text'), (3, 7), (4, CAST(x'61ff62' AS TEXT))"));
    using Reader = Result<bool> (*)(Statement&);
    struct Row {
        const char* name;
        int id;
        Reader read;
    };
    // SQLite's own column functions convert silently, for example 'text' read as an integer gives
    // 0, so these refusals must come from the wrapper. map reduces each result to bool so that all
    // readers fit one function type. The optional text reader accepts NULL but not the integer in
    // row 3. The last row asks for column 1 of a query whose only column is 0.
    const Row rows[] = {
        {"text_from_null", 1, [](Statement& s) { return s.column_text(0).map([](auto&&) { return true; }); }},
        {"int_from_null", 1, [](Statement& s) { return s.column_int64(0).map([](auto) { return true; }); }},
        {"int_from_text", 2, [](Statement& s) { return s.column_int64(0).map([](auto) { return true; }); }},
        {"blob_from_text", 2, [](Statement& s) { return s.column_blob(0).map([](auto&&) { return true; }); }},
        {"text_from_int", 3, [](Statement& s) { return s.column_optional_text(0).map([](auto&&) { return true; }); }},
        {"invalid_utf8", 4, [](Statement& s) { return s.column_text(0).map([](auto&&) { return true; }); }},
        {"column_out_of_range", 3, [](Statement& s) { return s.column_int64(1).map([](auto) { return true; }); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created inside the loop, so the count below belongs to this row alone.
        LoggedEvents events;
        const auto result = query_one(db(), "SELECT v FROM t WHERE id = ?1", row.read, row.id);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Database);
        // Exactly one line: the failure is logged where it is found and not again as query_one
        // passes it on.
        EXPECT_EQ(events.with_message("database error").size(), 1u);
    }
}

TEST_F(ConnectionTest, QueryHelpersTellNoRowFromFailure) {
    ASSERT_TRUE(db().run("INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b'), (3, 'c')"));
    auto text = [](Statement& s) { return s.column_text(0); };
    LoggedEvents events;

    // The same missing id is a NotFound error from query_one but a successful nullopt from
    // query_optional.
    const auto missing = query_one(db(), "SELECT v FROM t WHERE id = ?1", text, 99);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(query_optional(db(), "SELECT v FROM t WHERE id = ?1", text, 99).value(), std::nullopt);
    EXPECT_EQ(query_optional(db(), "SELECT v FROM t WHERE id = ?1", text, 2).value(), "b");
    EXPECT_EQ(query_all(db(), "SELECT v FROM t WHERE id >= ?1 ORDER BY id DESC", text, 2).value(),
              (std::vector<std::string>{"c", "b"}));
    // Must stay ahead of the broken query below, which adds a line to the same events.
    EXPECT_TRUE(events.lines.empty());  // no row is not an error worth a log line

    // A missing table must not look like a missing row, or callers would take a broken query for
    // absent data.
    const auto broken = query_optional(db(), "SELECT v FROM no_such_table", text);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ErrorKind::Database);
    EXPECT_EQ(events.with_message("database error").size(), 1u);
}

TEST_F(ConnectionTest, RunReportsChangesAndRowid) {
    EXPECT_EQ(db().run("INSERT INTO t (v) VALUES (?1), (?2)", "a", "b").value(), 2);
    // The table started empty, so the two rows got ids 1 and 2, and the last one is reported.
    EXPECT_EQ(db().last_insert_rowid(), 2);
    // Only the first row holds "a", so one row changes.
    EXPECT_EQ(db().run("UPDATE t SET v = ?1 WHERE v = ?2", "z", "a").value(), 1);
    EXPECT_EQ(db().changes(), 1);
}

TEST_F(ConnectionTest, StatementRunsAgainAfterReset) {
    auto insert = db().prepare("INSERT INTO t (v) VALUES (?1)").value();
    for (const char* value : {"a", "b"}) {
        ASSERT_TRUE(insert.bind(1, value));
        // step yields true for a row and false at the end; an INSERT without RETURNING has no
        // rows.
        EXPECT_FALSE(insert.step().value());
        // SQLite refuses to bind to a statement that has been stepped and not reset, so without
        // this the second pass would fail at bind.
        insert.reset();
    }
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM t"), 2);
}

TEST_F(ConnectionTest, MisuseIsRefusedAsADatabaseError) {
    struct Row {
        const char* name;
        std::function<bool(Connection&)> attempt;  // true when it wrongly succeeded
    };
    // Some of these would pass unnoticed in plain SQLite. Preparing two statements compiles the
    // first and merely hands back the rest, and white space alone gives no error but also no
    // statement. The largest unsigned 64-bit value does not fit SQLite's signed integer and would
    // turn into -1 in a plain cast. The fourth row passes two values to a statement with one
    // parameter.
    const Row rows[] = {
        {"syntax_error", [](Connection& c) { return c.prepare("SELEC 1").has_value(); }},
        {"two_statements", [](Connection& c) { return c.prepare("SELECT 1; SELECT 2").has_value(); }},
        {"no_statement", [](Connection& c) { return c.prepare("  ").has_value(); }},
        {"parameter_out_of_range", [](Connection& c) { return c.run("SELECT ?1", 1, 2).has_value(); }},
        {"unsigned_too_large",
         [](Connection& c) { return c.run("SELECT ?1", std::numeric_limits<std::uint64_t>::max()).has_value(); }},
        {"bad_batch", [](Connection& c) { return c.execute("CREATE TABLE u (x); CREATE TABLE").has_value(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoggedEvents events;
        EXPECT_FALSE(row.attempt(db()));
        EXPECT_EQ(events.with_message("database error").size(), 1u);
    }
    // A single statement may end with its semicolon and white space.
    EXPECT_TRUE(db().prepare("SELECT 1;\n"));
    // The largest signed value is accepted, so the refusal above concerns range and not merely
    // size. run also takes a statement that returns rows.
    EXPECT_TRUE(db().run("SELECT ?1", std::numeric_limits<std::int64_t>::max()));
}

TEST_F(ConnectionTest, TransactionCommitsOnlyWhenAsked) {
    {
        auto tx = Transaction::begin(db()).value();
        ASSERT_TRUE(db().run("INSERT INTO t (v) VALUES ('kept')"));
        ASSERT_TRUE(tx.commit());
    }
    {
        // This transaction is never committed, so leaving the block has to undo the insert.
        auto tx = Transaction::begin(db(), Transaction::Behavior::Deferred).value();
        ASSERT_TRUE(db().run("INSERT INTO t (v) VALUES ('dropped')"));
    }
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM t"), 1);
    // Autocommit is 1 only when no transaction is open, so the rollback really ended it and did
    // not just hide the row.
    EXPECT_EQ(sqlite3_get_autocommit(db().raw()), 1);

    auto outer = Transaction::begin(db()).value();
    // SQLite does not nest BEGIN. The refusal must leave the outer transaction usable, which the
    // commit below confirms.
    const auto nested = Transaction::begin(db());
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind, ErrorKind::Database);
    ASSERT_TRUE(outer.commit());
}

TEST_F(ConnectionTest, FailedCommitIsReportedAndRolledBack) {
    // A deferred foreign key is checked at COMMIT, which then fails and leaves
    // the transaction open.
    ASSERT_TRUE(db().execute("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                             "CREATE TABLE child (p REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    LoggedEvents events;
    {
        auto tx = Transaction::begin(db()).value();
        // No parent has id 42, yet the insert passes because the check waits for COMMIT. SQLite
        // normally leaves foreign keys off, so this test also depends on open_database turning
        // them on.
        ASSERT_TRUE(db().run("INSERT INTO child VALUES (42)"));
        // A valid row in the same transaction, to show that the rollback takes everything and not
        // only the offending row.
        ASSERT_TRUE(db().run("INSERT INTO t (v) VALUES ('x')"));
        const auto committed = tx.commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().kind, ErrorKind::Database);
        // 0 means the transaction is still open after the failed commit. It is the end of the
        // block, where tx is destroyed, that rolls it back.
        EXPECT_EQ(sqlite3_get_autocommit(db().raw()), 0);
    }
    EXPECT_EQ(sqlite3_get_autocommit(db().raw()), 1);
    // Counts cannot be negative, so a sum of 0 means both tables are empty.
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM child") + query_int(db(), "SELECT count(*) FROM t"), 0);
    // The failed commit is logged once, and the rollback that follows adds no second line.
    EXPECT_EQ(events.with_message("database error").size(), 1u);
}

// The database and its side files hold the user's data: owner-only, whatever
// the umask, both for a new database and for files an earlier build left 0644.
class DatabaseFileMode : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so it is saved and put back. With 022 a file created
    // in the ordinary way ends up 0644; a stricter umask from the developer's shell could make
    // these tests pass for the wrong reason.
    void SetUp() override { saved_umask_ = ::umask(022); }
    void TearDown() override { ::umask(saved_umask_); }

    static mode_t mode_of(const std::string& path) {
        struct stat info {};
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. If stat fails, the zeroed struct gives mode 0, which matches
        // none of the expected modes.
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Keeps the read, write and execute bits for owner, group and others, and drops the file
        // type that st_mode also holds.
        return info.st_mode & 0777;
    }
    void expect_owner_only() const {
        // The side files exist only in WAL mode while a connection is open, so a caller has to
        // keep its database open and have used it before.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            SCOPED_TRACE(suffix);
            EXPECT_EQ(mode_of(path_ + suffix), 0600u);
        }
    }

    TempDir dir_;
    // Uses dir_, so it has to stay declared after it: members are initialised in the order of
    // declaration.
    const std::string path_ = dir_.file("velmor.db");
    mode_t saved_umask_ = 0;
};

TEST_F(DatabaseFileMode, NewDatabaseAndItsSideFilesAreOwnerOnly) {
    auto db = open_database(path_).value();
    ASSERT_TRUE(db.execute("CREATE TABLE t (v); INSERT INTO t VALUES (1);"));
    expect_owner_only();
}

TEST_F(DatabaseFileMode, FilesLeftReadableByOthersAreNarrowedOnOpen) {
    // SQLite's own default: 0644 files, kept open so the side files stay.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    // Closes the first handle on every way out of the test. It is declared before db and so is
    // destroyed after it, which keeps the side files in place during the checks.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> earlier(raw, sqlite3_close_v2);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Confirms the starting point: without readable files here, the narrowing below would prove
    // nothing.
    ASSERT_EQ(mode_of(path_ + "-shm"), 0644u);

    auto db = open_database(path_).value();
    // The row written through the other handle is still there, so opening changed the modes and
    // not the content.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM t"), 1);
    expect_owner_only();
}

}  // namespace
}  // namespace velmor::database
