/*
 * Turns a folder tree into a map that a test can compare before and after an operation.
 * snapshot_tree() walks the tree and entry_state() reads each entry with lstat, so a link is
 * described by its own mode, time and target, not by the file it points to.
 */
#include "cleanup_fixture.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace velmor::testing {
namespace {

EntryState entry_state(const std::filesystem::path& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return {"missing", 0, 0, {}};
    EntryState entry;
    entry.mode = status.st_mode & 07777;
    entry.mtime_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    if (S_ISLNK(status.st_mode)) {
        entry.type = "link";
        entry.content = std::filesystem::read_symlink(path).string();
    } else if (S_ISDIR(status.st_mode)) {
        entry.type = "dir";
    } else {
        entry.type = "file";
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        entry.content = bytes.str();
    }
    return entry;
}

}  // namespace

std::map<std::string, EntryState> snapshot_tree(const std::string& root) {
    std::map<std::string, EntryState> entries;
    entries[""] = entry_state(root);
    // A missing root, a file or a link ends here with the single key "", as there is no folder to
    // walk.
    if (entries[""].type != "dir") return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        entries[std::filesystem::relative(entry.path(), root).string()] = entry_state(entry.path());
    }
    return entries;
}

}  // namespace velmor::testing
