// Helpers of the storage tests: allocated sizes as du counts them.
#pragma once

#include <cstdint>
#include <string>

#include "support/process.hpp"

namespace velmor::storage::test {

// Allocated bytes under `path` by `du -s -B1`, an independent count of the
// same thing (links not followed, a hard-linked file once).
inline std::uint64_t du_bytes(const std::string& path) {
    const auto result = testing::run_process({"/usr/bin/du", "-s", "-B1", path});
    if (result.exit_status != 0) return 0;
    return std::stoull(result.out);
}

}  // namespace velmor::storage::test
