// src/security/quarantine_move.hpp: moving one file between two open folders
// so that nothing is lost: a rename on one volume, a verified copy across
// volumes, and mode changes that cannot be redirected to another file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <system_error>

#include "error/error.hpp"

namespace velmor::security {

// One end of a move: the entry `name` of the folder held open as `dir_fd`.
// `path` is what messages and logs name; the move never goes through it.
struct FolderEntry {
    int dir_fd = -1;
    std::string name;
    std::string path;
};

// The file as it is after the move (a copy has a new inode).
struct MovedFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool copied = false;
};

// Test seams in the move; production code passes none.
struct MoveHooks {
    // A non-zero errno replaces the first rename's outcome (EXDEV forces the copy).
    std::function<int()> rename_errno;
    // Runs on the copy's descriptor after the data is copied, before the flush.
    std::function<void(int copy_fd)> after_copy;
};

// Renames `from` to `to`, never replacing what is at `to` (`destination_taken`
// is the error then). Across volumes: a clone or copy into a new file created
// exclusively with the source's permission bits, its attributes and times, a
// flush, then both are hashed; a copy that differs, or a source entry that is
// no longer the file copied, leaves the source as it was, removes the copy and
// fails with QuarantineFailed "copy verification failed". A copy, flush or hash
// that fails removes the partial copy, and so does a source that cannot be
// removed. Only a verified copy lets the source go.
[[nodiscard]] error::Result<MovedFile> move_file_verified(const FolderEntry& from, const FolderEntry& to,
                                                          const error::AppError& destination_taken,
                                                          const MoveHooks* hooks = nullptr);

// Sets the permission bits of the entry through a descriptor that does not
// follow a link, only when it is still the file (`device`, `inode`) the
// caller moved; ESTALE when it is not. Works on a file of mode 000, which
// cannot be opened for reading or writing, through O_PATH and /proc/self/fd.
[[nodiscard]] std::error_code set_entry_mode(const FolderEntry& entry, dev_t device, ino_t inode, mode_t mode);

// The permission bits of an open O_PATH descriptor, by /proc/self/fd (fchmod
// refuses O_PATH descriptors).
[[nodiscard]] std::error_code set_descriptor_mode(int path_fd, mode_t mode);

}  // namespace velmor::security
