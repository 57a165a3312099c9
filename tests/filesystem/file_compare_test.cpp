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
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error(), error::make_path_error(error::ErrorKind::FileNotFound, path.string()));
}

TEST(FilesEqual, ComparesEveryByte) {
    const TempDir dir;
    // 300000 bytes span three 128 KiB comparison chunks, the last one partial.
    const std::string content = patterned_bytes(300'000);
    const auto changed_at = [&](std::size_t offset) {
        std::string copy = content;
        copy[offset] = static_cast<char>(copy[offset] ^ 0x01);
        return copy;
    };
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

    const auto same = files_equal(dir.path("first"), dir.path("first"));
    ASSERT_TRUE(same);
    EXPECT_TRUE(*same);
}

TEST(FilesEqual, OpenFailureNamesThePathThatFailed) {
    const TempDir dir;
    const auto present = dir.path("present");
    const auto missing = dir.path("missing");
    write_file(present, "abc");
    for (const auto& [first, second] : {std::pair{missing, present}, std::pair{present, missing}}) {
        const auto equal = files_equal(first, second);
        ASSERT_FALSE(equal);
        EXPECT_EQ(equal.error(), error::make_path_error(error::ErrorKind::FileNotFound, missing.string()));
    }
}

// A directory opens for reading but refuses read(): it shows whether content is
// read at all, and how a read failure is reported.
TEST(FilesEqual, SizesDecideBeforeAnyReadAndReadFailuresCarryNoPath) {
    const TempDir dir;
    const auto folder = dir.path("folder");
    std::filesystem::create_directory(folder);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    const auto folder_size = static_cast<std::size_t>(status.st_size);

    write_file(dir.path("other_size"), patterned_bytes(folder_size + 1));
    const auto different = files_equal(folder, dir.path("other_size"));
    ASSERT_TRUE(different) << format_app_error(different.error());
    EXPECT_FALSE(*different);

    write_file(dir.path("same_size"), patterned_bytes(folder_size));
    const auto unreadable = files_equal(folder, dir.path("same_size"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, error::ErrorKind::Internal);
    EXPECT_EQ(unreadable.error().path, std::nullopt);
}

}  // namespace
}  // namespace velmor::filesystem
