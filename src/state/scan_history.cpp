/*
 * Looks up the latest completed scan_history row of a kind and writes such rows. Both lookups use
 * the same filter and ordering on finished_at, so under one lock they settle on the same scan
 * unless two rows share a time; change them together.
 */
#include "state/scan_history.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "jobs/progress.hpp"
#include "support/time.hpp"

namespace velmor::state {

error::Result<std::optional<CompletedScan>> newest_completed_scan(database::Db& db, std::string_view kind) {
    const std::lock_guard lock(db.mutex);
    return database::query_optional(
        db.connection,
        "SELECT finished_at, summary_json FROM scan_history WHERE kind = ?1 AND status='completed' "
        "ORDER BY finished_at DESC LIMIT 1",
        [](database::Statement& row) -> error::Result<CompletedScan> {
            auto finished_at = row.column_text(0);
            if (!finished_at) return error::fail(std::move(finished_at.error()));
            auto summary = row.column_text(1);
            if (!summary) return error::fail(std::move(summary.error()));
            return CompletedScan{std::move(*finished_at), std::move(*summary)};
        },
        kind);
}

error::Result<std::optional<std::string>> newest_completed_scan_id(database::Connection& connection,
                                                                   std::string_view kind) {
    // Receives the bare connection rather than the Db, so it has no mutex to take and leaves the
    // locking to its caller.
    return database::query_optional(
        connection,
        "SELECT id FROM scan_history WHERE kind = ?1 AND status='completed' ORDER BY finished_at DESC LIMIT 1",
        [](database::Statement& row) { return row.column_text(0); }, kind);
}

error::Result<void> record_scan_history(database::Db& db, std::string_view kind, const jobs::JobProgress& progress,
                                        const nlohmann::json& summary) {
    // The default error handler would throw on text that is not UTF-8. Serialising before the lock
    // keeps a large summary from holding up other database users.
    const std::string summary_text = summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::lock_guard lock(db.mutex);
    // Read under the lock, so rows are stamped in the order they are written, as long as the clock
    // does not step back.
    const std::string now = support::now_rfc3339();
    // ?3 fills both started_at and finished_at, so the row carries no duration.
    auto written = db.connection.run(
        "INSERT OR REPLACE INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
        "bytes_scanned, errors, summary_json) VALUES (?1, ?2, '[]', 'completed', ?3, ?3, ?4, ?5, ?6, ?7)",
        progress.job_id(), kind, now, static_cast<std::int64_t>(progress.files_scanned.load()),
        static_cast<std::int64_t>(progress.bytes_scanned.load()), static_cast<std::int64_t>(progress.errors.load()),
        summary_text);
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

}  // namespace velmor::state
