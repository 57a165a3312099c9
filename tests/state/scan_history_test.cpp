/*
 * Checks that recording a finished job writes a completed row to scan_history under the job's id,
 * with the counts held by its progress object. The row is read back with plain SQL, so the stored
 * columns themselves are compared.
 */
#include "state/scan_history.hpp"

#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "jobs/progress.hpp"
#include "support/test_state.hpp"

namespace velmor::state {
namespace {

using nlohmann::json;

TEST(ScanHistory, JobRowIsWrittenCompletedWithTheJobsCounts) {
    testing::TestApp app;
    jobs::JobProgress progress("job-1", "duplicates", nullptr, std::make_shared<jobs::JobControl>());
    progress.files_scanned = 7;
    progress.bytes_scanned = 700;
    progress.errors = 1;
    ASSERT_TRUE(record_scan_history(*app.state->db, "duplicates", progress, json{{"groups", 2}}));
    // Taken only after record_scan_history has returned; it guards the direct use of the
    // connection below.
    std::lock_guard lock(app.state->db->mutex);
    auto row = database::query_one(
        app.state->db->connection,
        "SELECT kind, roots_json, status, started_at = finished_at, files_scanned, bytes_scanned, errors, summary_json "
        "FROM scan_history WHERE id = ?1",
        [](database::Statement& s) -> error::Result<std::string> {
            return s.column_text(0).value() + "|" + s.column_text(1).value() + "|" + s.column_text(2).value() + "|" +
                   std::to_string(s.column_int64(3).value()) + "|" + std::to_string(s.column_int64(4).value()) + "|" +
                   std::to_string(s.column_int64(5).value()) + "|" + std::to_string(s.column_int64(6).value()) + "|" +
                   s.column_text(7).value();
        },
        std::string_view("job-1"));
    ASSERT_TRUE(row);
    // The fourth field is the outcome of started_at = finished_at, so 1 means both columns hold
    // the same time. The job passed no roots, hence the empty list.
    EXPECT_EQ(*row, R"(duplicates|[]|completed|1|7|700|1|{"groups":2})");
}

}  // namespace
}  // namespace velmor::state
