/*
 * Scores the members of one duplicate group and picks the copy to keep. recommend_copy_to_keep
 * gets a safety verdict for each member, hands it to keep_score, lets choose_member find the
 * winner and has recommendation_sentence turn the winner's reasons into text. Members, verdicts
 * and scores are parallel vectors joined by index, so none of them may be reordered alone. Folders
 * are matched by path components against KeepFolders, which a caller can build once and pass in
 * for many groups.
 */
#include "duplicates/keep.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "error/error.hpp"
#include "support/path_components.hpp"
#include "platform/user_dirs.hpp"

namespace velmor::duplicates {
namespace {

using filesystem::FileRecord;
using filesystem::SafetyLevel;
using filesystem::SafetyPolicy;

// Outweighs the other terms together: a protected copy scores at least 1000 - 20 - 15 - 30 = 935,
// while one elsewhere cannot exceed +20. Keep that gap when changing a weight.
constexpr std::int64_t kProtectedBonus = 1000;
constexpr std::int64_t kScratchPenalty = 20;
constexpr std::int64_t kLibraryBonus = 20;
constexpr std::int64_t kCopyNamePenalty = 15;
// A std::size_t because std::min compares it with a component count. Paths of 30 and 45 components
// both lose 30 points.
constexpr std::size_t kMaxDepthPenalty = 30;

// The folders the score looks at, on the two systems. A Linux home keeps them
// where user-dirs.dirs says, in the user's language; an English one matches
// the macOS names but for ~/Videos.
//
// | effect | macOS                                      | Linux (user-dirs.dirs)                          |
// |--------|--------------------------------------------|-------------------------------------------------|
// | - 20   | ~/Downloads, ~/Desktop                     | the download and desktop folders                |
// | + 20   | ~/Documents, ~/Pictures, ~/Movies, ~/Music | the documents, pictures, videos, music folders  |
struct ScoredFolders {
    std::array<std::string_view, 4> macos_names;  // below the home folder; "" ends the list
    std::array<platform::UserFolder, 4> user_folders;
    // Slots left out of the initializer of user_folders hold a value-initialized enumerator, which
    // cannot mark an end as "" does in macos_names, so the used entries are counted here.
    std::size_t user_folder_count;
};
constexpr ScoredFolders kScratchFolders{{"Downloads", "Desktop", "", ""},
                                        {platform::UserFolder::Download, platform::UserFolder::Desktop},
                                        2};
constexpr ScoredFolders kLibraryFolders{{"Documents", "Pictures", "Movies", "Music"},
                                        {platform::UserFolder::Documents, platform::UserFolder::Pictures,
                                         platform::UserFolder::Videos, platform::UserFolder::Music},
                                        4};

constexpr std::string_view kProtectedReason = "it is in a protected location";
constexpr std::string_view kLibraryReason = "it is in an organized library folder";
constexpr std::string_view kNotCopyReason = "its name is not a copy name";
constexpr std::string_view kOldestReason = "it is the oldest copy";
constexpr std::string_view kLayoutSentence = "Kept because it best matches your library layout.";

// Compares whole components, so a folder ending in "Downloads" does not cover a path through
// "Downloads2". The size test must come first, because std::equal reads as many path components as
// the folder has.
bool under_any(const std::vector<std::string_view>& path, const std::vector<std::vector<std::string>>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::vector<std::string>& folder) {
        return folder.size() <= path.size() && std::equal(folder.begin(), folder.end(), path.begin());
    });
}

