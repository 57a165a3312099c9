/*
 * Checks the partial and the full file hash against digests from the b3sum command, so the
 * expected values do not come from the code under test. The tests need b3sum on the PATH. Each one
 * writes patterned files into a temporary directory of its own, hashes them by path and compares
 * the hex text. The sizes sit on both sides of the limits where the hashing changes its course.
 */
#include "filesystem/content_hash.hpp"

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

// Reads just the 64 hex digits of a 32-byte digest and leaves the newline. When b3sum is not
// installed, popen still succeeds, because it starts a shell, and the short read reports it. The
// failure texts can never equal a digest, so the comparison fails and shows the reason.
std::string b3sum_of(const std::filesystem::path& path) {
    const std::string command = "b3sum --no-names '" + path.string() + "'";
    const std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return "popen failed";
    std::string output(64, '\0');
    if (std::fread(output.data(), 1, output.size(), pipe.get()) != output.size()) return "b3sum gave no digest";
    return output;
}

std::string little_endian(std::uint64_t value) {
    std::string bytes;
    // Lowest byte first: 65'536 (0x10000) becomes 00 00 01 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// The partial hash's input written out as a file, so b3sum can give the expected digest.
std::string partial_input(const std::string& content) {
    // The size always takes 8 bytes, and substr stops at the end of shorter content. For 1'000'003
    // bytes the tail starts at offset 934'467, and the whole input is 8 + 65'536 + 65'536 =
    // 131'080 bytes.
    std::string input = little_endian(content.size()) + content.substr(0, 65'536);
    if (content.size() > 131'072) input += content.substr(content.size() - 65'536);
    return input;
}

TEST(PartialHashHex, HashesTheSizeTheHeadAndBeyond128KiBTheTail) {
    const TempDir dir;
    // Empty: BLAKE3 of eight zero bytes. Up to 131072 bytes: the head only (the
    // second 64 KiB of a 131072-byte file is left out); from 131073 bytes the
    // tail too, overlapping the head by one byte.
    const std::initializer_list<std::size_t> sizes = {0, 1, 65'536, 102'400, 131'072, 131'073, 1'000'003};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string content = patterned_bytes(size);
        write_file(dir.path("file"), content);
        write_file(dir.path("expected_input"), partial_input(content));
        const auto hash = partial_hash_hex(dir.path("file"), size);
        ASSERT_TRUE(hash) << format_app_error(hash.error());
        EXPECT_EQ(*hash, b3sum_of(dir.path("expected_input")));
    }
}

TEST(ContentHashes, FilesDifferingAfterTheFirst64KiBShareOnlyThePartialHash) {
    const TempDir dir;
    const std::string first = patterned_bytes(102'400);
    std::string second = first;
    // Flipping one bit keeps the size equal. Offset 70'000 lies past the 65'536-byte head, and a
    // file of 102'400 bytes is too short to have its tail hashed, so only the full hash can see
    // the change.
    second[70'000] = static_cast<char>(second[70'000] ^ 0x01);
    write_file(dir.path("first"), first);
    write_file(dir.path("second"), second);

    EXPECT_EQ(partial_hash_hex(dir.path("first"), first.size()).value(),
              partial_hash_hex(dir.path("second"), second.size()).value());
    EXPECT_NE(blake3_file_hex(dir.path("first")).value(), blake3_file_hex(dir.path("second")).value());
}

TEST(Blake3FileHex, MatchesB3sumAcrossChunkBoundaries) {
    const TempDir dir;
    // 262'144 is 256 KiB and 262'145 one byte more; 1'048'583 is 4 * 262'144 + 7, so it ends in a
    // partial piece.
    for (const std::size_t size : std::initializer_list<std::size_t>{0, 1, 262'144, 262'145, 1'048'583}) {
        SCOPED_TRACE(size);
        const auto path = dir.path("data-" + std::to_string(size));
        write_file(path, patterned_bytes(size));
        const auto hash = blake3_file_hex(path);
        ASSERT_TRUE(hash) << format_app_error(hash.error());
        EXPECT_EQ(*hash, b3sum_of(path));
    }
}

TEST(ContentHashes, MissingFileIsFileNotFoundWithItsPath) {
    const TempDir dir;
    const auto path = dir.path("gone");
    const auto expected = error::make_path_error(error::ErrorKind::FileNotFound, path.string());
    // The size of 10 is only the caller's word; the absent file must still be what is reported.
    EXPECT_EQ(partial_hash_hex(path, 10).error(), expected);
    EXPECT_EQ(blake3_file_hex(path).error(), expected);
}

}  // namespace
}  // namespace velmor::filesystem
