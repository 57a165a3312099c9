// The totals of one safety level of a cleanup scan, as the scan summary
// stores them under "safe", "review" and "protected"; the summary readers
// give them to every screen that shows them.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace velmor::state {

struct RiskTotals {
    std::uint64_t bytes = 0;  // bytes of the findings of that level
    std::uint64_t count = 0;  // number of findings of that level

    bool operator==(const RiskTotals&) const = default;
};

// {"bytes", "count"}.
void to_json(nlohmann::json& json, const RiskTotals& totals);

}  // namespace velmor::state
