// src/platform/directory.hpp: folder descriptors that no symbolic link can
// redirect, and the rename that never replaces what is at its destination.
#pragma once

#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "support/unique_fd.hpp"

namespace velmor::platform {

// Opens the folder at the absolute, normalised `path` one component at a time
// from "/", refusing a symbolic link at every step (ELOOP or ENOTDIR). The
// descriptor (O_PATH) is a base for the *at calls: what they do happens in
// the folder that was opened, even if its path is later swapped for a link.
[[nodiscard]] tl::expected<support::UniqueFd, std::error_code> open_directory_no_follow(std::string_view path);

// renameat2 with RENAME_NOREPLACE: EEXIST, and nothing changed, when `to`
// exists. On a file system that refuses the flag (EINVAL, ENOSYS) a regular
// file is linked at `to` (EEXIST when anything is there) and then unlinked at
// `from`: a crash in between leaves one file under two names, never none.
// Anything else, a folder included, fails with the rename's error.
[[nodiscard]] std::error_code rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// The same with the rename call given, so tests can stand in a file system
// that refuses the flag.
using RenameAt2 = int (*)(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags);
[[nodiscard]] std::error_code rename_no_replace_with(RenameAt2 rename_call, int from_dir, const char* from,
                                                     int to_dir, const char* to);

}  // namespace velmor::platform
