#include "duplicates/group.hpp"

#include <nlohmann/json.hpp>

#include "support/blake3.hpp"

namespace velmor::duplicates {

std::string_view duplicate_kind_text(DuplicateKind kind) {
    return kind == DuplicateKind::Exact ? "exact" : "similar_image";
}

std::string_view duplicate_kind_name(DuplicateKind kind) {
    return kind == DuplicateKind::Exact ? "Exact" : "SimilarImage";
}

std::string duplicate_group_id(DuplicateKind kind, std::string_view hash) {
    std::string input(duplicate_kind_name(kind));
    input.append(hash);
    return support::blake3_hex(input).substr(0, 16);
}

void to_json(nlohmann::json& json, const DuplicateFile& file) {
    json = nlohmann::json{{"path", file.path},
                          {"sizeBytes", file.size_bytes},
                          {"modifiedAt", file.modified_at},
                          {"safety", file.safety},
                          {"recommendedKeep", file.recommended_keep}};
}

void to_json(nlohmann::json& json, const DuplicateGroup& group) {
    json = nlohmann::json{{"id", group.id},
                          {"kind", duplicate_kind_text(group.kind)},
                          {"fileKind", filesystem::file_kind_name(group.file_kind)},
                          {"hash", group.hash},
                          {"sizeBytes", group.size_bytes},
                          {"reclaimableBytes", group.reclaimable_bytes},
                          {"files", group.files},
                          {"recommendedOriginal", group.recommended_original},
                          {"recommendationReason", group.recommendation_reason},
                          {"verified", group.verified}};
}

}  // namespace velmor::duplicates
