/*
 * Walks to a folder one path component at a time, and renames entries between open folders without
 * replacing anything. Each step of the walk opens the next component relative to the descriptor of
 * the one before, so swapping a component already passed cannot divert it. The rename tries the
 * kernel's no-replace flag first and turns to linking and unlinking only when the flag is refused.
 */
#include "platform/directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace velmor::platform {
namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

}  // namespace

tl::expected<support::UniqueFd, std::error_code> open_directory_no_follow(std::string_view path) {
    if (path.empty() || path.front() != '/') return tl::unexpected(errno_code(EINVAL));
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    support::UniqueFd current(::open("/", kFlags));
    if (!current) return tl::unexpected(errno_code(errno));
    std::size_t start = 1;
    // For "/a//b/" this opens "a", skips the empty part between the slashes, opens "b" and stops
    // with `start` at 6, the path's size. For "/" it never runs, and the root descriptor is
    // returned.
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string component(path.substr(start, end - start));
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return tl::unexpected(errno_code(EINVAL));
        support::UniqueFd next(::openat(current.get(), component.c_str(), kFlags));
        if (!next) return tl::unexpected(errno_code(errno));
        current = std::move(next);
    }
    return current;
}

std::error_code rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    return rename_no_replace_with(&::renameat2, from_dir, from, to_dir, to);
}

std::error_code rename_no_replace_with(RenameAt2 rename_call, int from_dir, const char* from, int to_dir,
                                       const char* to) {
    if (rename_call(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return errno_code(err);
    // Checking for the destination and then renaming would replace a file that
    // appears in between; a hard link can only be made where nothing is.
    struct stat source{};
    // The entry itself is examined, not a link's target, so a symbolic link fails the regular-file
    // test below.
    if (::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return errno_code(errno);
    if (!S_ISREG(source.st_mode)) return errno_code(err);
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno_code(errno);
    if (::unlinkat(from_dir, from, 0) != 0) return errno_code(errno);
    return {};
}

}  // namespace velmor::platform
