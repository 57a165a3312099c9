// The record every scan makes of a file it meets, the file category by
// extension, and the names of folders that scans treat as one item (packages).
#pragma once

#include <sys/stat.h>  // struct statx: the metadata a record is read from

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "support/path_components.hpp"

namespace velmor::filesystem {

// An entry's own metadata: statx() with AT_SYMLINK_NOFOLLOW, asking for the
// basic fields and the birth time.
using FileMetadata = struct statx;

// A file's identity on this machine: hard links share it. Counting each pair
// once keeps a hard-linked file from being measured twice.
struct DeviceInode {
    std::uint64_t device;
    std::uint64_t inode;

    [[nodiscard]] static DeviceInode of(const FileMetadata& metadata) {
        return {(std::uint64_t{metadata.stx_dev_major} << 32) | metadata.stx_dev_minor, metadata.stx_ino};
    }
    bool operator==(const DeviceInode&) const = default;
};

struct DeviceInodeHash {
    std::size_t operator()(const DeviceInode& key) const noexcept {
        return std::hash<std::uint64_t>{}(key.inode * 0x9E3779B97F4A7C15ULL ^ key.device);
    }
};

// One file (or one package) met by a scan.
struct FileRecord {
    std::string path;                    // as the walk produced it (bytes, not necessarily UTF-8)
    std::string name;                    // last component, UTF-8 with invalid bytes replaced; "" when none
    std::optional<std::string> extension;  // after the last "." of the name, ASCII-lower-cased
    std::uint64_t size_bytes = 0;        // logical size; a package's measured size
    std::uint64_t allocated_bytes = 0;   // 512 x allocated blocks; a package's measured size
    std::int64_t modified = 0;           // Unix seconds, fraction dropped
    std::int64_t accessed = 0;           // Unix seconds, fraction dropped
    std::optional<std::uint64_t> created;  // birth time; absent when unknown, invalid or before 1970
    std::uint64_t inode = 0;
    std::int64_t device = 0;             // the dev_t of the file system
    std::uint64_t link_count = 0;
    // Change time (ctime) in nanoseconds: any write or metadata change moves it,
    // so a file whose ctime, size and identity are unchanged was not rewritten.
    std::int64_t changed_ns = 0;

    bool operator==(const FileRecord&) const = default;
};

// Builds the record of `path` from its own metadata (a stat that did not
// follow a final symbolic link). Cannot fail.
[[nodiscard]] FileRecord read_file_record(std::string path, const FileMetadata& metadata);

// statx() of `path` without following a final symbolic link.
[[nodiscard]] error::Result<FileMetadata> read_own_metadata(const std::string& path);

// Whether the file at the record's path is still the one the record describes:
// the same device, inode, size and change time. False when it cannot be read.
[[nodiscard]] bool unchanged_since_record(const FileRecord& record);

// Whether anything, a dangling symbolic link included, is at `path`.
[[nodiscard]] bool entry_exists(const std::string& path);

// The record's `name` of a path: its last component as UTF-8 text.
[[nodiscard]] std::string file_name_text(std::string_view path);
// The record's `extension` of a path: absent when the name has no "." or only
// a leading one (.bashrc); "" for a name ending in a dot.
[[nodiscard]] std::optional<std::string> file_extension_text(std::string_view path);

// The category of a file by its extension. Values in this order.
enum class FileKind { Document, Image, Video, Audio, Archive, Installer, Code, DiskImage, Application, Other };

// The JSON text of a kind ("document", ..., "disk_image", ...).
[[nodiscard]] std::string_view file_kind_name(FileKind kind);
// Exact match on the whole extension after lower-casing A-Z; absent gives Other.
[[nodiscard]] FileKind file_kind_for_extension(std::optional<std::string_view> extension);

// True when the name's extension is one of the 14 package extensions (app,
// photoslibrary, ...). Looks at the name only; never touches the disk.
[[nodiscard]] bool is_package_path(std::string_view path);

}  // namespace velmor::filesystem
