// src/security/status.hpp: the one-look answer to whether this computer is
// all right, computed from the database on every call and never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "support/time.hpp"

namespace velmor::database {
struct Db;
}

namespace velmor::security {

enum class SecurityLevel { Protected = 0, ScanRecommended = 1, AtRisk = 2 };

// "protected", "scan_recommended" or "at_risk".
[[nodiscard]] std::string_view security_level_name(SecurityLevel level) noexcept;

// Fields in the order of the JSON keys.
struct SecurityStatus {
    SecurityLevel level = SecurityLevel::ScanRecommended;
    std::string headline;
    std::string on_demand_engine;
    std::string realtime_protection;
    std::uint64_t definitions_count = 0;  // definition rows + the built-in EICAR test signature
    std::optional<std::string> definitions_version;
    std::optional<std::string> last_scan_at;  // finished_at of the newest completed security scan
    std::uint64_t files_scanned = 0;
    std::uint64_t threats_detected = 0;
    std::uint64_t suspicious_items = 0;
    std::uint64_t unresolved_threats = 0;
    std::uint64_t quarantined_items = 0;
    bool full_disk_access = false;
    std::string reputation_service;
    std::string yara_engine;
};

// Callers run state::probe_full_disk_access first (never under the database
// lock) and pass true only for Granted. Fails only with the Database error.
[[nodiscard]] error::Result<SecurityStatus> load_security_status(database::Db& db, bool full_disk_access);
// The same, judged against the clock reading `now` (tests).
[[nodiscard]] error::Result<SecurityStatus> load_security_status(database::Db& db, bool full_disk_access,
                                                                 support::SystemTime now);

// Writes the 15 keys, in declared order, as one object into `writer`
// (replacing what it held); the caller embeds or dumps it.
void serialize_security_status(const SecurityStatus& status, nlohmann::ordered_json& writer);

}  // namespace velmor::security
