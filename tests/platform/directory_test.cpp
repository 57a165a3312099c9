/*
 * Runs the folder opening and the renames that must not overwrite against real entries in a
 * temporary tree, checking both the returned error and what is left on disk. The open test walks a
 * table of paths. The rename tests try an occupied destination first and a free one afterwards, so
 * the source that survives the refusal is the one that later moves. The last test passes in a
 * rename function that fails, which drives the fallback on a file system of any kind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "platform/directory.hpp"
#include "support/temp_tree.hpp"

namespace velmor::platform {
namespace {

using testing::read_text;

using test_support::TempTree;

TEST(OpenDirectoryNoFollow, OpensRealFoldersAndRefusesALinkAnywhereOnTheWay) {
    TempTree tree;
    tree.make_dir("real/inner");
    tree.make_symlink(tree.path("real"), "link");
    tree.write_file("file", "f");
    const struct {
        std::string path;
        // Empty when the path must open, otherwise the exact error. A link gives the same error as
        // a plain file, whether it comes last or in the middle.
        std::optional<std::errc> refusal;
    } cases[] = {
        {tree.path("real/inner"), std::nullopt},
        {tree.path("real//./inner/"), std::nullopt},
        {tree.path("link"), std::errc::not_a_directory},
        {tree.path("link/inner"), std::errc::not_a_directory},
        {tree.path("file"), std::errc::not_a_directory},
        {tree.path("missing"), std::errc::no_such_file_or_directory},
        {"relative/path", std::errc::invalid_argument},
        {tree.path("real/../real"), std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto opened = open_directory_no_follow(c.path);
        if (!c.refusal) {
            ASSERT_TRUE(opened) << opened.error().message();
            struct stat by_fd{};
            struct stat by_path{};
            ASSERT_EQ(::fstat(opened->get(), &by_fd), 0);
            ASSERT_EQ(::stat(tree.path("real/inner").c_str(), &by_path), 0);
            // Both accepted spellings must lead to real/inner, so the inode behind the descriptor
            // is compared with the one found by path.
            EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), *c.refusal);
        }
    }
}

TEST(RenameNoReplace, MovesOnlyWhenTheDestinationIsFree) {
    TempTree tree;
    const std::string source = tree.write_file("source", "moving");
    const std::string taken = tree.write_file("taken", "present");
    EXPECT_EQ(rename_no_replace(AT_FDCWD, source.c_str(), AT_FDCWD, taken.c_str()), std::errc::file_exists);
    EXPECT_EQ(read_text(source), "moving");
    EXPECT_EQ(read_text(taken), "present");

    const std::string free = tree.path("free");
    EXPECT_FALSE(rename_no_replace(AT_FDCWD, source.c_str(), AT_FDCWD, free.c_str()));
    EXPECT_EQ(read_text(free), "moving");
}

// A file system that refuses the flag, as some network and FUSE file systems do.
int rename_flag_refused(int, const char*, int, const char*, unsigned int) {
    // Keeps to the system call's convention, -1 with the reason in errno, and ignores its
    // arguments so that each call fails alike.
    errno = EINVAL;
    return -1;
}

TEST(RenameNoReplace, WithoutTheFlagLinksThenUnlinksAFileAndRefusesAFolder) {
    TempTree tree;
    const std::string source = tree.write_file("source", "moving");
    const std::string taken = tree.write_file("taken", "present");
    EXPECT_EQ(rename_no_replace_with(&rename_flag_refused, AT_FDCWD, source.c_str(), AT_FDCWD, taken.c_str()),
              std::errc::file_exists);
    EXPECT_EQ(read_text(source), "moving");
    EXPECT_EQ(read_text(taken), "present");
    // The link's target does not exist, so a check that followed links would take this name for
    // free. The name itself is occupied and must be refused.
    const std::string dangling = tree.make_symlink(tree.path("nowhere"), "dangling");
    EXPECT_EQ(rename_no_replace_with(&rename_flag_refused, AT_FDCWD, source.c_str(), AT_FDCWD, dangling.c_str()),
              std::errc::file_exists);

    const std::string free = tree.path("free");
    EXPECT_FALSE(rename_no_replace_with(&rename_flag_refused, AT_FDCWD, source.c_str(), AT_FDCWD, free.c_str()));
    EXPECT_EQ(read_text(free), "moving");
    struct stat moved{};
    ASSERT_EQ(::stat(free.c_str(), &moved), 0);
    // Between link and unlink the file has two names. A count of 1 with the source gone shows that
    // both steps ran.
    EXPECT_EQ(moved.st_nlink, 1u);
    EXPECT_FALSE(testing::path_exists(source));

    tree.make_dir("folder/inner");
    // Linux makes no hard links to folders, so linking and unlinking cannot move one. The call has
    // to fail with the folder whole and no folder2 begun.
    EXPECT_EQ(rename_no_replace_with(&rename_flag_refused, AT_FDCWD, tree.path("folder").c_str(), AT_FDCWD,
                                     tree.path("folder2").c_str()),
              std::errc::invalid_argument);
    EXPECT_TRUE(testing::path_exists(tree.path("folder/inner")));
    EXPECT_FALSE(testing::path_exists(tree.path("folder2")));
}

}  // namespace
}  // namespace velmor::platform
