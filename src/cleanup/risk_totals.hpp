// The totals of one safety level of a cleanup scan, as the scan summary
// stores them under "safe", "review" and "protected".
#pragma once

#include <cstdint>

namespace velmor::cleanup {

struct RiskTotals {
    std::uint64_t bytes = 0;  // bytes of the findings of that level
    std::uint64_t count = 0;  // number of findings of that level

    bool operator==(const RiskTotals&) const = default;
};

}  // namespace velmor::cleanup
