// The one SQLite connection of the application: its owner, prepared statements
// with bound values, transactions, and the shared handle behind the db mutex.
// Every failing SQLite call becomes an AppError through app_error_from_database.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmor::database {

using error::Result;

// One prepared statement. Values are always bound, never written into SQL text.
// Move-only; finalized when dropped.
class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() = default;

    // Parameters are numbered from 1 (?1, ?2 ...). Text is copied by SQLite.
    [[nodiscard]] Result<void> bind(int index, std::string_view text);
    [[nodiscard]] Result<void> bind(int index, const char* text) {
        return text != nullptr ? bind(index, std::string_view(text)) : bind_null(index);
    }
    [[nodiscard]] Result<void> bind(int index, double value);
    [[nodiscard]] Result<void> bind(int index, std::span<const std::uint8_t> blob);
    [[nodiscard]] Result<void> bind(int index, std::nullopt_t) { return bind_null(index); }
    [[nodiscard]] Result<void> bind(int index, std::nullptr_t) { return bind_null(index); }
    // Any integer (bool as 0/1). An unsigned value above INT64_MAX cannot be stored and fails.
    template <std::integral T>
    [[nodiscard]] Result<void> bind(int index, T value);
    template <class T>
    [[nodiscard]] Result<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }
    [[nodiscard]] Result<void> bind_null(int index);
    // Binds the values to ?1, ?2 ... in order; stops at the first failure.
    template <class... Params>
    [[nodiscard]] Result<void> bind_all(const Params&... params);

    // true: a row is ready to be read; false: the statement has finished.
    [[nodiscard]] Result<bool> step();
    // Makes the statement ready to run again; bindings are kept.
    void reset();

    // Column readers for the current row, columns numbered from 0. A value of
    // another storage class (NULL included, unless the reader is optional) or
    // text that is not valid UTF-8 fails as a database error.
    // 0 when no row is ready.
    [[nodiscard]] int column_count() const;
    // Also true for a column the current row does not have.
    [[nodiscard]] bool column_is_null(int column) const;
    [[nodiscard]] Result<std::string> column_text(int column) const;
    [[nodiscard]] Result<std::optional<std::string>> column_optional_text(int column) const;
    [[nodiscard]] Result<std::int64_t> column_int64(int column) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> column_optional_int64(int column) const;
    // REAL, or INTEGER converted.
    [[nodiscard]] Result<double> column_double(int column) const;
    [[nodiscard]] Result<std::vector<std::uint8_t>> column_blob(int column) const;

    // The row reader for passes over many rows: the current row's value read
    // in place, no copy and no error value. Nothing for NULL, another storage
    // class, a column the row does not have, or text that is not valid UTF-8.
    // The text stays valid until the next step() or reset().
    [[nodiscard]] std::optional<std::string_view> peek_text(int column) const;
    [[nodiscard]] std::optional<std::int64_t> peek_int64(int column) const;

    // Runs the statement again from the start with `params` bound to ?1, ?2 ...
    // to its end, and leaves it reset; gives the rows changed. For a statement
    // prepared once and run for many rows: SQLite compiles it only once.
    template <class... Params>
    [[nodiscard]] Result<std::int64_t> run(const Params&... params);

private:
    friend class Connection;
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
    [[nodiscard]] Result<void> unrepresentable_integer(int index);
    [[nodiscard]] bool column_in_range(int column) const;
    [[nodiscard]] Result<void> check_column(int column, int wanted_type, std::string_view wanted_name) const;
    [[nodiscard]] std::int64_t changes() const;

    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// The open database connection. Move-only; closed when dropped.
// Not thread-safe by itself: it is shared only behind Db::mutex.
class Connection {
public:
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() = default;

    // Runs a batch of statements with no values (schema text, PRAGMA, BEGIN ...).
    [[nodiscard]] Result<void> execute(std::string_view sql);
    // Exactly one statement; trailing text other than white space is refused.
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // Runs one statement with `params` bound to ?1, ?2 ... to its end; gives the rows changed.
    template <class... Params>
    [[nodiscard]] Result<std::int64_t> run(std::string_view sql, const Params&... params);

    // "PRAGMA user_version": the number of migrations applied.
    [[nodiscard]] Result<std::int64_t> user_version();
    [[nodiscard]] std::int64_t last_insert_rowid() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changes() const;
    [[nodiscard]] sqlite3* raw() const { return db_.get(); }

private:
    friend Result<Connection> open_database(const std::string& path);
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    explicit Connection(sqlite3* db) : db_(db) {}

    std::unique_ptr<sqlite3, Closer> db_;
};

// Opens (creating if missing) the file at the plain path `path` for reading and
// writing, without SQLite's per-connection mutex, with extended result codes and
// a 5000 ms busy time-out, then runs the pragma batch: WAL journal, foreign keys
// on, synchronous NORMAL, secure delete on, busy time-out 5000. The file and its
// -wal, -shm and -journal side files are narrowed to owner-only (0600).
[[nodiscard]] Result<Connection> open_database(const std::string& path);

// A transaction on one connection: begun by begin(), ended by commit(); one
// that is dropped without a successful commit is rolled back.
class Transaction {
public:
    enum class Behavior { Deferred, Immediate };

    // IMMEDIATE takes the write lock at once, so a writer never fails half-way
    // on a lock it could have waited for at the start.
    [[nodiscard]] static Result<Transaction> begin(Connection& connection, Behavior behavior = Behavior::Immediate);
    [[nodiscard]] Result<void> commit();

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    void rollback() noexcept;

