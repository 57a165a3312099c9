#include "filesystem/lockstep_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash_test_files.hpp"
#include "support/blake3.hpp"

namespace velmor::filesystem {
namespace {

using testing::patterned_bytes;
using testing::TempDir;
using testing::write_file;

// Small pieces, so that a file of a few KiB spans several steps.
constexpr std::size_t kPiece = 4096;
// Three whole pieces and a short last one.
const std::string kBase = patterned_bytes(3 * kPiece + 100);

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

// Equal labels where the classes are equal, distinct labels where they differ.
std::string class_labels(const std::vector<LockstepOutcome>& outcomes) {
    std::vector<std::size_t> seen;
    std::string labels;
    for (const LockstepOutcome& outcome : outcomes) {
        auto found = std::find(seen.begin(), seen.end(), outcome.byte_class);
        if (found == seen.end()) found = seen.insert(seen.end(), outcome.byte_class);
        labels.push_back(static_cast<char>('a' + (found - seen.begin())));
    }
    return labels;
}

error::Result<void> go_on() { return {}; }

struct SplitCase {
    const char* name;
    std::vector<std::string> contents;
    std::string classes;  // one label per file, as class_labels gives them
};

class LockstepSplit : public ::testing::TestWithParam<SplitCase> {};

// Files at even positions are hashed, the others only compared: the classes
// must not depend on it, and only the hashed files carry a hash.
TEST_P(LockstepSplit, GroupsFilesByTheirBytesAndHashesThoseAsked) {
    const SplitCase& c = GetParam();
    TempDir dir;
    std::vector<LockstepFile> files;
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
        files.push_back({dir.path(std::to_string(i) + ".bin"), i % 2 == 0});
        write_file(files.back().path, c.contents[i]);
    }
    const auto outcomes = read_in_lockstep(files, go_on, kPiece);
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(class_labels(*outcomes), c.classes);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE((*outcomes)[i].failure);
        if (files[i].hash) {
            EXPECT_EQ((*outcomes)[i].blake3, support::blake3_hex(c.contents[i]));
        } else {
            EXPECT_FALSE((*outcomes)[i].blake3);
        }
    }
}

const std::string kOtherTail = kBase.substr(0, 2 * kPiece) + patterned_bytes(kPiece + 100, 9);

INSTANTIATE_TEST_SUITE_P(
    Sets, LockstepSplit,
    ::testing::Values(SplitCase{"identical", {kBase, kBase, kBase}, "aaa"},
                      SplitCase{"near_twins_at_start_middle_and_end",
                                {kBase, flipped(kBase, 0), kBase, flipped(kBase, kBase.size() / 2),
                                 flipped(kBase, kBase.size() - 1)},
                                "abacd"},
                      // Equal for two pieces, then two pairs.
                      SplitCase{"two_groups_apart_mid_file", {kBase, kOtherTail, kBase, kOtherTail, kOtherTail},
                                "ababb"},
                      // One ends exactly at a piece boundary, the other 100 bytes later.
                      SplitCase{"lengths_differ_past_a_whole_piece", {kBase, kBase.substr(0, 3 * kPiece), kBase},
                                "aba"},
                      SplitCase{"empty", {"", ""}, "aa"},
                      // Copies share one hasher; a part that splits off goes on from a copy
                      // of it. Here at the first piece, where the part's first member is
                      // only compared and its second one is hashed ...
                      SplitCase{"hashed_copies_split_at_the_start", {kBase, flipped(kBase, 0), flipped(kBase, 0)},
                                "abb"},
                      // ... and three ways in the short last piece.
                      SplitCase{"hashed_copies_split_three_ways_at_the_end",
                                {kBase, flipped(kBase, kBase.size() - 1), flipped(kBase, kBase.size() - 1), kBase,
                                 flipped(kBase, kBase.size() - 50)},
                                "abbac"},
                      SplitCase{"only_compared_files_still_split", {kBase, kBase, kBase, flipped(kBase, 5000)},
                                "aaab"}),
    [](const auto& info) { return std::string(info.param.name); });

// The files are open from the first step on: a file removed or replaced at its
// path is still read as it was, a file changed in place or cut short is read
// as it is now, and only those leave their class.
TEST(LockstepRead, FileChangedOrRemovedDuringTheRead) {
    TempDir dir;
    std::vector<LockstepFile> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back({dir.path(std::to_string(i) + ".bin"), true});
        write_file(files.back().path, kBase);
    }
    const std::string changed = flipped(kBase, 2 * kPiece + 7);
    int steps = 0;
    const auto change_after_first_piece = [&]() -> error::Result<void> {
        if (++steps != 2) return {};
        EXPECT_EQ(::truncate(files[1].path.c_str(), 5000), 0);
        EXPECT_EQ(::unlink(files[2].path.c_str()), 0);
        write_file(dir.path("replacement"), flipped(kBase, 0));
        EXPECT_EQ(std::rename(dir.path("replacement").c_str(), files[3].path.c_str()), 0);
        const int fd = ::open(files[4].path.c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, changed.data() + 2 * kPiece + 7, 1, 2 * kPiece + 7), 1);
        ::close(fd);
        return {};
    };
    const auto outcomes = read_in_lockstep(files, change_after_first_piece, kPiece);
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(class_labels(*outcomes), "abaac");
    EXPECT_EQ((*outcomes)[0].blake3, support::blake3_hex(kBase));
    EXPECT_EQ((*outcomes)[1].blake3, support::blake3_hex(kBase.substr(0, 5000)));
    EXPECT_EQ((*outcomes)[2].blake3, support::blake3_hex(kBase));
    EXPECT_EQ((*outcomes)[3].blake3, support::blake3_hex(kBase));
    EXPECT_EQ((*outcomes)[4].blake3, support::blake3_hex(changed));
}

TEST(LockstepRead, FileThatCannotBeOpenedHasAClassOfItsOwn) {
    TempDir dir;
    const std::vector<LockstepFile> files{{dir.path("a"), true}, {dir.path("missing"), true}, {dir.path("b"), false}};
    write_file(files[0].path, kBase);
    write_file(files[2].path, kBase);
    const auto outcomes = read_in_lockstep(files, go_on, kPiece);
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(class_labels(*outcomes), "aba");
    ASSERT_TRUE((*outcomes)[1].failure);
    EXPECT_EQ((*outcomes)[1].failure->kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ((*outcomes)[1].failure->path, files[1].path);
    EXPECT_FALSE((*outcomes)[1].blake3);
    EXPECT_EQ((*outcomes)[0].blake3, support::blake3_hex(kBase));
}

// A cancel between two pieces of a set ends the read with the checkpoint's error.
TEST(LockstepRead, CheckpointErrorEndsTheReadMidFile) {
    TempDir dir;
    const std::vector<LockstepFile> files{{dir.path("a"), true}, {dir.path("b"), true}};
    write_file(files[0].path, kBase);
    write_file(files[1].path, kBase);
    int steps = 0;
    const auto cancel_at_third_piece = [&]() -> error::Result<void> {
        if (++steps == 3) return error::fail(error::make_error(error::ErrorKind::ScanCancelled));
        return {};
    };
    const auto outcomes = read_in_lockstep(files, cancel_at_third_piece, kPiece);
    ASSERT_FALSE(outcomes);
    EXPECT_EQ(outcomes.error().kind, error::ErrorKind::ScanCancelled);
    EXPECT_EQ(steps, 3);
}

}  // namespace
}  // namespace velmor::filesystem
