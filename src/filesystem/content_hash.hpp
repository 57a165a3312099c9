// The BLAKE3 content hashes of the duplicate finder: a cheap partial hash that
// nominates candidates, and the whole-file hash that confirms them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "error/error.hpp"

namespace velmor::filesystem {

// BLAKE3 of `size_bytes` (the size the walk recorded, as 8 bytes little-endian),
// the first 64 KiB and, only when `size_bytes` exceeds 128 KiB, the last 64 KiB;
// 64 lower-case hexadecimal characters. Reads at most 128 KiB of any file.
// Open, read and seek failures are app_error_from_io_at_path with `path`.
[[nodiscard]] error::Result<std::string> partial_hash_hex(const std::string& path, std::uint64_t size_bytes);

// The files whose whole content the partial hash reads (its first block
// holds all of them): below 64 KiB.
inline constexpr std::uint64_t kWholeInPartialBytes = 65'535;

// partial_hash_hex of a file whose whole content is `content`, read from a
// file the walk found `size_bytes` long: the same value, with no read.
[[nodiscard]] std::string partial_hash_of_content_hex(std::uint64_t size_bytes, std::span<const std::byte> content);

// BLAKE3 of the file's whole content, 64 lower-case hexadecimal characters.
// Open and read failures are app_error_from_io_at_path with `path`.
[[nodiscard]] error::Result<std::string> blake3_file_hex(const std::string& path);

}  // namespace velmor::filesystem
