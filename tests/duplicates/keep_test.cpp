/*
 * Checks how one copy of a duplicate group is picked for keeping, from the rules for copy names up
 * to the JSON text of finished groups. The tests build on each other: a file's stem decides
 * whether it has a copy name, that verdict joins safety, folder and depth in a score, and the
 * score ranks the members of a group. Most tests share one policy and a helper that builds file
 * records from plain paths, so the files need not exist. The user folders test instead writes a
 * user-dirs.dirs into a temporary home. The last tests hold the group ids and the JSON writer to
 * fixed values and to nlohmann's own dump.
 */
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "duplicates/group.hpp"
#include "duplicates/keep.hpp"
#include "support/path_components.hpp"
#include "filesystem/safety.hpp"
#include "support/temp_home.hpp"

namespace velmor::duplicates {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of KeepScore; inside the unnamed namespace below it would not be found. A failed comparison then
// shows the score and its reasons.
void PrintTo(const KeepScore& keep, std::ostream* out) {
    *out << keep.score << " " << nlohmann::json(keep.reasons).dump();
}

namespace {

using filesystem::FileRecord;
using filesystem::SafetyLevel;

// A home that does not exist on this machine: the policy then judges the
// paths lexically, as written, which is all the scoring looks at.
constexpr const char* kHome = "/Users/me";

// The single exclusion makes everything under Archive Protected, which the tests below use to get
// a protected copy without touching a system folder.
filesystem::SafetyPolicy make_policy() {
    filesystem::Exclusion archive;
    archive.kind = filesystem::ExclusionKind::Path;
    archive.value = "/Users/me/Archive";
    return filesystem::SafetyPolicy(kHome, "/Users/me/Library/Application Support/ai.velmor.one", {archive});
}

// Name and extension are derived from the path, so a record cannot contradict itself. Safety is
// not part of it: keep_score takes it as an argument, and recommend_copy_to_keep works it out from
// the policy.
FileRecord member(const std::string& path, std::int64_t modified, std::uint64_t size = 100) {
    FileRecord record;
    record.path = path;
    record.name = filesystem::file_name_text(path);
    record.extension = filesystem::file_extension_text(path);
    record.size_bytes = size;
    record.modified = modified;
    return record;
}

// The table shows three ways to be a copy name: "copy" in lower case after a space, hyphen or
// underscore, even inside a longer word as in "my copybook"; closing brackets holding digits or
// nothing; and a space followed by one or two digits at the end. "beach 123" has three digits and
// stays a plain name.
TEST(IsCopyName, FollowsTheCopyNameRules) {
    const struct {
        const char* stem;
        bool copy;
    } cases[] = {
        {"beach copy", true},   {"beach copy 2", true},  {"copybook", false},      {"my copybook", true},
        {"beach-copy", true},   {"beach_copy", true},    {"beach (1)", true},      {"beach(12)", true},
        {"beach ()", true},     {"beach (final)", false}, {"beach 2 (a)", false},  {"beach 1)", false},
        {"beach 2", true},      {"beach 12", true},      {"beach 123", false},     {"Copy of beach", false},
        {"beachcopy", false},   {"beach Copy", false},   {"beach ", false},        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_copy_name(c.stem), c.copy) << '"' << c.stem << '"';
}

// A dot at the very start of a name begins no extension, so ".bashrc" is its own stem. The root
// has no file name and yields an empty stem.
TEST(FileStem, DropsOnlyTheLastExtension) {
    EXPECT_EQ(file_stem_text("/a/beach (1).jpg"), "beach (1)");
    EXPECT_EQ(file_stem_text("/a/archive.tar.gz"), "archive.tar");
    EXPECT_EQ(file_stem_text("/a/.bashrc"), ".bashrc");
    EXPECT_EQ(file_stem_text("/a/README"), "README");
    EXPECT_EQ(file_stem_text("/"), "");
}

TEST(KeepScore, ScoresSafetyLocationNameAndDepth) {
    const auto policy = make_policy();
    // The root, Users, me, 38 folders and the file make 42 components. Without the limit this path
    // would score -42 instead of -30.
    std::string deep = "/Users/me";
    for (int i = 0; i < 38; ++i) deep += "/d";
    deep += "/f.txt";  // 42 components: the depth penalty stops at 30
    // The expected scores add up from 1000 for a Protected or Blocked file, 20 for a library
    // folder, -20 for Downloads, Desktop or tmp, -15 for a copy name and -1 for each component,
    // the root included. "/Users/me/Downloads/beach (1).jpg" has 5 components: -20 - 15 - 5 = -40.
    // The protected "beach copy.jpg" gets 1000 - 15 - 5 = 980. A plain name adds a reason but no
    // points, and penalties add no reason.
    const struct {
        std::string path;
        SafetyLevel safety;
        KeepScore expected;
    } cases[] = {
        {"/Users/me/Pictures/beach.jpg", SafetyLevel::Review,
         {15, {"it is in an organized library folder", "its name is not a copy name"}}},
        {"/Users/me/Downloads/beach (1).jpg", SafetyLevel::Review, {-40, {}}},
        {"/Users/me/Desktop/notes.txt", SafetyLevel::Review, {-25, {"its name is not a copy name"}}},
        {"/Users/me/tmp/beach.jpg", SafetyLevel::Review, {-25, {"its name is not a copy name"}}},
        // Location tests compare whole components, not text prefixes.
        {"/Users/me/DownloadsOld/beach.jpg", SafetyLevel::Review, {-5, {"its name is not a copy name"}}},
        {"/Users/me/Music/Live/song copy.mp3", SafetyLevel::Safe, {-1, {"it is in an organized library folder"}}},
        // No user-dirs.dirs: the videos folder is ~/Videos, a library as ~/Movies is.
        {"/Users/me/Videos/clip.mkv", SafetyLevel::Review,
         {15, {"it is in an organized library folder", "its name is not a copy name"}}},
        {"/Users/me/Archive/beach copy.jpg", SafetyLevel::Protected, {980, {"it is in a protected location"}}},
        {"/etc/beach.jpg", SafetyLevel::Blocked,
         {997, {"it is in a protected location", "its name is not a copy name"}}},
        {deep, SafetyLevel::Safe, {-30, {"its name is not a copy name"}}},
    };
    // The modification time is 0 throughout because age is no part of the score; it matters only
    // when recommend_copy_to_keep compares members.
    for (const auto& c : cases) {
        EXPECT_EQ(keep_score(policy, member(c.path, 0), c.safety), c.expected) << c.path;
    }
}

// The user's own folders count as the macOS ones do, wherever user-dirs.dirs
// puts them and in whatever language.
TEST(KeepScore, FollowsTheUsersOwnFolders) {
    // Not under /tmp, whose name costs a copy its score.
    const testing::ScopedEnv tmpdir("TMPDIR", testing::non_temporary_test_base());
    // Has to come after the change of TMPDIR, so that the temporary home is created under the new
    // base.
    const testing::TempHome home;
    // Written before the policy is built, so the folders are already named when the policy looks
    // for them. Downloads and videos lie inside the home under French names, pictures outside it
    // altogether.
    testing::write_file(home.path() + "/.config/user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\nXDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n"
                        "XDG_PICTURES_DIR=\"/srv/photos\"\n");
    const filesystem::SafetyPolicy policy(home.path(), home.path() + "/.local/share/ai.velmor.one");
    // The length of the temporary home's path varies between machines, so the depth is computed:
    // the components of the home plus one folder and the file name. The expected scores hold while
    // this stays within the limit of 30.
    const std::int64_t depth = static_cast<std::int64_t>(support::lexical_components(home.path()).size()) + 2;
    // The file name is the same in each row, so only folder and depth move the score. Films is
    // named nowhere in user-dirs.dirs and gets neither bonus nor penalty, while
    // /srv/photos/clip.mkv has 4 components with the root and scores 20 - 4 = 16.
    const struct {
        std::string path;
        KeepScore expected;
    } cases[] = {
        {home.path() + "/T\u00e9l\u00e9chargements/clip.mkv", {-20 - depth, {"its name is not a copy name"}}},
        {home.path() + "/Vid\u00e9os/clip.mkv",
         {20 - depth, {"it is in an organized library folder", "its name is not a copy name"}}},
        {"/srv/photos/clip.mkv", {20 - 4, {"it is in an organized library folder", "its name is not a copy name"}}},
        {home.path() + "/Films/clip.mkv", {-depth, {"its name is not a copy name"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keep_score(policy, member(c.path, 0), SafetyLevel::Review), c.expected) << c.path;
    }
}

struct KeepCase {
    const char* name;
    std::vector<FileRecord> members;
    // Index into members of the copy that has to be recommended.
    std::size_t kept;
    // The whole recommendation sentence, compared exactly, so a change of wording or of the order
    // of reasons fails the case.
    const char* reason;
};

class RecommendCopyToKeep : public ::testing::TestWithParam<KeepCase> {};

// Besides the choice itself, this checks that the members keep their input order and that exactly
// one of them is marked, the same one that recommended_original names.
TEST_P(RecommendCopyToKeep, KeepsTheBestScoreThenTheOldestThenTheLast) {
    const KeepCase& c = GetParam();
    const auto policy = make_policy();
    const DuplicateGroup group = recommend_copy_to_keep(policy, DuplicateKind::Exact, "h", c.members, true);
    ASSERT_EQ(group.files.size(), c.members.size());
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        EXPECT_EQ(group.files[i].path, c.members[i].path);
        EXPECT_EQ(group.files[i].recommended_keep, i == c.kept) << i;
    }
    EXPECT_EQ(group.recommended_original, c.members[c.kept].path);
    EXPECT_EQ(group.recommendation_reason, c.reason);
}

// Scores decide before age: in the first case Pictures has 20 - 5 = 15 and the download -40, so
// the newer file wins and "oldest" is not among the reasons. At equal scores the smaller
// modification time wins, and at equal times the later member. "Oldest" means that no member is
// older, so a tie still earns the reason. In "no_reason_and_not_oldest" the scores are -40 and
// -41, one folder apart, and the general sentence stands in for missing reasons.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecommendCopyToKeep,
    ::testing::Values(
        KeepCase{"library_folder_beats_downloaded_copy",
                 {member("/Users/me/Pictures/beach.jpg", 200), member("/Users/me/Downloads/beach (1).jpg", 100)},
                 0,
                 "Recommended to keep because it is in an organized library folder, its name is not a copy name."},
        KeepCase{"older_library_copy_is_also_the_oldest",
                 {member("/Users/me/Pictures/beach.jpg", 100), member("/Users/me/Downloads/beach (1).jpg", 200)},
                 0,
                 "Recommended to keep because it is in an organized library folder, its name is not a copy name, "
                 "it is the oldest copy."},
        KeepCase{"plain_name_beats_copy_name_at_equal_times",
                 {member("/Users/me/Documents/report copy.pdf", 100), member("/Users/me/Documents/report.pdf", 100)},
                 1,
                 "Recommended to keep because it is in an organized library folder, its name is not a copy name, "
                 "it is the oldest copy."},
        KeepCase{"no_reason_and_not_oldest",
                 {member("/Users/me/Downloads/a copy.jpg", 200), member("/Users/me/Downloads/old/a copy.jpg", 100)},
                 0, "Kept because it best matches your library layout."},
        KeepCase{"equal_scores_and_times_keep_the_last",
                 {member("/Users/me/Music/a.mp3", 100), member("/Users/me/Music/b.mp3", 100)}, 1,
                 "Recommended to keep because it is in an organized library folder, its name is not a copy name, "
                 "it is the oldest copy."},
        KeepCase{"equal_scores_keep_the_oldest",
                 {member("/Users/me/Music/a.mp3", 300), member("/Users/me/Music/b.mp3", 100),
                  member("/Users/me/Music/c.mp3", 200)},
                 1,
                 "Recommended to keep because it is in an organized library folder, its name is not a copy name, "
                 "it is the oldest copy."},
        KeepCase{"tmp_anywhere_counts_like_downloads",
                 {member("/Users/me/tmp/beach.jpg", 100), member("/Users/me/Projects/beach.jpg", 200)}, 1,
                 "Recommended to keep because its name is not a copy name."},
        KeepCase{"protected_copy_is_kept",
                 {member("/Users/me/Pictures/beach.jpg", 100), member("/Users/me/Archive/beach copy.jpg", 200)}, 1,
                 "Recommended to keep because it is in a protected location."}),
    [](const auto& info) { return std::string(info.param.name); });

// The first file wins with 1000 - 5 = 995 against 980 for its protected neighbour with a copy
// name. Only the Review file of 40 bytes and the Safe one of 80 can be reclaimed, which gives 120.
// The group's own size is 80, that of its largest member, not the sum of 150.
TEST(RecommendCopyToKeep, CountsOnlySafeAndReviewCopiesAsReclaimable) {
    const auto policy = make_policy();
    const DuplicateGroup group = recommend_copy_to_keep(
        policy, DuplicateKind::Exact, "abc",
        {member("/Users/me/Archive/a.jpg", 100, 10), member("/Users/me/Archive/b copy.jpg", 100, 20),
         member("/Users/me/Pictures/c.JPG", 300, 40), member("/Users/me/Library/Caches/d.jpg", 300, 80)},
        true);
    EXPECT_EQ(group.recommended_original, "/Users/me/Archive/a.jpg");
    ASSERT_EQ(group.files.size(), 4u);
    EXPECT_EQ(group.files[1].safety, SafetyLevel::Protected);
    EXPECT_EQ(group.files[2].safety, SafetyLevel::Review);
    EXPECT_EQ(group.files[3].safety, SafetyLevel::Safe);
    EXPECT_EQ(group.reclaimable_bytes, 120u);  // the protected copy counts nothing
    EXPECT_EQ(group.size_bytes, 80u);
    EXPECT_EQ(group.file_kind, filesystem::FileKind::Image);
    EXPECT_TRUE(group.verified);
    EXPECT_EQ(group.hash, "abc");
    EXPECT_EQ(group.id, "f22c64324a18120e");  // b3sum of "Exactabc"
}

// The kind's name goes into the digest ahead of the hash, so an exact and a similar group with the
// same hash get different ids. The literals pin the ids: renaming a kind or changing the digest
// would change them.
TEST(DuplicateGroupId, IsTheKindNameAndHashThroughBlake3) {
    EXPECT_EQ(duplicate_group_id(DuplicateKind::Exact, "abc"), "f22c64324a18120e");
    EXPECT_EQ(duplicate_group_id(DuplicateKind::SimilarImage, "abc"), "7beeab845bbdb7c0");
}

TEST(GroupsJsonText, IsTheDumpOfTheConvertedGroups) {
    using filesystem::FileKind;
    const auto file = [](std::string path, std::uint64_t size, std::int64_t modified, SafetyLevel safety, bool keep) {
        return DuplicateFile{std::move(path), size, modified, safety, keep};
    };
    DuplicateGroup plain{"f22c64324a18120e", DuplicateKind::Exact, FileKind::Image, std::string(64, 'a'), 80, 80,
                         {file("/h/a.jpg", 80, 1700000000, SafetyLevel::Safe, true),
                          file("/h/b.jpg", 80, 1700000001, SafetyLevel::Review, false)},
                         "/h/a.jpg", "Kept the oldest copy.", true};
    // Every character the dump escapes, text outside ASCII, and the extremes of the numbers.
    DuplicateGroup awkward{"7beeab845bbdb7c0", DuplicateKind::SimilarImage, FileKind::Other, "p:1", 0,
                           std::numeric_limits<std::uint64_t>::max(),
                           {file("/h/q\"uote\\back\b\f\n\r\t\x01\x1f\x7f", 0, -1, SafetyLevel::Blocked, false),
                            file("/h/caf\xC3\xA9/\xF0\x9F\x98\x80", std::numeric_limits<std::uint64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min(), SafetyLevel::Protected, true)},
                           "/h/caf\xC3\xA9/\xF0\x9F\x98\x80", "Say \"this\"\n", false};
    // Covers empty strings and an empty member list, where a writer could easily misplace a comma
    // or bracket.
    DuplicateGroup no_files{"", DuplicateKind::Exact, FileKind::Document, "", 0, 0, {}, "", "", false};
    const std::vector<std::vector<DuplicateGroup>> cases{{}, {plain}, {plain, awkward, no_files}};
    for (const auto& groups : cases) {
        // The texts must agree byte for byte, including the order of the keys, which
        // nlohmann::json sorts by name, and the separators between several groups.
        EXPECT_EQ(groups_json_text(groups), nlohmann::json(groups).dump());
    }
}

TEST(GroupsJsonText, RefusesInvalidUtf8AsTheDumpDoes) {
    DuplicateGroup group;
    // The byte 0xFF occurs nowhere in valid UTF-8, and dump in its default strict mode throws on
    // it rather than replacing it.
    group.recommendation_reason = "bad \xff byte";
    // The first expectation confirms the library's behaviour, the second holds the project's
    // writer to the same exception type.
    EXPECT_THROW((void)nlohmann::json(std::vector{group}).dump(), nlohmann::json::type_error);
    EXPECT_THROW((void)groups_json_text(std::vector{group}), nlohmann::json::type_error);
}

}  // namespace
}  // namespace velmor::duplicates
