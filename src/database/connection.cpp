/*
 * Opens one SQLite connection, prepares and runs statements on it, and wraps a transaction around
 * a group of them. Work flows from open_database through Connection::prepare to a Statement, which
 * is bound, stepped, and read column by column while a row is current. Result codes that mean
 * failure become an AppError built from the connection's latest error message, so that message is
 * taken before another SQLite call can replace it. Change counts, the last row id and the open
 * transaction belong to the connection, so statements on it share them. A Transaction only borrows
 * the handle, so the connection has to outlive it.
 */
#include "database/connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "logging/log.hpp"

namespace velmor::database {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::database";
constexpr int kBusyTimeoutMs = 5000;

// Executed once, as one batch, right after the connection is opened.
constexpr const char* kPragmaBatch =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA secure_delete = ON;"
    "PRAGMA busy_timeout = 5000;";

// Builds the error from SQLite's detailed message for the connection, or from the generic text of
// the code when there is no handle. The detailed message describes the latest call on that
// connection, so call this directly after the call that failed.
error::AppError failure(int code, sqlite3* db) {
    return error::app_error_from_database(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

error::AppError failure(int code, sqlite3_stmt* statement) { return failure(code, sqlite3_db_handle(statement)); }

// Gives the storage class as it appears in mismatch messages. SQLite has five classes, so the
// default case stands for SQLITE_NULL.
std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// Empty text counts as white space, because the search finds nothing in it. Only space, tab,
// carriage return and line feed are skipped; a semicolon or an SQL comment counts as text.
bool only_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The database holds the user's history, settings and vault: owner only.
constexpr mode_t kDatabaseMode = 0600;

// A missing file is no failure: the side files exist only while the database is open.
void narrow_to_owner(const std::string& path) {
    // A chmod that fails for another reason than a missing file is only logged, so opening the
    // database goes on with the mode the file already has.
    if (::chmod(path.c_str(), kDatabaseMode) == 0 || errno == ENOENT) return;
    logging::warn(kTarget, "database file not narrowed to owner-only", {{"path", path}, {"error", std::strerror(errno)}});
}

// SQLite creates the -wal, -shm and -journal files with the mode of the
// database file itself, so narrowing that file before the first write covers
// the side files it creates; side files left by an earlier run are narrowed
// after the journal mode is set. An in-memory or URI database has no files.
bool has_plain_file(const std::string& path) {
    // An empty path makes SQLite open a private temporary database, so there is no named file to
    // narrow.
    return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

// The suffixes are appended to the whole file name, extension included: "app.db" gives
// "app.db-wal", "app.db-shm" and "app.db-journal".
void narrow_side_files(const std::string& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) narrow_to_owner(path + suffix);
}

}  // namespace

// ---- Statement ----

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }

Result<void> Statement::bind(int index, std::string_view text) {
    // A null data pointer would bind NULL instead of the empty text.
    const char* bytes = text.data() != nullptr ? text.data() : "";
    // The length is passed explicitly, so a view into the middle of a longer buffer binds only its
    // own bytes and needs no terminator.
    const int code = sqlite3_bind_text64(statement_.get(), index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    // SQLite refuses a bind with an index the statement does not have, and also one made after
    // step() without a reset() in between. That is why the run helpers reset before they bind.
    if (code != SQLITE_OK) return error::fail(failure(code, statement_.get()));
    return {};
}

// SQLite stores a NaN as NULL, so such a value comes back as NULL and not as REAL.
Result<void> Statement::bind(int index, double value) {
    const int code = sqlite3_bind_double(statement_.get(), index, value);
    if (code != SQLITE_OK) return error::fail(failure(code, statement_.get()));
    return {};
}

Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
    // A null data pointer would bind NULL instead of the empty blob.
    const int code = blob.data() != nullptr
                         ? sqlite3_bind_blob64(statement_.get(), index, blob.data(), blob.size(), SQLITE_TRANSIENT)
                         : sqlite3_bind_zeroblob(statement_.get(), index, 0);
    if (code != SQLITE_OK) return error::fail(failure(code, statement_.get()));
    return {};
}

Result<void> Statement::bind_null(int index) {
    const int code = sqlite3_bind_null(statement_.get(), index);
    if (code != SQLITE_OK) return error::fail(failure(code, statement_.get()));
    return {};
}

// The integer overloads of bind end here, after the template has widened the value to 64 bits and
// checked its range.
Result<void> Statement::bind_int64(int index, std::int64_t value) {
    const int code = sqlite3_bind_int64(statement_.get(), index, value);
    if (code != SQLITE_OK) return error::fail(failure(code, statement_.get()));
    return {};
}

// Reports the refusal without calling SQLite, so the parameter keeps its earlier binding. For an
// unsigned 64-bit argument, 9223372036854775807 still binds, while 9223372036854775808 would turn
// negative in the cast and ends up here.
Result<void> Statement::unrepresentable_integer(int index) {
    return error::fail(error::app_error_from_database(
        SQLITE_RANGE, fmt::format("integer bound to parameter {} is too large for a 64-bit signed column", index)));
}

// After false the caller should stop: another step() without reset() makes SQLite start the
// statement over, which would repeat an INSERT.
Result<bool> Statement::step() {
    const int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return error::fail(failure(code, statement_.get()));
}

// sqlite3_reset only repeats the outcome of the last step, which step() has
// already reported.
void Statement::reset() { sqlite3_reset(statement_.get()); }

// The count belongs to the connection, not to this statement, so run() reads it as soon as step()
// reports the end. Rows changed by triggers are not included, and a statement other than INSERT,
// UPDATE or DELETE leaves the previous count standing.
std::int64_t Statement::changes() const { return sqlite3_changes64(sqlite3_db_handle(statement_.get())); }

// sqlite3_data_count is 0 before the first step and after the last row, whereas
// sqlite3_column_count would still give the width of the result. The range check depends on this
// to refuse reads when no row is current.
int Statement::column_count() const { return sqlite3_data_count(statement_.get()); }

bool Statement::column_in_range(int column) const { return column >= 0 && column < column_count(); }

bool Statement::column_is_null(int column) const {
    return !column_in_range(column) || sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

// Guards the column readers that return a Result. The type has to be looked up before a value is
// fetched, because fetching in another type makes SQLite convert the value and the reported type
// is then undefined.
Result<void> Statement::check_column(int column, int wanted_type, std::string_view wanted_name) const {
    sqlite3_stmt* statement = statement_.get();
    if (!column_in_range(column)) {
        return error::fail(error::app_error_from_database(
            SQLITE_RANGE, fmt::format("column index {} out of range (no row or {} columns)", column, column_count())));
    }
    const int type = sqlite3_column_type(statement, column);
    // Integers pass where REAL is wanted: a column holding 3 is read by column_double as 3.0. The
    // reverse is refused, so a stored REAL 3.0 fails in column_int64.
    if (type == wanted_type || (wanted_type == SQLITE_FLOAT && type == SQLITE_INTEGER)) return {};
    return error::fail(error::app_error_from_database(
        SQLITE_MISMATCH, fmt::format("column {} ({}) holds {}, expected {}", column,
                                     sqlite3_column_name(statement, column), storage_class_name(type), wanted_name)));
}

Result<std::string> Statement::column_text(int column) const {
    if (auto checked = check_column(column, SQLITE_TEXT, "TEXT"); !checked) return error::fail(checked.error());
    // The text is fetched before its size, since the fetch may convert the encoding and change the
    // byte count. Building the string from pointer and size also keeps NUL bytes inside the text.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
    std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
    // display_text changes exactly the strings that are not valid UTF-8.
    if (error::display_text(text) != text) {
        return error::fail(error::app_error_from_database(
            SQLITE_MISMATCH,
            fmt::format("column {} ({}) is not valid UTF-8", column, sqlite3_column_name(statement_.get(), column))));
    }
    return text;
}

Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
    // The range test comes first because column_is_null is also true for a column that is not
    // there. With two columns, index 5 therefore goes on to column_text and fails, and does not
    // pass as an empty value.
    if (column_in_range(column) && column_is_null(column)) return std::nullopt;
    auto text = column_text(column);
    if (!text) return error::fail(std::move(text.error()));
    return std::optional(std::move(*text));
}

Result<std::int64_t> Statement::column_int64(int column) const {
    if (auto checked = check_column(column, SQLITE_INTEGER, "INTEGER"); !checked) return error::fail(checked.error());
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int column) const {
    if (column_in_range(column) && column_is_null(column)) return std::nullopt;
    auto value = column_int64(column);
    if (!value) return error::fail(value.error());
    return std::optional(*value);
}

Result<double> Statement::column_double(int column) const {
    if (auto checked = check_column(column, SQLITE_FLOAT, "REAL"); !checked) return error::fail(checked.error());
    return sqlite3_column_double(statement_.get(), column);
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int column) const {
    if (auto checked = check_column(column, SQLITE_BLOB, "BLOB"); !checked) return error::fail(checked.error());
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
    if (bytes == nullptr) return std::vector<std::uint8_t>{};  // a zero-length blob
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::optional<std::string_view> Statement::peek_text(int column) const {
    // Checking the type first keeps sqlite3_column_text from converting a number to text in place.
    if (!column_in_range(column) || sqlite3_column_type(statement_.get(), column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    if (bytes == nullptr) return std::nullopt;  // out of memory
    const std::string_view text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
    // Most texts are ASCII, which needs no UTF-8 check.
    const auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (!std::all_of(text.begin(), text.end(), is_ascii) && error::display_text(text) != text) return std::nullopt;
    return text;
}

// An empty result does not tell NULL from a wrong type or a missing column; column_int64 gives the
// reason.
std::optional<std::int64_t> Statement::peek_int64(int column) const {
    if (!column_in_range(column) || sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
}

// ---- Connection ----

void Connection::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Result<Connection> open_database(const std::string& path) {
    sqlite3* handle = nullptr;
    // NOMUTEX: the connection is serialised by Db::mutex, not by SQLite. EXRESCODE:
    // extended result codes from the open on.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    // SQLite usually hands back a handle even when the open fails. It carries the error message
    // and still has to be closed.
    const int opened = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    // The handle is owned from here on, also when the open failed.
    Connection connection(handle);
    if (opened != SQLITE_OK) return error::fail(failure(opened, handle));
    if (has_plain_file(path)) narrow_to_owner(path);
    if (const int code = sqlite3_busy_timeout(handle, kBusyTimeoutMs); code != SQLITE_OK) {
        return error::fail(failure(code, handle));
    }
    // An early return here destroys the local connection, which closes the handle.
    if (auto configured = connection.execute(kPragmaBatch); !configured) return error::fail(configured.error());
    if (has_plain_file(path)) narrow_side_files(path);
    return connection;
}

Result<void> Connection::execute(std::string_view sql) {
    // sqlite3_exec needs a terminated string.
    const std::string text(sql);
    const int code = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return error::fail(failure(code, db_.get()));
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw_statement = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw_statement, &tail);
    // Takes ownership before the checks, so the refusals below also finalize the statement.
    Statement statement(raw_statement);
    if (code != SQLITE_OK) return error::fail(failure(code, db_.get()));
    // Empty text or text holding only comments compiles without an error but gives no statement.
    if (raw_statement == nullptr) {
        return error::fail(error::app_error_from_database(SQLITE_MISUSE, "no statement in the SQL text"));
    }
    // tail points just past the first statement. For "SELECT 1; SELECT 2", 9 bytes are consumed
    // and " SELECT 2" remains, which is refused; "SELECT 1; " leaves one space and is accepted.
    const auto consumed = static_cast<std::size_t>(tail - sql.data());
    if (!only_white_space(sql.substr(consumed))) {
        return error::fail(error::app_error_from_database(SQLITE_MISUSE, "more than one statement in the SQL text"));
    }
    return statement;
}

Result<std::int64_t> Connection::user_version() {
    return query_one(*this, "PRAGMA user_version", [](const Statement& row) { return row.column_int64(0); });
}

// This is state of the connection: a later INSERT replaces it, so read it before the mutex is
// released.
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

error::AppError no_row_error() { return error::app_error_from_database(SQLITE_DONE, "query returned no rows"); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection, Behavior behavior) {
    // SQLite does not nest BEGIN, so starting a second transaction while one is open on the
    // connection fails here.
    const char* sql = behavior == Behavior::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
    if (auto begun = connection.execute(sql); !begun) return error::fail(begun.error());
    return Transaction(connection.raw());
}

Result<void> Transaction::commit() {
    if (db_ == nullptr) {
        return error::fail(error::app_error_from_database(SQLITE_MISUSE, "commit of a transaction that has ended"));
    }
    const int code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // A failed COMMIT (busy, a deferred constraint) leaves the transaction open:
    // it stays ours, and the destructor rolls it back.
    if (code != SQLITE_OK) return error::fail(failure(code, db_));
    // Clearing the pointer disarms the destructor and makes a second commit() fail with
    // SQLITE_MISUSE.
    db_ = nullptr;
    return {};
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        // The transaction held so far is rolled back before the other is taken over; otherwise its
        // handle would be overwritten and it would stay open.
        rollback();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Transaction::~Transaction() { rollback(); }

void Transaction::rollback() noexcept {
    // The pointer is cleared first, so a later call finds null and does nothing, whether or not
    // this rollback succeeds.
    sqlite3* db = std::exchange(db_, nullptr);
    // Some errors (a full disk, an I/O error) end the transaction by themselves.
    if (db == nullptr || sqlite3_get_autocommit(db) != 0) return;
    if (const int code = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); code != SQLITE_OK) {
        logging::warn(kTarget, "rollback failed", {{"error", std::string(sqlite3_errmsg(db))}});
    }
}

}  // namespace velmor::database
