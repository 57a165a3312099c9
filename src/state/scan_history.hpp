// The scan_history table's shared reads and writes: the newest completed scan
// of a kind, and the row the simple scan jobs (duplicates, large and old files,
// applications) store when they finish.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"

namespace velmor::database {
class Connection;
struct Db;
}  // namespace velmor::database
namespace velmor::jobs { class JobProgress; }

namespace velmor::state {

struct CompletedScan {
    std::string finished_at;   // exactly as stored
    std::string summary_json;  // the stored text, not parsed
};

// The completed scan of `kind` that finished last; nullopt when there is none.
// Takes the database lock; fails on a database error, a NULL summary among them.
[[nodiscard]] error::Result<std::optional<CompletedScan>> newest_completed_scan(database::Db& db,
                                                                                std::string_view kind);

// The id of that scan, for a caller that holds the database lock and reads the
// scan's results under the same lock.
[[nodiscard]] error::Result<std::optional<std::string>> newest_completed_scan_id(database::Connection& connection,
                                                                                 std::string_view kind);

// Stores the job's scan as completed now, under the job's id (a row of that id
// is replaced): its counts and `summary` as compact JSON, bytes that are not
// UTF-8 written as U+FFFD.
[[nodiscard]] error::Result<void> record_scan_history(database::Db& db, std::string_view kind,
                                                      const jobs::JobProgress& progress, const nlohmann::json& summary);

}  // namespace velmor::state
