// src/cleanup/preview.hpp: what a cleanup of a selection would do, worked out
// without touching anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "filesystem/safety.hpp"

namespace velmor::platform {
class Trash;
}

namespace velmor::cleanup {

struct CleanupPreviewItem {
    std::string path;  // the normalised path, as display text
    std::uint64_t size_bytes = 0;  // allocated bytes; 0 when the path does not exist
    filesystem::SafetyLevel level = filesystem::SafetyLevel::Blocked;
    std::vector<std::string> reasons;
    bool allowed = false;  // it exists and its level is safe or review
    bool exists = false;   // its metadata could be read without following a link
};

// One item per path, in input order, judged by the execution's own rule
// (judge_cleanup_item); the paths are evaluated in parallel. A blocked item
// is not measured (size 0); the others are measured as the storage job
// measures a location (a hard-linked file once).
[[nodiscard]] std::vector<CleanupPreviewItem> evaluate_cleanup_preview_items(const std::vector<std::string>& paths,
                                                                            const filesystem::SafetyPolicy& policy,
                                                                            const platform::Trash& trash,
                                                                            filesystem::SafetyPurpose purpose);

// The reply of `preview_cleanup` for the selected paths (normalised as a
// cleanup normalises them; its refusals are the errors).
[[nodiscard]] error::Result<nlohmann::ordered_json> preview_cleanup(const filesystem::SafetyPolicy& policy,
                                                                    const platform::Trash& trash,
                                                                    const std::vector<std::string>& paths);

}  // namespace velmor::cleanup
