// Small readings of a folder listing that both folder walkers share.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>

#include "filesystem/directory_walker.hpp"
#include "filesystem/file_record.hpp"

namespace velmor::filesystem::listing {

inline EntryType type_from_mode(std::uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR: return EntryType::Directory;
        case S_IFREG: return EntryType::Regular;
        case S_IFLNK: return EntryType::Symlink;
        default: return EntryType::Other;
    }
}

// The type getdents64 reported; DT_UNKNOWN and the rest count as Other.
inline EntryType type_from_listing(unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryType::Directory;
        case DT_REG: return EntryType::Regular;
        case DT_LNK: return EntryType::Symlink;
        default: return EntryType::Other;
    }
}

inline bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

inline dev_t device_of(const FileMetadata& metadata) {
    return makedev(metadata.stx_dev_major, metadata.stx_dev_minor);
}

}  // namespace velmor::filesystem::listing
