// The storage summary: the live volume figures, the newest stored breakdown
// and the newest Smart Clean totals, read without measuring anything.
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "storage/breakdown.hpp"
#include "support/json_reader.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::state {
struct AppState;
}

namespace velmor::storage {

// A stored breakdown: an object with all seven keys (any order, others
// skipped) or an array of the seven values; the same for each category
// (five keys or values). Counts are whole numbers in 0..2^64-1.
[[nodiscard]] support::ReadResult<StorageBreakdown> deserialize_storage_breakdown(const nlohmann::json& value);

// The newest completed "storage" row; nullopt when there is none or its text
// does not read as a breakdown. Fails only on a database error.
[[nodiscard]] error::Result<std::optional<StorageBreakdown>> load_latest_storage_breakdown(database::Db& db);

// {"volume", "breakdown" (or null), "smartClean" (or null)}.
[[nodiscard]] error::Result<nlohmann::ordered_json> get_storage_summary(state::AppState& state);

}  // namespace velmor::storage
