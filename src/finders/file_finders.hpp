// The large-file and old-file finders: the biggest files under the chosen
// folders, and the files neither opened nor modified for a number of days,
// each entry with its path-safety verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/safety.hpp"
#include "support/json_reader.hpp"

namespace velmor::jobs { class JobProgress; }
namespace velmor::state { struct AppState; }

namespace velmor::finders {

// The floor of the large-file minimum size (1 MiB).
inline constexpr std::uint64_t kMinLargeFileBytes = 1'048'576;
inline constexpr std::uint64_t kDefaultResultLimit = 5000;
inline constexpr std::uint64_t kMaxResultEntries = 50'000;

// The argument "options" of start_large_files_scan.
struct LargeFileOptions {
    std::vector<std::string> roots;
    std::uint64_t min_size_bytes = 0;  // below kMinLargeFileBytes acts as kMinLargeFileBytes
    bool include_hidden = false;
    std::uint64_t limit = kDefaultResultLimit;  // clamped to 1 ... kMaxResultEntries
};

// The argument "options" of start_old_files_scan.
struct OldFileOptions {
    std::vector<std::string> roots;
    std::uint32_t older_than_days = 0;  // 0 fails the job, not the command
    std::uint64_t min_size_bytes = 0;
    bool include_hidden = false;
    std::uint64_t limit = kDefaultResultLimit;
};

[[nodiscard]] support::ReadResult<LargeFileOptions> read_large_file_options(const nlohmann::json& value);
[[nodiscard]] support::ReadResult<OldFileOptions> read_old_file_options(const nlohmann::json& value);

// One entry of either result.
struct FileEntry {
    std::string path;
    std::string name;
    std::string parent;  // "" when the path has none
    filesystem::FileKind kind = filesystem::FileKind::Other;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_at = 0;
    std::int64_t accessed_at = 0;
    std::optional<std::uint64_t> created_at;
    filesystem::SafetyLevel safety = filesystem::SafetyLevel::Blocked;
    std::vector<std::string> safety_reasons;
};

// {"path", "name", "parent", "kind", "sizeBytes", "modifiedAt", "accessedAt",
// "createdAt", "safety", "safetyReasons"}.
void to_json(nlohmann::json& json, const FileEntry& entry);

// The entry of a record with its verdict for the purpose cleanup; `lookups`,
// when given, answers the folder reads of the verdict.
[[nodiscard]] FileEntry build_file_entry(const filesystem::FileRecord& record,
                                         const filesystem::SafetyPolicy& policy,
                                         filesystem::SafetyLookupCache* lookups = nullptr);

// Old: at least `min_size_bytes`, and the later of its modification and
// access times strictly before `cutoff` (Unix seconds).
[[nodiscard]] bool is_old_file(const filesystem::FileRecord& record, std::uint64_t min_size_bytes,
                               std::int64_t cutoff);

// By size, largest first; records of equal size keep their order.
void sort_entries_by_size_desc(std::vector<filesystem::FileRecord>& records);

// The body of the "large_files" job: the result array of entries.
[[nodiscard]] error::Result<nlohmann::json> run_large_files_job(state::AppState& state,
                                                                const std::vector<std::string>& roots,
                                                                const LargeFileOptions& options,
                                                                jobs::JobProgress& progress);

// The body of the "old_files" job. Every entry is at least "review" and ends
// with the age reason; "age must be at least one day" when the age is 0.
[[nodiscard]] error::Result<nlohmann::json> run_old_files_job(state::AppState& state,
                                                              const std::vector<std::string>& roots,
                                                              const OldFileOptions& options,
                                                              jobs::JobProgress& progress);

}  // namespace velmor::finders
