// src/platform/file_copy.hpp: a whole file copied between two open
// descriptors: contents, extended attributes (the access-control list
// included), times, and a flush to stable storage.
//
// The macOS calls a cross-volume move is written against, and what stands in
// for them here:
//
// | macOS                         | Linux                                                |
// |-------------------------------|------------------------------------------------------|
// | fclonefileat                  | ioctl FICLONE (shares extents: Btrfs, XFS)           |
// | fcopyfile, COPYFILE_DATA      | copy_file_range; read/write where it answers EXDEV,  |
// |                               | EINVAL, ENOSYS or EOPNOTSUPP                         |
// | fcopyfile, COPYFILE_XATTR     | flistxattr / fgetxattr / fsetxattr                   |
// | fcopyfile, COPYFILE_ACL       | the attribute system.posix_acl_access                |
// | fcopyfile, COPYFILE_STAT      | the creation mode, then futimens                     |
// | fcntl F_FULLFSYNC             | fsync                                                |
#pragma once

#include <sys/stat.h>

#include <system_error>

namespace velmor::platform {

// Clones the whole of `source_fd` into the empty `destination_fd`; fails
// (EXDEV, EOPNOTSUPP, EINVAL ...) where the file systems cannot share data,
// always so across volumes.
[[nodiscard]] std::error_code clone_file(int source_fd, int destination_fd);

// Copies every byte of `source_fd` from offset 0 to the end of the empty
// `destination_fd`: copy_file_range, and a read/write loop where the kernel
// cannot copy between these two files.
[[nodiscard]] std::error_code copy_file_data(int source_fd, int destination_fd);

// Copies every extended attribute the source carries. One the destination's
// file system does not take (EOPNOTSUPP), or may not be set by this user
// (EPERM: trusted.* and security.* without the privilege), is skipped.
[[nodiscard]] std::error_code copy_extended_attributes(int source_fd, int destination_fd);

// The source's access and modification times, to the nanosecond.
[[nodiscard]] std::error_code copy_file_times(const struct stat& source, int destination_fd);

// Data and metadata on stable storage before the source may be removed.
[[nodiscard]] std::error_code flush_to_storage(int fd);

}  // namespace velmor::platform
