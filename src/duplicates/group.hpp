// The groups the duplicate finder reports: exact copies and visually similar
// images, each with the copy recommended for keeping.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "filesystem/file_record.hpp"
#include "filesystem/safety.hpp"

namespace velmor::duplicates {

enum class DuplicateKind { Exact, SimilarImage };

// "exact" or "similar_image".
[[nodiscard]] std::string_view duplicate_kind_text(DuplicateKind kind);
// "Exact" or "SimilarImage": the name that enters the group id.
[[nodiscard]] std::string_view duplicate_kind_name(DuplicateKind kind);

struct DuplicateFile {
    std::string path;  // display text of the member's path
    std::uint64_t size_bytes = 0;
    std::int64_t modified_at = 0;  // Unix seconds
    filesystem::SafetyLevel safety = filesystem::SafetyLevel::Blocked;  // for the purpose cleanup
    bool recommended_keep = false;

    bool operator==(const DuplicateFile&) const = default;
};

struct DuplicateGroup {
    std::string id;  // 16 lowercase hex digits, stable across scans (duplicate_group_id)
    DuplicateKind kind = DuplicateKind::Exact;
    filesystem::FileKind file_kind = filesystem::FileKind::Other;  // of the first member's extension
    std::string hash;  // full BLAKE3 hex (exact) or the first member's perceptual hash text (similar)
    std::uint64_t size_bytes = 0;  // the largest member
    // Sizes of the members not kept whose safety is safe or review.
    std::uint64_t reclaimable_bytes = 0;
    std::vector<DuplicateFile> files;  // two or more, in walk order
    std::string recommended_original;
    std::string recommendation_reason;
    // Every member compared byte for byte with the first one.
    bool verified = false;

    bool operator==(const DuplicateGroup&) const = default;
};

// The first 16 lowercase hex digits of BLAKE3 of the kind's name followed by the hash text.
[[nodiscard]] std::string duplicate_group_id(DuplicateKind kind, std::string_view hash);

// {"id", "kind", "fileKind", "hash", "sizeBytes", "reclaimableBytes", "files",
// "recommendedOriginal", "recommendationReason", "verified"}; each file
// {"path", "sizeBytes", "modifiedAt", "safety", "recommendedKeep"}.
void to_json(nlohmann::json& json, const DuplicateFile& file);
void to_json(nlohmann::json& json, const DuplicateGroup& group);

// The compact JSON text of the array of `groups`, byte for byte what dumping
// the array converted with to_json gives (keys in their sorted order), written
// without building the document: a large scan's result holds tens of
// thousands of objects. Throws what the dump throws for invalid UTF-8.
[[nodiscard]] std::string groups_json_text(std::span<const DuplicateGroup> groups);

}  // namespace velmor::duplicates
