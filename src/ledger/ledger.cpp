/*
 * Turns the description of a request into one row of the privacy_events table and passes a
 * database error back to the caller.
 */
#include "ledger/ledger.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace velmor::ledger {

error::Result<void> record_privacy_event(database::Db& db, std::string_view kind, std::string_view destination,
                                         const std::vector<std::string>& field_paths, std::uint64_t byte_count,
                                         std::string_view purpose) {
    // A path may hold invalid UTF-8; the replace handler writes U+FFFD for it, where the default
    // handler would throw.
    const std::string fields_json = nlohmann::json(field_paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Held until the insert is done, so that other holders of this mutex cannot use the connection
    // in between.
    std::lock_guard lock(db.mutex);
    const std::string id = support::new_uuid_v4();
    auto written = db.connection.run(
        "INSERT INTO privacy_events(id, kind, destination, fields_json, byte_count, purpose, created_at) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7)",
        id, kind, destination, fields_json, byte_count, purpose, support::now_rfc3339());
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

}  // namespace velmor::ledger
