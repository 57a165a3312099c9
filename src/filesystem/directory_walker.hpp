// The directory walker under every scan: depth-first, each folder before its
// contents, entries in the order the file system lists them. It never follows
// a symbolic link below the root, can stay on the root's file system, stops at
// a depth, and keeps a bounded number of folder handles open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "filesystem/file_record.hpp"

namespace velmor::filesystem {

struct WalkOptions {
    // Entries more than this many levels below the root are not visited.
    std::size_t max_depth = std::numeric_limits<std::size_t>::max();
    // Folder handles open at once. At least 2: a folder is opened through its parent's handle.
    std::size_t max_open = 10;
    // Folders on another device than the root are reported but not entered.
    bool same_file_system = false;
    // A root that is a symbolic link is walked as its target; otherwise reported as a link.
    bool follow_root_link = true;
};

enum class EntryType : std::uint8_t { Directory, Regular, Symlink, Other };

// One entry, valid only during the visitor call that receives it.
class WalkEntry {
public:
    [[nodiscard]] std::string_view path() const { return path_; }
    // The name as listed; for the root, the root text as given.
    [[nodiscard]] std::string_view name() const { return name_; }
    [[nodiscard]] std::size_t depth() const { return depth_; }
    [[nodiscard]] EntryType type() const { return type_; }
    // The entry's own metadata (the root's target when it is followed), read
    // once on first use through the parent folder's handle; nullptr when it
    // cannot be read, with the errno in metadata_error().
    [[nodiscard]] const FileMetadata* metadata();
    [[nodiscard]] int metadata_error() const { return metadata_error_; }

private:
    friend class DirectoryWalker;
    std::string_view path_;
    std::string_view name_;
    std::size_t depth_ = 0;
    EntryType type_ = EntryType::Other;
    int parent_fd_ = -1;
    bool follow_ = false;
    bool metadata_read_ = false;
    int metadata_error_ = 0;
    FileMetadata metadata_{};
};

// A folder that could not be opened or read, or an entry whose type could not
// be learnt. `path` is empty when no path is known.
struct WalkError {
    std::string path;
    int code = 0;  // errno
    // "IO error for operation on {path}: {system error}", or the system error alone.
    [[nodiscard]] std::string text() const;
};

enum class WalkAction { Continue, SkipContents, Stop };

class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    // SkipContents keeps a folder closed; Stop ends the walk at once.
    virtual WalkAction on_entry(WalkEntry& entry) = 0;
    // Continue or Stop.
    virtual WalkAction on_error(const WalkError& error) = 0;
};

// Walks `root` (the root itself first, at depth 0). Returns false when a
// visitor call answered Stop.
bool walk_directory_tree(std::string_view root, const WalkOptions& options, WalkVisitor& visitor);

}  // namespace velmor::filesystem
