// Helpers shared by the database tests: a scratch folder, captured log events,
// and one-value queries that fail the test on a database error.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "logging/log.hpp"

namespace velmor::database::testing {

// Gives a test its own folder on disk, a record of the log events emitted while it runs, and short
// queries that return plain values. The folder lives as long as its object, so a database opened
// on a path from `file` should be closed first. Log lines are parsed to JSON as they arrive, then
// filtered by message, and the migration list builds on that filter. The queries read column 0 and
// unwrap the result.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-db-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` must be writable and is the real path
        // only after this call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failed removal here instead of throwing from
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object may still use it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct LoggedEvents {
    std::vector<nlohmann::json> lines;
    // Declared after `lines`, so it is built once the vector exists and destroyed before it. The
    // callback holds `this`, so the object must stay at its address.
    logging::ScopedCapture capture{[this](std::string_view line) { lines.push_back(nlohmann::json::parse(line)); }};

    [[nodiscard]] std::vector<nlohmann::json> with_message(std::string_view message) const {
        std::vector<nlohmann::json> found;
        for (const auto& line : lines) {
            if (line["fields"]["message"] == message) found.push_back(line);
        }
        return found;
    }
    // The "migration" field of every "applying migration" event, in order.
    [[nodiscard]] std::vector<std::string> migrations_applied() const {
        std::vector<std::string> names;
        for (const auto& line : with_message("applying migration")) {
            // A wrong target fails the test without stopping it, so the name is still collected.
            EXPECT_EQ(line["target"], "velmor_one_lib::database");
            names.push_back(line["fields"]["migration"].get<std::string>());
        }
        return names;
    }
};

// `.value()` throws on an error, which fails the running test with its message.
template <class... Params>
std::int64_t query_int(Connection& connection, std::string_view sql, const Params&... params) {
    return query_one(connection, sql, [](Statement& row) { return row.column_int64(0); }, params...).value();
}

template <class... Params>
std::optional<std::string> query_text(Connection& connection, std::string_view sql, const Params&... params) {
    // An empty optional is a successful result here; an error throws instead.
    return query_one(connection, sql, [](Statement& row) { return row.column_optional_text(0); }, params...).value();
}

template <class... Params>
std::vector<std::string> query_texts(Connection& connection, std::string_view sql, const Params&... params) {
    return query_all(connection, sql, [](Statement& row) { return row.column_text(0); }, params...).value();
}

}  // namespace velmor::database::testing
