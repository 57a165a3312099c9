// The storage breakdown: what uses the data volume, by ten fixed categories of
// folders measured in parallel and the derived "System Data" and "Other". It
// runs as the job "storage" and stores each result in scan_history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "storage/apfs_roles.hpp"
#include "storage/volume.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::jobs {
class JobProgress;
}
namespace velmor::state {
struct AppState;
}

namespace velmor::storage {

inline constexpr std::string_view kStorageJobKind = "storage";

struct StorageCategorySpec {
    std::string id;
    std::string label;
    std::vector<std::string> locations;  // absolute paths, measured in this order
};

struct StorageCategory {
    std::string id;
    std::string label;
    std::uint64_t bytes = 0;
    // Measured: the locations that existed, in table order. Derived: one description or none.
    std::vector<std::string> locations;
    std::string method;  // "measured" or "derived"

    bool operator==(const StorageCategory&) const = default;
};

struct StorageBreakdown {
    std::string measured_at;  // RFC 3339, UTC
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;
    std::vector<StorageCategory> categories;   // largest first
    std::uint64_t inaccessible_locations = 0;  // entries the measuring could not read
    std::vector<std::string> notes;

    bool operator==(const StorageBreakdown&) const = default;
};

// The ten measured categories in table order: each row's macOS locations
// (home-relative ones joined to `home`), then the Linux homes of the same data
// (the XDG folders of `home`, its user-dirs.dirs folders, Flatpak, Snap, /opt
// and the programs of the user's own desktop entries). A location already
// measured, or inside one that is, is left out, so no byte counts twice.
[[nodiscard]] std::vector<StorageCategorySpec> storage_category_specs(const std::string& home);

// Measures each location that exists with measure_location, whole (no
// exclusions, links not followed, hard links once within a location), and
// counts the category on the progress.
// Unreadable entries raise progress.errors; fails only with ScanCancelled.
[[nodiscard]] error::Result<StorageCategory> measure_storage_category(const StorageCategorySpec& spec,
                                                                      jobs::JobProgress& progress);

// Adds the derived categories and the notes to the measured ones and sorts
// largest first (stable: equal sizes keep table order, then "system", "other").
// The note on combined system data is added only when the details were
// expected and failed (`apfs.failed`).
[[nodiscard]] StorageBreakdown assemble_storage_breakdown(const VolumeUsage& volume,
                                                          std::vector<StorageCategory> measured,
                                                          const ApfsReading& apfs,
                                                          std::uint64_t inaccessible_locations,
                                                          std::string measured_at);

// The record with its keys in declared order ("measuredAt", "totalBytes",
// "usedBytes", "availableBytes", "categories", "inaccessibleLocations", "notes").
[[nodiscard]] nlohmann::ordered_json storage_breakdown_json(const StorageBreakdown& breakdown);
// Appends the compact JSON text of the record to `out`.
void serialize_storage_breakdown(const StorageBreakdown& breakdown, std::string& out);

// Inserts the completed breakdown as a new scan_history row of kind "storage".
[[nodiscard]] error::Result<void> record_storage_breakdown(database::Db& db, const StorageBreakdown& breakdown);

// The job body: volume, categories in parallel (in the job's own task arena),
// APFS details, the stored row; the breakdown is the job's result.
[[nodiscard]] error::Result<nlohmann::json> run_storage_breakdown_job(state::AppState& state,
                                                                      jobs::JobProgress& progress);

}  // namespace velmor::storage