// The component lists of the folders of `folders` under the policy's home and
// where user-dirs.dirs puts them.
std::vector<std::vector<std::string>> scored_folder_components(const SafetyPolicy& policy,
                                                               const ScoredFolders& folders) {
    std::vector<std::vector<std::string>> lists;
    const std::vector<std::string_view> home = support::lexical_components(policy.home());
    for (const std::string_view name : folders.macos_names) {
        if (name.empty()) break;
        // Copied into owned strings: lexical_components gives views, and the lists are kept beyond
        // this call.
        std::vector<std::string>& list = lists.emplace_back(home.begin(), home.end());
        list.emplace_back(name);
    }
    for (std::size_t i = 0; i < folders.user_folder_count; ++i) {
        // A user folder without a path is skipped. One that repeats a macOS name, such as
        // ~/Documents, is listed twice, which is harmless because under_any needs just one match.
        if (const auto& folder = policy.user_dirs().path(folders.user_folders[i])) {
            const std::vector<std::string_view> components = support::lexical_components(*folder);
            lists.emplace_back(components.begin(), components.end());
        }
    }
    return lists;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so is_copy_name checks its trailing counter for emptiness itself.
bool all_ascii_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_ascii_digit); }

// Needs one score per member. The current choice survives only with a higher score, or with an
// equal score and a strictly older time; scores 5 and 5 with times 100 and 100 therefore give
// index 1.
std::size_t choose_member(const std::vector<FileRecord>& members, const std::vector<KeepScore>& scores) {
    std::size_t chosen = 0;
    for (std::size_t k = 1; k < members.size(); ++k) {
        const bool current_wins =
            scores[chosen].score > scores[k].score ||
            (scores[chosen].score == scores[k].score && members[chosen].modified < members[k].modified);
        if (!current_wins) chosen = k;
    }
    return chosen;
}

std::string recommendation_sentence(const std::vector<FileRecord>& members, std::size_t chosen,
                                    std::vector<std::string> reasons) {
    // Strictly older, so a chosen copy that shares the earliest time still counts as the oldest.
    const bool someone_older = std::any_of(members.begin(), members.end(), [&](const FileRecord& member) {
        return member.modified < members[chosen].modified;
    });
    if (someone_older && reasons.empty()) return std::string(kLayoutSentence);
    // From here on the list holds at least one reason: either one was earned, or this one is
    // added.
    if (!someone_older) reasons.emplace_back(kOldestReason);
    return fmt::format("Recommended to keep because {}.", fmt::join(reasons, ", "));
}

}  // namespace

