// The database schema as numbered migrations, and bringing a database to the
// current schema version. The schema is a file format: databases written by one
// build open in another.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "database/connection.hpp"

namespace velmor::database {

struct Migration {
    std::string_view name;
    std::string_view sql;  // one batch of statements
};

// In order; "PRAGMA user_version" counts how many of them a database has.
extern const std::array<Migration, 7> MIGRATIONS;
inline constexpr std::int64_t SCHEMA_VERSION = 7;

// Applies the migrations after the database's user_version, each in its own
// transaction that also sets user_version to its position. A failing migration
// is rolled back whole (the earlier ones stay) and its error returned. A database
// at or beyond the last position (a later build's) is left untouched.
[[nodiscard]] Result<void> run_migrations(Connection& connection);
// The same over another list, for tests.
[[nodiscard]] Result<void> run_migrations(Connection& connection, std::span<const Migration> migrations);

// open_database, then run_migrations: the database as start-up needs it.
[[nodiscard]] Result<Connection> open_and_migrate(const std::string& path);

}  // namespace velmor::database
