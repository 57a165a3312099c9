/*
 * Checks how one text, or a list of them, is turned into accepted scan folders or into an error.
 * Both tests run a table of named rows: check_scan_root gets single texts, and its result goes to
 * expect_outcome with an Expected made by accepted or refused; validate_scan_roots gets whole
 * lists and is compared in the loop itself. The tree comes first in both tests because the rows
 * are built from its paths, and HOME has to point into it before the tilde rows are checked.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "filesystem/walk.hpp"
#include "support/temp_tree.hpp"

namespace velmor::filesystem {
namespace {

using error::ErrorKind;

// Sets HOME for one test.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) : env_("HOME", home) {}

private:
    testing::ScopedEnv env_;
};

// folder decides which half counts: when it is set the other fields are ignored and Internal is a
// mere filler; when it is empty, kind, message and path are all compared.
struct Expected {
    std::optional<std::string> folder;  // accepted as this path
    ErrorKind kind = ErrorKind::Internal;
    std::string message;                // or refused with this
    std::optional<std::string> path;
};

Expected accepted(std::string folder) { return Expected{std::move(folder), ErrorKind::Internal, "", std::nullopt}; }
// Leaving path out is itself an expectation: the error must then carry no path.
Expected refused(ErrorKind kind, std::string message, std::optional<std::string> path = std::nullopt) {
    return Expected{std::nullopt, kind, std::move(message), std::move(path)};
}

// A failed ASSERT leaves this helper but not the calling loop, so the remaining rows still run. It
// also keeps the lines after it from reading a result that holds the other alternative.
void expect_outcome(const error::Result<std::string>& result, const Expected& expected) {
    if (expected.folder) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, *expected.folder);
        return;
    }
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().kind, expected.kind);
    EXPECT_EQ(result.error().message, expected.message);
    EXPECT_EQ(result.error().path, expected.path);
}

TEST(CheckScanRoot, AcceptsOrRefusesWithReadableMessage) {
    test_support::TempTree tree;
    const std::string home = tree.make_dir("home");
    tree.make_dir("home/Music");
    const std::string file = tree.write_file("home/notes.txt", "n");
    tree.make_symlink(tree.path("home/Music"), "music-link");
    tree.make_symlink(file, "file-link");
    const ScopedHome scoped_home(home);
    struct Row {
        const char* name;
        std::string text;
        Expected expected;
    };
    // The normalised row loses its doubled slash, dot and trailing slash, while a .. is refused
    // rather than resolved. The InvalidPath messages quote the text as given, tilde included,
    // apart from the invalid byte; the missing folder has an empty message and reports its cleaned
    // path in the error's path instead.
    const std::vector<Row> rows = {
        {"home alone", "~", accepted(home)},
        {"below home", "~/Music", accepted(home + "/Music")},
        {"home with trailing slash", "~/", accepted(home)},
        {"normalised", tree.root() + "//home/./Music/", accepted(home + "/Music")},
        {"link to a folder kept as the link", tree.path("music-link"), accepted(tree.path("music-link"))},
        {"other user's home", "~bob/Music", refused(ErrorKind::InvalidPath, "~bob/Music is not an absolute path")},
        {"parent component", "/a/../b", refused(ErrorKind::InvalidPath, "/a/../b is not an absolute path")},
        {"relative", "Music", refused(ErrorKind::InvalidPath, "Music is not an absolute path")},
        {"empty", "", refused(ErrorKind::InvalidPath, " is not an absolute path")},
        {"a file", file, refused(ErrorKind::InvalidPath, file + " is not a folder")},
        {"a file through home", "~/notes.txt", refused(ErrorKind::InvalidPath, "~/notes.txt is not a folder")},
        {"link to a file", tree.path("file-link"),
         refused(ErrorKind::InvalidPath, tree.path("file-link") + " is not a folder")},
        {"missing, named by its normal form", tree.root() + "/./missing/",
         refused(ErrorKind::FileNotFound, "", tree.root() + "/missing")},
        {"invalid UTF-8 shown replaced", "rel\xFF", refused(ErrorKind::InvalidPath, "rel\xEF\xBF\xBD is not an absolute path")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expect_outcome(check_scan_root(row.text), row.expected);
    }
}

TEST(ValidateScanRoots, ChecksCountThenEachRootInOrder) {
    test_support::TempTree tree;
    const std::string a = tree.make_dir("a");
    const std::string nested = tree.make_dir("a/nested");
    // One folder repeated, so the limit is shown to count entries, not distinct folders: 32 pass
    // and come back unchanged, and a 33rd is refused although it would pass by itself.
    const std::vector<std::string> thirty_two(32, a);
    std::vector<std::string> thirty_three = thirty_two;
    thirty_three.push_back(a);
    struct Row {
        const char* name;
        std::vector<std::string> roots;
        std::optional<std::vector<std::string>> accepted;
        ErrorKind kind = ErrorKind::Internal;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"none", {}, std::nullopt, ErrorKind::InvalidArgument, "select at least one folder to scan"},
        {"thirty-two", thirty_two, thirty_two, ErrorKind::Internal, ""},
        {"thirty-three", thirty_three, std::nullopt, ErrorKind::InvalidArgument, "too many scan locations"},
        {"duplicates and nesting kept in order", {nested, a + "/", nested}, std::vector<std::string>{nested, a, nested},
         ErrorKind::Internal, ""},
        {"first refusal wins", {a, "relative", "/x/../y"}, std::nullopt, ErrorKind::InvalidPath,
         "relative is not an absolute path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = validate_scan_roots(row.roots);
        if (row.accepted) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *row.accepted);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, row.kind);
            EXPECT_EQ(result.error().message, row.message);
        }
    }
}

}  // namespace
}  // namespace velmor::filesystem
