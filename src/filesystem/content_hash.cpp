/*
 * Computes partial and whole-file BLAKE3 digests. Both partial routes start from the same
 * size-seeded hasher, so a digest made from bytes in memory can equal one read from disk; the
 * whole-file digest has no size prefix and is not comparable with them. The two file readers share
 * whole_file_hash_buffer, so each block must be hashed before the next read.
 */
#include "filesystem/content_hash.hpp"

#include <array>
#include <cstddef>
#include <span>

#include "filesystem/read_only_file.hpp"
#include "support/blake3.hpp"

namespace velmor::filesystem {
namespace {

constexpr std::size_t kPartialBlockBytes = 65'536;
// Up to this size the first block alone covers half the file or more.
constexpr std::uint64_t kPartialTailThreshold = 131'072;

// Shifting fixes the byte order on every host: 65,537 gives 01 00 01 00 and four zero bytes.
std::array<std::byte, 8> little_endian(std::uint64_t value) {
    std::array<std::byte, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(value >> (8 * i));
    return bytes;
}

// The hasher started with the size, as every partial hash is.
support::Blake3Hasher partial_hasher(std::uint64_t size_bytes) {
    // The size recorded by the walk, not read again: files of different sizes
    // never share a partial hash.
    support::Blake3Hasher hasher;
    hasher.update(std::span<const std::byte>(little_endian(size_bytes)));
    return hasher;
}

// A limit above the block size would let partial_hash_of_content_hex hash bytes that
// partial_hash_hex does not read.
static_assert(kWholeInPartialBytes < kPartialBlockBytes);

}  // namespace

std::string partial_hash_of_content_hex(std::uint64_t size_bytes, std::span<const std::byte> content) {
    support::Blake3Hasher hasher = partial_hasher(size_bytes);
    hasher.update(content);
    return hasher.finalize_hex();
}

error::Result<std::string> partial_hash_hex(const std::string& path, std::uint64_t size_bytes) {
    const auto file = ReadOnlyFile::open(path);
    if (!file) return error::fail(file.error());
    const auto io_error = [&](std::error_code code) {
        return error::fail(error::app_error_from_io_at_path(code, path));
    };

    support::Blake3Hasher hasher = partial_hasher(size_bytes);
    const std::span<std::byte> block = whole_file_hash_buffer().first(kPartialBlockBytes);
    const auto head = file->read_at(0, block);
    if (!head) return io_error(head.error());
    // Must precede the tail read, which reuses this block; a short file contributes only the bytes
    // read.
    hasher.update(block.first(*head));

    // At 200,000 bytes the tail starts at 134,464 and the middle 68,928 bytes stay unread; at
    // exactly 131,072 no tail is read.
    if (size_bytes > kPartialTailThreshold) {
        const auto tail_offset = file->seek_from_end(kPartialBlockBytes);
        if (!tail_offset) return io_error(tail_offset.error());
        const auto tail = file->read_at(*tail_offset, block);
        if (!tail) return io_error(tail.error());
        hasher.update(block.first(*tail));
    }
    return hasher.finalize_hex();
}

error::Result<std::string> blake3_file_hex(const std::string& path) {
    const auto file = ReadOnlyFile::open(path);
    if (!file) return error::fail(file.error());
    support::Blake3Hasher hasher;
    const auto streamed = for_each_chunk(*file, whole_file_hash_buffer(),
                                         [&](std::span<const std::byte> chunk) { hasher.update(chunk); });
    if (!streamed) return error::fail(error::app_error_from_io_at_path(streamed.error(), path));
    return hasher.finalize_hex();
}

}  // namespace velmor::filesystem
