// The shared walk of every scan over the user's folders: the folders it never
// enters, the records it hands over, packages as single items, and the two
// measurers of folder sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/task_arena.h>

#include "error/error.hpp"
#include "filesystem/file_record.hpp"

namespace velmor::jobs {
class JobProgress;
}

namespace velmor::filesystem {

// The folders a scan walk never enters (nor anything below them), built fresh
// on each call: /System, /dev, /private/var/vm, /Volumes, ~/Library/Mobile
// Documents, ~/.Trash, the application's data folder, then the Linux ones
// (linux_walk_exclusions: the freedesktop.org Trash ~/.local/share/Trash).
[[nodiscard]] std::vector<std::string> default_walk_exclusions();

// One folder the user chose for a scan: "~" and "~/..." expanded, then
// normalised. It must exist and be a folder (a link to one is accepted and
// kept as the link). Refusals name the text as it was typed.
[[nodiscard]] error::Result<std::string> check_scan_root(std::string_view text);
// 1 to 32 roots, each through check_scan_root; the first refusal is the
// answer. Duplicated or nested roots are kept. A root naming one of
// `default_folders` (absolute, normalised) that does not exist is left out
// instead: a new home need not have every folder a page starts with. When
// that leaves none, the answer is an empty list.
[[nodiscard]] error::Result<std::vector<std::string>> validate_scan_roots(
    const std::vector<std::string>& roots, std::span<const std::string> default_folders = {});

enum class ScannedItemKind { File, Package };

using ScanVisitor = std::function<void(FileRecord record, ScannedItemKind kind)>;

// Walks each root in order and hands the visitor every regular file and every
// package folder below a root. Never follows a link below a root, stays on the
// root's file system, goes at most 64 levels deep, skips hidden entries below
// a root unless `include_hidden`, and the walk exclusions. Walk errors and
// files whose metadata cannot be read raise progress.errors; the only failure
// is ScanCancelled.
[[nodiscard]] error::Result<void> scan_walk(const std::vector<std::string>& roots, bool include_hidden,
                                            jobs::JobProgress& progress, const ScanVisitor& visitor);

// scan_walk with the folders listed, and their entries' metadata read, by up
// to nine threads of an arena of the walk's own; each keeps one folder handle
// open at a time. The visitor runs on the calling thread and receives the
// same records in the same order as from scan_walk; the counters move as the
// records reach it (errors as the folders are listed).
[[nodiscard]] error::Result<void> scan_walk_parallel(const std::vector<std::string>& roots, bool include_hidden,
                                                     jobs::JobProgress& progress, const ScanVisitor& visitor);

// The same, listing on the caller's `arena` when it has no more threads than
// the walk may use (on an arena of its own otherwise). A job whose parallel
// stages follow on that arena finds the walk's threads still there: threads
// left idle in an arena of the walk's own would wait there first, a long while
// on a busy machine, before joining another.
[[nodiscard]] error::Result<void> scan_walk_parallel(const std::vector<std::string>& roots, bool include_hidden,
                                                     jobs::JobProgress& progress, const ScanVisitor& visitor,
                                                     tbb::task_arena& arena);

// Allocated bytes under `path` (itself included, links not followed), a file
// with several hard links counted once. Checks the job's control every 512
// items; walk errors raise progress.errors.
[[nodiscard]] error::Result<std::uint64_t> measure_package_size(const std::string& path,
                                                                jobs::JobProgress& progress);

struct DirectoryMeasure {
    std::uint64_t allocated_bytes = 0;
    std::uint64_t file_count = 0;     // entries that are not folders
    std::uint64_t special_count = 0;  // of those, sockets, FIFOs and device files
};

// Allocated bytes and non-folder entries under `path` (itself included, links
// not followed, hard links counted each time). Unreadable entries are passed
// over silently.
[[nodiscard]] DirectoryMeasure measure_directory(const std::string& path);

}  // namespace velmor::filesystem