    sqlite3* db_ = nullptr;  // null once committed, rolled back or moved from
};

// The one connection behind its mutex: hold the mutex only for a group of
// statements, never while reading files or parsing JSON.
struct Db {
    explicit Db(Connection open_connection) : connection(std::move(open_connection)) {}
    std::mutex mutex;
    Connection connection;
};
using DbHandle = std::shared_ptr<Db>;

// The error of a query that had to give a row and gave none: NotFound, not logged.
[[nodiscard]] error::AppError no_row_error();

// Runs `sql` with `params` and reads its first row with `read(Statement&)`, which
// gives a Result<T>. No row: NotFound (see no_row_error).
template <class Read, class... Params>
[[nodiscard]] auto query_one(Connection& connection, std::string_view sql, Read&& read, const Params&... params)
    -> std::invoke_result_t<Read&, Statement&>;
// The same, with no row giving an empty optional.
template <class Read, class... Params>
[[nodiscard]] auto query_optional(Connection& connection, std::string_view sql, Read&& read, const Params&... params)
    -> Result<std::optional<typename std::invoke_result_t<Read&, Statement&>::value_type>>;
// query_optional on a statement prepared once: run again from the start with
// `params`, its first row read, and left reset.
template <class Read, class... Params>
[[nodiscard]] auto query_optional(Statement& statement, Read&& read, const Params&... params)
    -> Result<std::optional<typename std::invoke_result_t<Read&, Statement&>::value_type>>;
// Every row, each read with `read`.
template <class Read, class... Params>
[[nodiscard]] auto query_all(Connection& connection, std::string_view sql, Read&& read, const Params&... params)
    -> Result<std::vector<typename std::invoke_result_t<Read&, Statement&>::value_type>>;

// ---- template definitions ----

template <std::integral T>
Result<void> Statement::bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
        if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) return unrepresentable_integer(index);
    }
    return bind_int64(index, static_cast<std::int64_t>(value));
}

template <class... Params>
Result<void> Statement::bind_all(const Params&... params) {
    Result<void> outcome{};
    int index = 1;
    (void)(((outcome = bind(index++, params)).has_value() && ...));
    return outcome;
}

template <class... Params>
Result<std::int64_t> Statement::run(const Params&... params) {
    reset();
    auto outcome = [&]() -> Result<std::int64_t> {
        if (auto bound = bind_all(params...); !bound) return error::fail(std::move(bound.error()));
        for (;;) {
            auto row = step();
            if (!row) return error::fail(std::move(row.error()));
            if (!*row) return changes();
        }
    }();
    reset();
    return outcome;
}

template <class... Params>
Result<std::int64_t> Connection::run(std::string_view sql, const Params&... params) {
    auto statement = prepare(sql);
    if (!statement) return error::fail(std::move(statement.error()));
    return statement->run(params...);
}

namespace detail {
template <class... Params>
Result<Statement> prepare_bound(Connection& connection, std::string_view sql, const Params&... params) {
    auto statement = connection.prepare(sql);
    if (!statement) return statement;
    if (auto bound = statement->bind_all(params...); !bound) return error::fail(std::move(bound.error()));
    return statement;
}
}  // namespace detail

template <class Read, class... Params>
auto query_one(Connection& connection, std::string_view sql, Read&& read, const Params&... params)
    -> std::invoke_result_t<Read&, Statement&> {
    auto row = query_optional(connection, sql, read, params...);
    if (!row) return error::fail(std::move(row.error()));
    if (!*row) return error::fail(no_row_error());
    return std::move(**row);
}

template <class Read, class... Params>
auto query_optional(Connection& connection, std::string_view sql, Read&& read, const Params&... params)
    -> Result<std::optional<typename std::invoke_result_t<Read&, Statement&>::value_type>> {
    auto statement = connection.prepare(sql);
    if (!statement) return error::fail(std::move(statement.error()));
    return query_optional(*statement, read, params...);
}

template <class Read, class... Params>
auto query_optional(Statement& statement, Read&& read, const Params&... params)
    -> Result<std::optional<typename std::invoke_result_t<Read&, Statement&>::value_type>> {
    statement.reset();
    auto outcome = [&]() -> Result<std::optional<typename std::invoke_result_t<Read&, Statement&>::value_type>> {
        if (auto bound = statement.bind_all(params...); !bound) return error::fail(std::move(bound.error()));
        auto row = statement.step();
        if (!row) return error::fail(std::move(row.error()));
        if (!*row) return std::nullopt;
        auto value = read(statement);
        if (!value) return error::fail(std::move(value.error()));
        return std::optional(std::move(*value));
    }();
    statement.reset();
    return outcome;
}

template <class Read, class... Params>
auto query_all(Connection& connection, std::string_view sql, Read&& read, const Params&... params)
    -> Result<std::vector<typename std::invoke_result_t<Read&, Statement&>::value_type>> {
    auto statement = detail::prepare_bound(connection, sql, params...);
    if (!statement) return error::fail(std::move(statement.error()));
    std::vector<typename std::invoke_result_t<Read&, Statement&>::value_type> rows;
    for (;;) {
        auto row = statement->step();
        if (!row) return error::fail(std::move(row.error()));
        if (!*row) return rows;
        auto value = read(*statement);
        if (!value) return error::fail(std::move(value.error()));
        rows.push_back(std::move(*value));
    }
}

}  // namespace velmor::database
