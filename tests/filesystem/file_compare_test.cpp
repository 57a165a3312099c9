/*
 * Checks the SHA-256 of a file against the sha256sum command, and the comparison of two files over
 * their contents, sizes and kinds. files_equal has three outcomes: equal, different, or an error
 * when it could not compare. The tests therefore establish whether there is a value before they
 * look at the verdict or the error. Everything is written to a temporary directory per test,
 * except one file of /proc that stands for a file whose reading fails.
 */
#include "filesystem/file_compare.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hash_test_files.hpp"

namespace velmor::filesystem {
namespace {

using testing::patterned_bytes;
using testing::TempDir;
using testing::write_file;

// sha256sum prints the digest first and the file name after it, so reading 64 characters leaves
// the name out. A missing command shows up as a short read, and the text returned then cannot
// match a digest.
std::string sha256sum_of(const std::filesystem::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    const std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return "popen failed";
    std::string output(64, '\0');
    if (std::fread(output.data(), 1, output.size(), pipe.get()) != output.size()) return "sha256sum gave no digest";
    return output;
}

TEST(Sha256FileHex, MatchesSha256sumAcrossChunkBoundaries) {
    const TempDir dir;
    // Around the 256 KiB streaming chunk: one short of it, exactly, one past, and several chunks.
    for (const std::size_t size : std::initializer_list<std::size_t>{0, 1, 262'143, 262'144, 262'145, 1'048'583}) {
        SCOPED_TRACE(size);
        const auto path = dir.path("data-" + std::to_string(size));
        write_file(path, patterned_bytes(size));
        const auto digest = sha256_file_hex(path);
        ASSERT_TRUE(digest) << format_app_error(digest.error());
        EXPECT_EQ(*digest, sha256sum_of(path));
    }
}

TEST(Sha256FileHex, MissingFileIsFileNotFoundWithItsPath) {
    const TempDir dir;
    const auto path = dir.path("gone");
    const auto digest = sha256_file_hex(path);
    // Stops the test here if a digest came back, since error() may only be asked when there is no
    // value.
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error(), error::make_path_error(error::ErrorKind::FileNotFound, path.string()));
}

TEST(FilesEqual, ComparesEveryByte) {
    const TempDir dir;
    // 300000 bytes span three 128 KiB comparison chunks, the last one partial.
    const std::string content = patterned_bytes(300'000);
    // Flips the lowest bit of one byte, which always changes it and keeps the length, so only
    // reading the content can tell. Offset 131'072 is the first byte of the second chunk; 299'999
    // is the last byte of the third, which holds 300'000 - 262'144 = 37'856 bytes.
    const auto changed_at = [&](std::size_t offset) {
        std::string copy = content;
        copy[offset] = static_cast<char>(copy[offset] ^ 0x01);
        return copy;
    };
    // In the cases of unequal length the shorter file is a prefix of the longer, so a comparison
    // that stopped at the shorter end would wrongly call them equal. Both orders are tried.
    const struct {
        const char* name;
        std::string first, second;
        bool equal;
    } cases[] = {
        {"both_empty", "", "", true},
        {"same_bytes", content, content, true},
        {"first_byte_differs", content, changed_at(0), false},
        {"differs_in_second_chunk", content, changed_at(131'072), false},
        {"last_byte_differs", content, changed_at(299'999), false},
        {"second_is_longer", content, content + "x", false},
        {"first_is_longer", content, content.substr(0, 299'999), false},
        {"empty_and_not", "", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path("first"), c.first);
        write_file(dir.path("second"), c.second);
        const auto equal = files_equal(dir.path("first"), dir.path("second"));
        ASSERT_TRUE(equal) << format_app_error(equal.error());
        EXPECT_EQ(*equal, c.equal);
    }

    // One path given for both sides is a valid comparison that yields true, not an error.
    const auto same = files_equal(dir.path("first"), dir.path("first"));
    ASSERT_TRUE(same);
    EXPECT_TRUE(*same);
}

TEST(FilesEqual, OpenFailureNamesThePathThatFailed) {
    const TempDir dir;
    const auto present = dir.path("present");
    const auto missing = dir.path("missing");
    write_file(present, "abc");
    // The missing file takes each position in turn, so an error that always named the first path
    // would fail the second round.
    for (const auto& [first, second] : {std::pair{missing, present}, std::pair{present, missing}}) {
        const auto equal = files_equal(first, second);
        ASSERT_FALSE(equal);
        EXPECT_EQ(equal.error(), error::make_path_error(error::ErrorKind::FileNotFound, missing.string()));
    }
}

// A directory opens for reading but refuses read(): it shows whether content is
// read at all, and how a read failure is reported.
TEST(FilesEqual, SizesDecideBeforeAnyReadAndReadFailuresCarryNoPath) {
    // A regular file that opens but cannot be read: this process's memory file
    // reports size 0, and reading its offset 0 (never mapped) fails with EIO.
    const std::filesystem::path unreadable_file = "/proc/self/mem";
    const TempDir dir;
    write_file(dir.path("other_size"), patterned_bytes(1));
    // Sizes 0 and 1 differ, which settles the answer. Had the content been read first, the result
    // would be an error instead of false.
    const auto different = files_equal(unreadable_file, dir.path("other_size"));
    ASSERT_TRUE(different) << format_app_error(different.error());
    EXPECT_FALSE(*different);

    // An empty file matches the reported size of 0, so the sizes no longer decide and the failing
    // read is reached.
    write_file(dir.path("same_size"), patterned_bytes(0));
    const auto unreadable = files_equal(unreadable_file, dir.path("same_size"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, error::ErrorKind::Internal);
    EXPECT_EQ(unreadable.error().path, std::nullopt);
}

TEST(FilesEqual, RefusesAFolderALinkAndAFifoAtOpenWithoutWaiting) {
    const TempDir dir;
    write_file(dir.path("file"), patterned_bytes(10));
    std::filesystem::create_directory(dir.path("folder"));
    // The link leads to the very file it is compared with, so following it would give "equal" and
    // the check below would fail.
    std::filesystem::create_symlink(dir.path("file"), dir.path("link"));
    // Nothing ever writes to this FIFO. A plain blocking open for reading would wait for a writer,
    // and the test would hang.
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    for (const char* name : {"folder", "link", "fifo"}) {
        SCOPED_TRACE(name);
        const auto compared = files_equal(dir.path(name), dir.path("file"));
        // Asserts that there is no verdict at all; a result holding false would not pass.
        EXPECT_FALSE(compared);
    }
}

}  // namespace
}  // namespace velmor::filesystem
