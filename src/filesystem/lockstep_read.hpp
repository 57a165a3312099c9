// A few files of one size read side by side in pieces, each once: every piece
// feeds the file's BLAKE3 hasher (when asked) and is compared with the same
// piece of the others, so the files fall into classes of identical bytes as
// they are read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace velmor::filesystem {

// The open files one read is meant for; a larger set goes through the
// one-file-at-a-time hash and comparison instead.
inline constexpr std::size_t kLockstepMaxFiles = 32;
// Bytes read from each file per step: a pair's two pieces stay in the core's
// cache between the comparison and the hashing.
inline constexpr std::size_t kLockstepPieceBytes = 131'072;

// What a thread keeps of its read memory from one read to the next.
inline constexpr std::size_t kRetainedReadBytes = 3 * 1024 * 1024;

struct LockstepFile {
    std::string path;
    bool hash = false;  // also compute its BLAKE3; otherwise it is only compared
};

// One file's outcome, in the order the files were given.
struct LockstepOutcome {
    // Files with the same class read the same bytes from start to end (as the
    // files were while read). A file that failed has a class of its own.
    std::size_t byte_class = 0;
    std::optional<std::string> blake3;  // asked for and read to the end: 64 lower-case hex digits
    std::optional<error::AppError> failure;  // open or read failure, naming the path
};

// Reads the files from their start to their end, one piece of each at a time.
// `between_pieces` runs before each step (the job's checkpoint); its error ends
// the read with that error. A file that is only compared is not read further
// once no other file can hold its bytes. Holds files.size() open files and as
// many pieces of `piece_bytes` at once.
[[nodiscard]] error::Result<std::vector<LockstepOutcome>> read_in_lockstep(
    std::span<const LockstepFile> files, const std::function<error::Result<void>()>& between_pieces,
    std::size_t piece_bytes = kLockstepPieceBytes);

// Room for `bytes` on the calling thread, left uninitialised, for a caller
// that reads files whole between its lockstep reads: the same memory as the
// lockstep pieces, so the thread touches no more for it. Valid until the
// thread's next call of this or of read_in_lockstep.
[[nodiscard]] std::span<std::byte> thread_read_buffer(std::size_t bytes);

}  // namespace velmor::filesystem
