// Which copy of a group to keep: every member is scored by its safety,
// location, name, depth and age, and the choice is explained in a sentence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "duplicates/group.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/safety.hpp"

namespace velmor::duplicates {

// Names such as "beach copy", "beach-copy", "beach (1)" or "beach 2" (case-sensitive).
[[nodiscard]] bool is_copy_name(std::string_view stem);

// The file name without its last extension (".bashrc" keeps its name); "" when none.
[[nodiscard]] std::string file_stem_text(std::string_view path);

struct KeepScore {
    std::int64_t score = 0;
    std::vector<std::string> reasons;  // in the order earned

    bool operator==(const KeepScore&) const = default;
};

// The folders the score looks at (below), as path components: found once for
// all the groups of a scan instead of once per member.
struct KeepFolders {
    std::vector<std::vector<std::string>> scratch;  // downloads and desktop
    std::vector<std::vector<std::string>> library;  // documents, pictures, videos, music

    [[nodiscard]] static KeepFolders of(const filesystem::SafetyPolicy& policy);
};

// The score of one member, given its verdict for the purpose cleanup: +1000 in
// a protected or blocked location; -20 under ~/Downloads, ~/Desktop, the
// user's download or desktop folder or a path containing "/tmp/", else +20
// under ~/Documents, ~/Pictures, ~/Movies, ~/Music or the user's documents,
// pictures, videos or music folder (user-dirs.dirs, as the policy read it);
// -15 for a copy name; minus the path's component count (at most 30).
[[nodiscard]] KeepScore keep_score(const filesystem::SafetyPolicy& policy, const filesystem::FileRecord& member,
                                   filesystem::SafetyLevel safety);
// The same with the policy's folders found already.
[[nodiscard]] KeepScore keep_score(const KeepFolders& folders, const filesystem::FileRecord& member,
                                   filesystem::SafetyLevel safety);

// Turns two or more members (in walk order) into a finished group: the highest
// score is kept, among equal scores the oldest, among equal times the last.
// Members are files a walk found, never folders. `lookups`, when given,
// answers the folder reads of the safety verdicts; `folders`, when given, are
// the policy's (KeepFolders::of).
[[nodiscard]] DuplicateGroup recommend_copy_to_keep(const filesystem::SafetyPolicy& policy, DuplicateKind kind,
                                                    std::string hash, std::vector<filesystem::FileRecord> members,
                                                    bool verified, filesystem::SafetyLookupCache* lookups = nullptr,
                                                    const KeepFolders* folders = nullptr);

}  // namespace velmor::duplicates
