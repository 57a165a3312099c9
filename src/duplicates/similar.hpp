// Groups of images that look alike: perceptual hashes within a distance of
// each other are joined, transitively, into one group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/task_arena.h>

#include "duplicates/group.hpp"
#include "error/error.hpp"
#include "filesystem/file_record.hpp"

namespace velmor::filesystem { class HashCacheSession; class SafetyLookupCache; class SafetyPolicy; }
namespace velmor::jobs { class JobProgress; }

namespace velmor::duplicates {

// The distance above which two images never count as similar, whatever the caller asks.
inline constexpr std::uint32_t kMaxSimilarityThreshold = 10;

// The root of `index` in the union-find forest `parents`; every entry on the
// way is pointed at the root.
[[nodiscard]] std::size_t union_find_root(std::vector<std::size_t>& parents, std::size_t index);

// Hashes the candidates on `arena` (through the hash cache; images that
// cannot be hashed take part in nothing), joins every pair whose distance is
// at most `threshold`, and gives one group of kind SimilarImage per class of
// two or more images. Fails only with ScanCancelled.
[[nodiscard]] error::Result<std::vector<DuplicateGroup>> group_similar_images(
    filesystem::HashCacheSession& cache, const filesystem::SafetyPolicy& policy,
    filesystem::SafetyLookupCache& lookups, const std::vector<filesystem::FileRecord>& candidates,
    std::uint32_t threshold, jobs::JobProgress& progress, tbb::task_arena& arena);

}  // namespace velmor::duplicates
