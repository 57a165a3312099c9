// Readers that many screens share and no single feature owns: whether the user
// granted Full Disk Access, and the totals of the newest completed Smart Clean
// scan. Both are read-only and treat missing or malformed data as "nothing".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "state/risk_totals.hpp"
#include "error/error.hpp"
#include "support/json_reader.hpp"

namespace velmor::database {
struct Db;
}

namespace velmor::state {

enum class FullDiskAccess { Granted, Denied, Unknown };

// "granted", "denied" or "unknown".
[[nodiscard]] std::string_view full_disk_access_name(FullDiskAccess access);

// Linux has no Full Disk Access gate: the program reads what the user's
// account can read, and the home folder stands for it. Granted when the home
// folder can be listed and entered, Denied when that is refused, Unknown when
// no home folder is there. Never fails, takes no lock.
[[nodiscard]] FullDiskAccess probe_full_disk_access();

// Opens the folder at `path` (a link to one is followed), lists its first
// entry and checks it can be entered: Granted, Denied when refused for lack of
// permission, nullopt for every other outcome.
[[nodiscard]] std::optional<FullDiskAccess> probe_read_folder(const std::string& path);

struct SmartCleanTotals {
    std::string scanned_at;  // the scan's finished_at exactly as stored
    state::RiskTotals safe;
    state::RiskTotals review;
    state::RiskTotals protected_totals;

    bool operator==(const SmartCleanTotals&) const = default;
};

// {"bytes","count"} or the array [bytes, count]; each a whole number in 0..2^64-1.
[[nodiscard]] support::ReadResult<state::RiskTotals> deserialize_risk_totals(const nlohmann::json& value);

// The newest completed Smart Clean scan's totals; nullopt when there is none or
// its summary does not read. Fails only on a database error.
[[nodiscard]] error::Result<std::optional<SmartCleanTotals>> load_smart_clean_totals(database::Db& db);

// {"protected", "review", "safe", "scannedAt"}: keys in alphabetical order.
[[nodiscard]] nlohmann::json smart_clean_totals_json(const SmartCleanTotals& totals);

}  // namespace velmor::state
