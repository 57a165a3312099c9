#include "support/blake3.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/blake3_impl.hpp"

extern char** environ;

namespace velmor::support {
namespace {

namespace detail = blake3_detail;

// Every hasher in scope uses one kernel; the detected one is back afterwards,
// however the test ends.
class ForcedVariant {
public:
    explicit ForcedVariant(detail::Variant variant) : accepted_(detail::force_variant(variant)) {}
    ~ForcedVariant() { detail::clear_forced_variant(); }
    ForcedVariant(const ForcedVariant&) = delete;
    ForcedVariant& operator=(const ForcedVariant&) = delete;
    [[nodiscard]] bool accepted() const { return accepted_; }

private:
    bool accepted_;
};

// Byte i is i % 251. The cycle length is prime, so it divides neither the
// block (64 bytes) nor the chunk (1024 bytes) length: no two blocks or chunks
// of the input are equal, and a kernel that swaps, repeats or drops blocks,
// lanes or chunks changes the digest.
std::string cyclic_input(std::size_t length) {
    std::string input(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        input[i] = static_cast<char>(i % 251);
    }
    return input;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The digest the b3sum tool gives for `data` (written to a temporary file),
// or a text saying why there is none, which no digest equals.
std::string b3sum_hex(std::string_view data) {
    std::string path = (std::filesystem::temp_directory_path() / "velmor_blake3_XXXXXX").string();
    const int file = ::mkstemp(path.data());
    if (file < 0) {
        return "no temporary file";
    }
    const bool written = write_all(file, data);
    ::close(file);
    std::string output;
    int pipe_fds[2];
    if (written && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        std::string program = "b3sum";
        std::string no_names = "--no-names";
        char* argv[] = {program.data(), no_names.data(), path.data(), nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, "b3sum", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_fds[0]);
        int status = 0;
        if (spawned != 0) {
            output = "b3sum could not start (is the Debian package b3sum installed? see scripts/setup)";
        } else if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            output = "b3sum failed";
        }
    }
    ::unlink(path.c_str());
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

std::string variant_label(detail::Variant variant) { return std::string(detail::variant_name(variant)); }

class Blake3AgreesWithB3sum : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Blake3AgreesWithB3sum, OnCyclicInputWithEveryKernel) {
    const std::string input = cyclic_input(GetParam());
    const std::string expected = b3sum_hex(input);
    ASSERT_EQ(expected.size(), 64U) << expected;
    for (const detail::Variant variant : detail::supported_variants()) {
        SCOPED_TRACE(variant_label(variant));
        const ForcedVariant forced(variant);
        ASSERT_TRUE(forced.accepted());
        EXPECT_EQ(blake3_hex(input), expected);
    }
}

// The published test lengths (block, chunk and subtree edges), then the
// hasher's own edges: one byte past a 16-chunk group, exactly and just past
// the 256 chunks gathered before a merge, and several megabytes.
INSTANTIATE_TEST_SUITE_P(Lengths, Blake3AgreesWithB3sum,
                         ::testing::Values(0, 1, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5120, 5121,
                                           6144, 6145, 7168, 7169, 8192, 8193, 16384, 31744, 102400, 16385, 262144,
                                           263169, 5 * 1024 * 1024 + 3089),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

// A piece size drawn from ranges that reach every path of update(): empty
// pieces, bytes within a block, within a chunk, within a 16-chunk group, and
// pieces long enough to be hashed straight from the caller's memory.
std::size_t random_piece(std::mt19937_64& random) {
    static constexpr std::size_t kLimits[] = {0, 64, 1024, 16 * 1024, 64 * 1024, 320 * 1024};
    const std::size_t limit = kLimits[random() % std::size(kLimits)];
    return limit == 0 ? 0 : 1 + random() % limit;
}

Blake3Digest one_shot(std::span<const std::byte> input) {
    Blake3Hasher hasher;
    hasher.update(input);
    return hasher.finalize();
}

TEST(Blake3Hasher, PiecesOfAnySizeGiveTheOneShotDigestWithEveryKernel) {
    constexpr std::uint64_t kSeed = 0x5EED'B1A4E3ULL;
    std::mt19937_64 random(kSeed);
    auto hasher = std::make_unique<Blake3Hasher>();
    for (int trial = 0; trial < 12; ++trial) {
        // Short and long inputs alike: half of them stay within a few chunks.
        const std::size_t length = random() % (trial % 2 == 0 ? 5000 : 1'500'000);
        std::vector<std::byte> input(length);
        for (std::byte& byte : input) {
            byte = static_cast<std::byte>(random());
        }
        const Blake3Digest expected = [&] {
            const ForcedVariant portable(detail::Variant::portable);
            return one_shot(input);
        }();
        for (const detail::Variant variant : detail::supported_variants()) {
            SCOPED_TRACE("seed " + std::to_string(kSeed) + ", trial " + std::to_string(trial) + ", length " +
                         std::to_string(length) + ", " + variant_label(variant));
            const ForcedVariant forced(variant);
            ASSERT_TRUE(forced.accepted());
            *hasher = Blake3Hasher();
            std::size_t fed = 0;
            int checked_prefixes = 0;
            while (fed < length) {
                const std::size_t piece = std::min(random_piece(random), length - fed);
                hasher->update(std::span(input).subspan(fed, piece));
                fed += piece;
                // finalize() midway must cover exactly the prefix fed so far
                // and leave the hasher able to go on.
                if (checked_prefixes < 3 && random() % 4 == 0) {
                    ++checked_prefixes;
                    EXPECT_EQ(hasher->finalize(), one_shot(std::span(input).first(fed))) << "after " << fed;
                }
            }
            EXPECT_EQ(hasher->finalize(), expected);
        }
    }
}

}  // namespace
}  // namespace velmor::support
