// src/applications/last_used.hpp: when an application was last started, from
// its program file's access time. macOS keeps a last-used date per bundle in
// Spotlight; Linux keeps none, and the access time is the closest fact:
// - it counts only when later than the modification time (a program not read
//   since it was written has no date, and is never unused);
// - it counts only on a mount that records access times: not `noatime`, not
//   read-only (a read-only image such as a snap keeps the time it was built);
// - under the default `relatime` a start renews it at most once a day, so a
//   time older than 90 days still proves no start since;
// - other readers (a backup, a search indexer) renew it too, which can only
//   make an application look used, never unused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/time.hpp"

namespace velmor::applications {

struct MountEntry {
    std::string mount_point;  // octal escapes of /proc/self/mountinfo undone
    bool records_access_times = true;  // neither noatime nor ro among the per-mount options
};

// The mounts in the order listed; later mounts stack over earlier ones.
[[nodiscard]] std::vector<MountEntry> parse_mountinfo(std::string_view text);
// /proc/self/mountinfo, or `path` in tests; empty when it cannot be read.
[[nodiscard]] std::vector<MountEntry> read_mount_table(const std::string& path = "/proc/self/mountinfo");

// Whether the mount holding `real_path` (the last listed mount point that
// contains it) records access times; true when no mount is known.
[[nodiscard]] bool records_access_times(const std::vector<MountEntry>& mounts, std::string_view real_path);

// The program's last use (links followed) as RFC 3339 text in whole seconds,
// or nullopt by the rules above or when the file cannot be examined.
[[nodiscard]] std::optional<std::string> read_last_used(const std::string& program,
                                                        const std::vector<MountEntry>& mounts);

// The application counts as unused when `last_opened` parses and lies strictly before `cutoff`.
[[nodiscard]] bool is_unused(const std::optional<std::string>& last_opened, support::SystemTime cutoff);

}  // namespace velmor::applications
