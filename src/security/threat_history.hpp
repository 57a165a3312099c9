// src/security/threat_history.hpp: the security logbook. Every scan, threat,
// quarantine step and rejected definitions import leaves one row; rows are
// never changed or deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "security/findings.hpp"

namespace velmor::database {
class Statement;
struct Db;
}  // namespace velmor::database

namespace velmor::security {

struct SecurityEvent {
    std::string id;
    std::string kind;
    Severity severity = Severity::Info;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> path;
    std::string created_at;  // RFC 3339, UTC, as stored
};

// The only writer of the history: one insert under the database lock.
[[nodiscard]] error::Result<void> record_security_event(database::Db& db, std::string_view kind, Severity severity,
                                                        std::string_view title, std::optional<std::string_view> detail,
                                                        std::optional<std::string_view> path);

// Newest first. `limit`: 200 when absent, 0 counts as 1, at most 1000. One
// unreadable row fails the whole listing (Database); no partial list.
[[nodiscard]] error::Result<std::vector<SecurityEvent>> list_threat_history(database::Db& db,
                                                                            std::optional<std::uint32_t> limit);

// One row of "SELECT id, kind, severity, title, detail, path, created_at"; an
// unknown stored severity reads as info.
[[nodiscard]] error::Result<SecurityEvent> read_security_event(const database::Statement& row);

// Keys in declared order; detail and path null when absent.
[[nodiscard]] nlohmann::ordered_json security_event_json(const SecurityEvent& event);

}  // namespace velmor::security
