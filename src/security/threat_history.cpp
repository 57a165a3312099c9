/*
 * Writes and reads the rows of the security_events table and turns them into JSON.
 * record_security_event inserts one row, stamping the id and time itself; list_threat_history
 * selects rows and passes each to read_security_event, whose result security_event_json can
 * render. Both database functions take db.mutex themselves and hold it for the whole statement.
 * The severity is stored as its name and parsed back on reading.
 */
#include "security/threat_history.hpp"

#include <algorithm>
#include <mutex>

#include "database/connection.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace velmor::security {
namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 200;
constexpr std::uint32_t kMaxHistoryLimit = 1000;

}  // namespace

error::Result<void> record_security_event(database::Db& db, std::string_view kind, Severity severity,
                                          std::string_view title, std::optional<std::string_view> detail,
                                          std::optional<std::string_view> path) {
    const std::lock_guard lock(db.mutex);
    const auto inserted = db.connection.run(
        "INSERT INTO security_events(id, kind, severity, title, detail, path, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        support::new_uuid_v4(), kind, severity_name(severity), title, detail, path, support::now_rfc3339());
    if (!inserted) return error::fail(inserted.error());
    return {};
}

error::Result<std::vector<SecurityEvent>> list_threat_history(database::Db& db, std::optional<std::uint32_t> limit) {
    // The clamp runs after the default is filled in: 5000 becomes 1000, and 0 becomes 1 instead of
    // an empty page.
    const std::uint32_t count = std::clamp(limit.value_or(kDefaultHistoryLimit), std::uint32_t{1}, kMaxHistoryLimit);
    const std::lock_guard lock(db.mutex);
    // created_at is compared as stored, so the order is by time only while the timestamps share
    // one format. Rows with equal timestamps come in no fixed order.
    return database::query_all(db.connection,
                               "SELECT id, kind, severity, title, detail, path, created_at FROM security_events "
                               "ORDER BY created_at DESC LIMIT ?1",
                               read_security_event, count);
}

// Columns are read by position, so the SELECT list must keep this order. Nothing is moved out
// until every column has been checked.
error::Result<SecurityEvent> read_security_event(const database::Statement& row) {
    SecurityEvent event;
    auto id = row.column_text(0);
    auto kind = row.column_text(1);
    auto severity = row.column_text(2);
    auto title = row.column_text(3);
    auto detail = row.column_optional_text(4);
    auto path = row.column_optional_text(5);
    auto created_at = row.column_text(6);
    for (const error::Result<std::string>* text : {&id, &kind, &severity, &title, &created_at}) {
        if (!*text) return error::fail(text->error());
    }
    // The optional columns have another result type, so they miss the loop above. A NULL is no
    // error here: it arrives as an empty optional.
    if (!detail) return error::fail(detail.error());
    if (!path) return error::fail(path.error());
    return SecurityEvent{std::move(*id),     std::move(*kind),   parse_severity(*severity),
                         std::move(*title),  std::move(*detail), std::move(*path),
                         std::move(*created_at)};
}

nlohmann::ordered_json security_event_json(const SecurityEvent& event) {
    nlohmann::ordered_json json;
    json["id"] = event.id;
    json["kind"] = event.kind;
    json["severity"] = severity_name(event.severity);
    json["title"] = event.title;
    // Both branches must be JSON values for the conditional to compile; the null keeps the key
    // present.
    json["detail"] = event.detail ? nlohmann::ordered_json(*event.detail) : nlohmann::ordered_json(nullptr);
    json["path"] = event.path ? nlohmann::ordered_json(*event.path) : nlohmann::ordered_json(nullptr);
    json["createdAt"] = event.created_at;
    return json;
}

}  // namespace velmor::security
