// BLAKE3 hashing (plain hash mode, 32-byte digest): an incremental hasher
// and a one-shot helper for texts. The widest SIMD kernel the CPU supports is
// chosen at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmor::support {

using Blake3Digest = std::array<std::byte, 32>;

// Feeds input in pieces of any size; the digest is the same as for the whole
// input at once. Pieces of 16 KiB and more are hashed straight from the
// caller's memory, smaller ones are gathered first, so that chunks are always
// hashed many at a time. About 26 KiB: keep it off small stacks.
class Blake3Hasher {
public:
    // The buffers are left uninitialised: only the parts the counts below
    // cover are ever read.
    Blake3Hasher() noexcept {}

    void update(std::span<const std::byte> input) noexcept;
    void update(std::string_view input) noexcept;

    // Leaves the hasher as it was: more input may follow, and a later
    // finalize() covers everything fed so far.
    [[nodiscard]] Blake3Digest finalize() const noexcept;
    // The digest as 64 lower-case hexadecimal characters.
    [[nodiscard]] std::string finalize_hex() const;

private:
    static constexpr std::size_t kChunkLen = 1024;
    static constexpr std::size_t kCvLen = 32;
    // Chunks hashed side by side: the lane count of the widest kernel.
    static constexpr std::size_t kGroupChunks = 16;
    static constexpr std::size_t kBufferLen = kGroupChunks * kChunkLen;
    // Chunk chaining values kept before they are merged into one subtree, so
    // that the parent levels are hashed many at a time too.
    static constexpr std::size_t kPendingChunks = 256;
    // Enough for 2^64 bytes of input (2^54 chunks), plus the one being pushed.
    static constexpr std::size_t kMaxStack = 55;

    void hash_whole_chunks(const std::uint8_t* chunks, std::size_t count) noexcept;

    // Input not yet hashed; starts at chunk `pending_base_ + pending_count_`.
    // Holds the last byte fed once there was any input, so that the last
    // chunk, which may be the root, is compressed only by finalize().
    std::array<std::uint8_t, kBufferLen> buffer_;
    std::size_t buffered_ = 0;
    // Chaining values of the chunks from `pending_base_` on.
    std::array<std::uint8_t, kPendingChunks * kCvLen> pending_cvs_;
    std::size_t pending_count_ = 0;
    std::uint64_t pending_base_ = 0;
    // Complete subtrees of the chunks before `pending_base_`, largest first.
    std::array<std::uint8_t, kMaxStack * kCvLen> cv_stack_;
    std::size_t stack_len_ = 0;
};

// BLAKE3 of the bytes of `input`, as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string blake3_hex(std::string_view input);
[[nodiscard]] std::string blake3_hex(std::span<const std::byte> input);

}  // namespace velmor::support
