/*
 * Builds the security summary from the database and writes it as JSON. load_security_status has
 * read_status_rows fetch all rows under the connection's lock, then parses the last scan's summary
 * and fills a SecurityStatus without it. decide_level runs after the scan fields are set, because
 * it reads them, and its result also picks the headline. serialize_security_status only copies the
 * finished status.
 */
#include "security/status.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include "database/connection.hpp"

namespace velmor::security {
namespace {

// A scan older than this (whole seconds) no longer vouches for the computer: 8 days.
constexpr std::int64_t kScanFreshSeconds = 691'200;

struct LevelText {
    std::string_view name;
    std::string_view headline;
};

// Indexed by the numeric value of SecurityLevel, so the order here must match the enumerators; a
// new level needs its row at the same position.
constexpr std::array<LevelText, 3> kLevels{{
    {"protected", "No threats found in your last scan"},
    {"scan_recommended", "Run a scan to check your computer"},
    {"at_risk", "Threats need your attention"},
}};

struct CompletedScan {
    std::optional<std::string> finished_at;
    std::int64_t files_scanned = 0;
    std::optional<std::string> summary;
};

// Plain copies of what the queries returned, so nothing here depends on the connection once the
// lock is gone. An empty `scan` means no completed security scan exists.
struct StatusRows {
    std::int64_t definitions = 0;
    std::optional<std::string> definitions_version;
    std::int64_t quarantined = 0;
    std::optional<CompletedScan> scan;
};

error::Result<std::int64_t> read_count(database::Statement& row) { return row.column_int64(0); }

error::Result<StatusRows> read_status_rows(database::Db& db) {
    StatusRows rows;
    // One lock spans all four queries, so other users of this mutex cannot change the tables
    // between the counts and the scan row.
    const std::lock_guard lock(db.mutex);
    auto definitions = database::query_one(db.connection, "SELECT count(*) FROM threat_definitions", read_count);
    if (!definitions) return error::fail(std::move(definitions.error()));
    auto version = database::query_optional(
        db.connection, "SELECT version FROM threat_definition_bundles ORDER BY installed_at DESC LIMIT 1",
        [](database::Statement& row) { return row.column_text(0); });
    if (!version) return error::fail(std::move(version.error()));
    auto quarantined = database::query_one(
        db.connection, "SELECT count(*) FROM quarantine_items WHERE status = 'quarantined'", read_count);
    if (!quarantined) return error::fail(std::move(quarantined.error()));
    // Two kinds of absence stay distinct: no matching row leaves the whole scan empty, while a
    // NULL finished_at gives a scan without a time. Any column that fails to read fails the whole
    // load.
    auto scan = database::query_optional(
        db.connection,
        "SELECT finished_at, files_scanned, summary_json FROM scan_history WHERE kind = 'security' AND "
        "status = 'completed' ORDER BY finished_at DESC LIMIT 1",
        [](database::Statement& row) -> error::Result<CompletedScan> {
            auto finished_at = row.column_optional_text(0);
            if (!finished_at) return error::fail(std::move(finished_at.error()));
            auto files = row.column_int64(1);
            if (!files) return error::fail(std::move(files.error()));
            auto summary = row.column_optional_text(2);
            if (!summary) return error::fail(std::move(summary.error()));
            return CompletedScan{std::move(*finished_at), *files, std::move(*summary)};
        });
    if (!scan) return error::fail(std::move(scan.error()));
    return StatusRows{*definitions, std::move(*version), *quarantined, std::move(*scan)};
}

// A member counts only as a non-negative integer.
std::uint64_t summary_count(const nlohmann::json& summary, std::string_view key) {
    if (!summary.is_object()) return 0;
    const auto found = summary.find(key);
    if (found == summary.end()) return 0;
    // The parser stores 3 as unsigned and -3 as signed, but a value built in code may be a signed
    // 3, hence the second test. A fraction such as 1.5 or a string "3" counts 0.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
    return 0;
}

// Threats are tested first, so an old scan with unresolved threats still gives AtRisk rather than
// ScanRecommended. A missing or unreadable finish time counts as no scan. The age limit is
// exclusive: 691,199 seconds is still Protected, 691,200 is not.
SecurityLevel decide_level(const SecurityStatus& status, support::SystemTime now) {
    if (status.unresolved_threats > 0) return SecurityLevel::AtRisk;
    if (!status.last_scan_at) return SecurityLevel::ScanRecommended;
    const auto finished = support::parse_rfc3339_seconds(*status.last_scan_at);
    if (!finished) return SecurityLevel::ScanRecommended;
    const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A finish time in the future counts as recent.
    if (now_seconds - *finished >= kScanFreshSeconds) return SecurityLevel::ScanRecommended;
    return SecurityLevel::Protected;
}

}  // namespace

std::string_view security_level_name(SecurityLevel level) noexcept {
    return kLevels[static_cast<std::size_t>(level)].name;
}

error::Result<SecurityStatus> load_security_status(database::Db& db, bool full_disk_access) {
    return load_security_status(db, full_disk_access, std::chrono::system_clock::now());
}

// Takes the time as a parameter, so the freshness decision can be repeated for a fixed moment; the
// other overload passes the system clock.
error::Result<SecurityStatus> load_security_status(database::Db& db, bool full_disk_access, support::SystemTime now) {
    auto rows = read_status_rows(db);
    if (!rows) return error::fail(std::move(rows.error()));
    SecurityStatus status;
    // Without a scan these fields keep their defaults. With one, the parse is told not to throw:
    // bad or empty text gives a discarded value, which is no object, so summary_count returns 0.
    if (rows->scan) {
        // Parsed after the lock is released; a summary that does not read counts 0.
        const nlohmann::json summary = nlohmann::json::parse(rows->scan->summary.value_or(""), nullptr, false);
        status.last_scan_at = rows->scan->finished_at;
        // Clamped before the cast, since a stored -1 would otherwise turn into a huge unsigned
        // count.
        status.files_scanned = static_cast<std::uint64_t>(std::max<std::int64_t>(rows->scan->files_scanned, 0));
        status.threats_detected = summary_count(summary, "threats");
        status.suspicious_items = summary_count(summary, "suspicious");
        status.unresolved_threats = summary_count(summary, "unresolvedThreats");
    }
    status.level = decide_level(status, now);
    status.headline = kLevels[static_cast<std::size_t>(status.level)].headline;
    status.on_demand_engine = "active";
    status.realtime_protection = "not_yet_available";
    // One more than the table holds: an empty table reports 1, and 120 rows report 121.
    status.definitions_count = static_cast<std::uint64_t>(std::max<std::int64_t>(rows->definitions, 0)) + 1;
    status.definitions_version = std::move(rows->definitions_version);
    status.quarantined_items = static_cast<std::uint64_t>(std::max<std::int64_t>(rows->quarantined, 0));
    status.full_disk_access = full_disk_access;
    status.reputation_service = "not_yet_available";
    status.yara_engine = "not_yet_available";
    return status;
}

void serialize_security_status(const SecurityStatus& status, nlohmann::ordered_json& writer) {
    // An absent value is written as null, so the key is present in either case. Both branches name
    // the JSON type because the conditional needs a common one.
    const auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    // Replaces whatever `writer` held before; the keys then keep the order in which they are
    // assigned below.
    writer = nlohmann::ordered_json::object();
    writer["level"] = security_level_name(status.level);
    writer["headline"] = status.headline;
    writer["onDemandEngine"] = status.on_demand_engine;
    writer["realtimeProtection"] = status.realtime_protection;
    writer["definitionsCount"] = status.definitions_count;
    writer["definitionsVersion"] = optional_text(status.definitions_version);
    writer["lastScanAt"] = optional_text(status.last_scan_at);
    writer["filesScanned"] = status.files_scanned;
    writer["threatsDetected"] = status.threats_detected;
    writer["suspiciousItems"] = status.suspicious_items;
    writer["unresolvedThreats"] = status.unresolved_threats;
    writer["quarantinedItems"] = status.quarantined_items;
    writer["fullDiskAccess"] = status.full_disk_access;
    writer["reputationService"] = status.reputation_service;
    writer["yaraEngine"] = status.yara_engine;
}

}  // namespace velmor::security
