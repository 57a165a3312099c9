// How much the system volumes and the data volume use, from the APFS listing
// of the disk tool ("diskutil apfs list -plist"). The tool exists only on
// macOS; elsewhere the details are simply unavailable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::storage {

struct ApfsRoleUsage {
    std::uint64_t system_bytes = 0;  // in use by the System, VM, Preboot, Recovery and Update volumes
    std::uint64_t data_bytes = 0;    // in use by the Data volumes

    bool operator==(const ApfsRoleUsage&) const = default;
};

// Reads the listing, an XML or binary property list. nullopt when it does not
// parse or holds no container with a Data volume.
[[nodiscard]] std::optional<ApfsRoleUsage> parse_apfs_role_usage(std::string_view listing);

// What the disk tool gave: its figures, or none. No figures from a system
// without the tool (Linux has no volume roles to read) is not a failure;
// `failed` is set only when the tool is there and did not answer.
struct ApfsReading {
    std::optional<ApfsRoleUsage> usage;
    bool failed = false;
};

// Runs the disk tool once through `runner` (with a time-out) and parses its
// output; no figures when the tool is missing, fails, hangs or prints
// something else.
[[nodiscard]] ApfsReading read_apfs_role_usage(support::ProcessRunner& runner);

}  // namespace velmor::storage