bool is_copy_name(std::string_view stem) {
    if (stem.find(" copy") != std::string_view::npos) return true;
    if (stem.ends_with("-copy") || stem.ends_with("_copy")) return true;
    if (stem.ends_with(')')) {
        // In "beach (12)" the size is 10 and the bracket is at 6, so 10 - 6 - 2 = 2 characters are
        // tested: "12".
        const std::size_t open = stem.rfind('(');
        if (open != std::string_view::npos) {
            // Settled here either way: "beach 2 (a)" is not a copy name.
            return all_ascii_digits(stem.substr(open + 1, stem.size() - open - 2));
        }
    }
    // A trailing counter has one or two digits: "beach 2" matches, "trip 2019" does not.
    const std::size_t space = stem.rfind(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view counter = stem.substr(space + 1);
    return !counter.empty() && counter.size() <= 2 && all_ascii_digits(counter);
}

std::string file_stem_text(std::string_view path) {
    const std::string_view name = support::path_file_name(path);
    // Without this case the dot at index 1 would cut ".." down to ".".
    if (name == "..") return std::string(name);
    // The cut is made on the raw bytes; a dot is ASCII, so it cannot split a UTF-8 sequence.
    // "archive.tar.gz" gives "archive.tar".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return error::display_text(name);
    return error::display_text(name.substr(0, dot));
}

KeepFolders KeepFolders::of(const SafetyPolicy& policy) {
    return {scored_folder_components(policy, kScratchFolders), scored_folder_components(policy, kLibraryFolders)};
}

// Finds the folders again on each call; for many members, build KeepFolders once and use the other
// overload.
KeepScore keep_score(const SafetyPolicy& policy, const FileRecord& member, SafetyLevel safety) {
    return keep_score(KeepFolders::of(policy), member, safety);
}

// Penalties add no reason, so the list can end up empty. For example, "report (1).pdf" in
// ~/Documents with 6 components scores 20 - 15 - 6 = -1 and beats "report.pdf" in ~/Downloads with
// 5 components, at -20 - 5 = -25.
KeepScore keep_score(const KeepFolders& folders, const FileRecord& member, SafetyLevel safety) {
    KeepScore keep;
    if (safety == SafetyLevel::Protected || safety == SafetyLevel::Blocked) {
        keep.score = kProtectedBonus;
        keep.reasons.emplace_back(kProtectedReason);
    }
    const std::vector<std::string_view> components = support::lexical_components(member.path);
    // Shown text replaces only bytes that are not UTF-8, never an ASCII byte,
    // so "/tmp/" is found in the path's bytes as in its shown text.
    if (under_any(components, folders.scratch) || member.path.find("/tmp/") != std::string::npos) {
        keep.score -= kScratchPenalty;
    } else if (under_any(components, folders.library)) {
        keep.score += kLibraryBonus;
        keep.reasons.emplace_back(kLibraryReason);
    }
    if (is_copy_name(file_stem_text(member.path))) {
        keep.score -= kCopyNamePenalty;
    } else {
        keep.reasons.emplace_back(kNotCopyReason);
    }
    keep.score -= static_cast<std::int64_t>(std::min(components.size(), kMaxDepthPenalty));
    return keep;
}

DuplicateGroup recommend_copy_to_keep(const SafetyPolicy& policy, DuplicateKind kind, std::string hash,
                                      std::vector<FileRecord> members, bool verified,
                                      filesystem::SafetyLookupCache* lookups, const KeepFolders* folders) {
    std::optional<KeepFolders> own_folders;
    // own_folders is declared at function scope so that this pointer stays valid through the loop.
    if (folders == nullptr) folders = &own_folders.emplace(KeepFolders::of(policy));
    std::vector<SafetyLevel> safety;
    std::vector<KeepScore> scores;
    safety.reserve(members.size());
    scores.reserve(members.size());
    for (const FileRecord& member : members) {
        constexpr auto kPurpose = filesystem::SafetyPurpose::Cleanup;
        safety.push_back(lookups != nullptr
                             ? filesystem::classify_path_safety(policy, member.path, kPurpose, *lookups,
                                                                filesystem::KnownEntry::NotFolder)
                                   .level
                             : filesystem::classify_path_safety(policy, member.path, kPurpose).level);
        scores.push_back(keep_score(*folders, member, safety.back()));
    }
    const std::size_t chosen = members.empty() ? 0 : choose_member(members, scores);

    DuplicateGroup group;
    group.kind = kind;
    group.verified = verified;
    // Must come before the next line, which moves the hash away.
    group.id = duplicate_group_id(kind, hash);
    group.hash = std::move(hash);
    // Without members only kind, verified, id and hash are filled in; the code below needs a first
    // and a chosen member.
    if (members.empty()) return group;
    group.file_kind = filesystem::file_kind_for_extension(members.front().extension);
    // Moving the reasons out is possible only now that the choice has been made.
    group.recommendation_reason = recommendation_sentence(members, chosen, std::move(scores[chosen].reasons));
    for (std::size_t i = 0; i < members.size(); ++i) {
        const FileRecord& member = members[i];
        const bool keep = i == chosen;
        group.files.push_back({error::display_text(member.path), member.size_bytes, member.modified, safety[i], keep});
        group.size_bytes = std::max(group.size_bytes, member.size_bytes);
        // Depends on the order of the SafetyLevel enumerators. With sizes 10, 10 and 12 and the
        // last one kept, 20 bytes are reclaimable, or 10 if one of the others is blocked.
        if (!keep && safety[i] <= SafetyLevel::Review) group.reclaimable_bytes += member.size_bytes;
    }
    group.recommended_original = group.files[chosen].path;
    return group;
}

}  // namespace velmor::duplicates
