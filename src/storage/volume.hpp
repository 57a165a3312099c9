// The size figures of the data volume: the file system that holds the user's
// data, read with one statvfs call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"

namespace velmor::storage {

struct VolumeUsage {
    std::string mount_point;  // where that file system is mounted, as UTF-8 (invalid bytes replaced)
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
    std::uint64_t available_bytes = 0;  // free to an unprivileged user
    std::uint64_t used_bytes = 0;       // total - free, never below 0

    bool operator==(const VolumeUsage&) const = default;
};

// The path whose file system is the data volume. On Linux the user's data
// lives on the file system of the home folder, so that is measured; "/" when
// the home folder cannot be reached.
[[nodiscard]] std::string data_volume_path();

// The figures of the file system holding `path`. A path with a NUL byte is
// InvalidPath "contains NUL"; a failing statvfs gives the path's I/O error.
[[nodiscard]] error::Result<VolumeUsage> read_volume_usage(const std::string& path);

// read_volume_usage(data_volume_path()).
[[nodiscard]] error::Result<VolumeUsage> read_data_volume_usage();

// The mount point, among the lines of a /proc/self/mountinfo text, under which
// `canonical_path` lies: the longest one on the path's own device (a mount
// hidden by a later one on a parent folder is on another device), else the
// longest one at all; "/" when no line matches.
[[nodiscard]] std::string mount_point_from_mountinfo(std::string_view mountinfo, std::string_view canonical_path,
                                                     unsigned device_major, unsigned device_minor);

// Adds "volume": {"mountPoint", "totalBytes", "freeBytes", "availableBytes", "usedBytes"} to `object`.
void serialize_volume_field(nlohmann::ordered_json& object, const VolumeUsage& volume);

}  // namespace velmor::storage
