/*
 * Moves one file between two folders without replacing anything at the destination, and changes an
 * entry's mode only after checking which file it is. A rename is tried first; only EXDEV, two
 * different file systems, leads to a copy, which is flushed, closed and hashed against its source
 * before the source is unlinked. Names are resolved against folder descriptors, and files are told
 * apart by device and inode. MovedFile carries that pair for the file at its new place, the same
 * pair set_entry_mode compares.
 */
#include "security/quarantine_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "filesystem/file_compare.hpp"
#include "filesystem/read_only_file.hpp"
#include "platform/directory.hpp"
#include "platform/file_copy.hpp"
#include "support/unique_fd.hpp"

namespace velmor::security {
namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

error::AppError verification_failed() {
    return error::make_error(error::ErrorKind::QuarantineFailed, "copy verification failed");
}

// Inode numbers repeat across file systems, so the device has to match as well.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The new file at `to`, which a failed copy must not leave behind. Only the
// file this copy created is removed, never one that took its name meanwhile.
class PartialCopy {
public:
    // Takes over the descriptor but keeps `to` by reference, so that entry must outlive this
    // object.
    PartialCopy(const FolderEntry& to, support::UniqueFd fd) : to_(to), fd_(std::move(fd)) {
        // Without an identity to compare, a zeroed one is kept, and the destructor leaves the name
        // alone rather than guess.
        if (::fstat(fd_.get(), &created_) != 0) created_ = {};
    }
    PartialCopy(const PartialCopy&) = delete;
    PartialCopy& operator=(const PartialCopy&) = delete;
    ~PartialCopy() {
        struct stat current {};
        // Nothing to do once the copy is kept or its name is gone. A symbolic link at the name is
        // examined itself, not its target.
        if (kept_ || ::fstatat(to_.dir_fd, to_.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (same_file(current, created_)) ::unlinkat(to_.dir_fd, to_.name.c_str(), 0);
    }
    [[nodiscard]] int fd() const { return fd_.get(); }
    // Some file systems report a failed write only at close, so the result is handed on instead of
    // being lost in the destructor.
    [[nodiscard]] std::error_code close() {
        if (fd_.close() != 0) return errno_code(errno);
        return {};
    }
    void keep() { kept_ = true; }

private:
    const FolderEntry& to_;
    support::UniqueFd fd_;
    struct stat created_ {};
    bool kept_ = false;
};

// Contents, attributes and times of `source` into the new file; the clone
// first (shares extents where the file systems allow), else a plain copy.
std::error_code copy_contents(const filesystem::ReadOnlyFile& source, const struct stat& status, int copy_fd) {
    // Any clone error leads to the plain copy, and only that copy's error is reported.
    if (platform::clone_file(source.native_handle(), copy_fd)) {
        if (const auto copied = platform::copy_file_data(source.native_handle(), copy_fd)) return copied;
    }
    if (const auto copied = platform::copy_extended_attributes(source.native_handle(), copy_fd)) return copied;
    // Times go last, because writing the data would renew the modification time.
    return platform::copy_file_times(status, copy_fd);
}

// Source and copy hash alike, the copy read back from its name (checked to be
// the file written), not from the descriptor that wrote it.
error::Result<void> verify_copy(const filesystem::ReadOnlyFile& source, const FolderEntry& from,
                                const FolderEntry& to, const struct stat& written) {
    // Read through the descriptor opened before the copy, so the hash covers the file that was
    // copied even if its name now leads elsewhere.
    auto source_hash = filesystem::sha256_open_file_hex(source, from.path);
    if (!source_hash) return error::fail(std::move(source_hash.error()));
    auto reopened = filesystem::ReadOnlyFile::open_at(to.dir_fd, to.name, to.path);
    if (!reopened) return error::fail(std::move(reopened.error()));
    const auto reopened_status = reopened->status();
    // Equal hashes alone would also accept a different file with the same contents under this
    // name.
    if (!reopened_status || !same_file(*reopened_status, written)) return error::fail(verification_failed());
    auto copy_hash = filesystem::sha256_open_file_hex(*reopened, to.path);
    if (!copy_hash) return error::fail(std::move(copy_hash.error()));
    if (*source_hash != *copy_hash) return error::fail(verification_failed());
    return {};
}

error::Result<MovedFile> copy_verified(const FolderEntry& from, const FolderEntry& to,
                                       const error::AppError& destination_taken, const MoveHooks* hooks) {
    auto source = filesystem::ReadOnlyFile::open_at(from.dir_fd, from.name, from.path);
    if (!source) return error::fail(std::move(source.error()));
    const auto status = source->status();
    if (!status) return error::fail(error::app_error_from_io_at_path(status.error(), from.path));
    // Only the read, write and execute bits carry over: a source of mode 04755 gives a copy of
    // mode 0755.
    const mode_t permissions = status->st_mode & 0777;
    // O_EXCL joins the existence check and the creation in one step; an entry already there, even
    // a dangling link, gives EEXIST.
    support::UniqueFd created(::openat(to.dir_fd, to.name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (!created) {
        if (errno == EEXIST) return error::fail(destination_taken);
        return error::fail(error::app_error_from_errno_at_path(errno, from.path));
    }
    // From here on, each failure return removes the new file through the destructor.
    PartialCopy copy(to, std::move(created));
    // The creation mode passed through the umask; the copy gets the bits exactly.
    if (::fchmod(copy.fd(), permissions) != 0) return error::fail(error::app_error_from_errno_at_path(errno, from.path));
    if (const auto copied = copy_contents(*source, *status, copy.fd())) {
        return error::fail(error::app_error_from_io_at_path(copied, from.path));
    }
    if (hooks && hooks->after_copy) hooks->after_copy(copy.fd());
    // Flushed before the source is unlinked; otherwise a power loss could take the contents of
    // both.
    if (const auto flushed = platform::flush_to_storage(copy.fd())) return error::fail(error::app_error_from_io(flushed));
    // The identity is taken while the descriptor is open; after the close only the name is left to
    // find the file by.
    struct stat copied_status {};
    if (::fstat(copy.fd(), &copied_status) != 0) return error::fail(error::app_error_from_io(errno_code(errno)));
    if (const auto closed = copy.close()) return error::fail(error::app_error_from_io(closed));

    if (auto verified = verify_copy(*source, from, to, copied_status); !verified) return error::fail(verified.error());
    // What is at the source's name now must be the file that was copied.
    struct stat current {};
    if (::fstatat(from.dir_fd, from.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(current, *status)) {
        return error::fail(verification_failed());
    }
    // A source that cannot be removed keeps its place and the copy goes: one
    // file, never two.
    if (::unlinkat(from.dir_fd, from.name.c_str(), 0) != 0) {
        return error::fail(error::app_error_from_errno_at_path(errno, from.path));
    }
    // The source is gone and this is the only copy left, so the destructor must not remove it.
    copy.keep();
    // A copy has an inode of its own, so its identity is returned, not the source's.
    return MovedFile{copied_status.st_dev, copied_status.st_ino, true};
}

}  // namespace

error::Result<MovedFile> move_file_verified(const FolderEntry& from, const FolderEntry& to,
                                            const error::AppError& destination_taken, const MoveHooks* hooks) {
    struct stat before {};
    // Taken before the rename, which keeps device and inode but leaves nothing at the old name to
    // ask.
    if (::fstatat(from.dir_fd, from.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return error::fail(error::app_error_from_errno_at_path(errno, from.path));
    }
    // A non-zero errno from the hook takes the place of the rename, which is then not tried: EXDEV
    // leads into the copy even within one file system.
    int renamed = hooks && hooks->rename_errno ? hooks->rename_errno() : 0;
    if (renamed == 0) {
        renamed = platform::rename_no_replace(from.dir_fd, from.name.c_str(), to.dir_fd, to.name.c_str()).value();
    }
    if (renamed == 0) return MovedFile{before.st_dev, before.st_ino, false};
    if (renamed == EEXIST) return error::fail(destination_taken);
    if (renamed != EXDEV) return error::fail(error::app_error_from_errno_at_path(renamed, from.path));
    return copy_verified(from, to, destination_taken, hooks);
}

// fchmod refuses a descriptor opened with O_PATH, so chmod goes through its /proc link: descriptor
// 7 becomes "/proc/self/fd/7". This needs /proc to be mounted.
std::error_code set_descriptor_mode(int path_fd, mode_t mode) {
    const std::string self = fmt::format("/proc/self/fd/{}", path_fd);
    if (::chmod(self.c_str(), mode) != 0) return errno_code(errno);
    return {};
}

std::error_code set_entry_mode(const FolderEntry& entry, dev_t device, ino_t inode, mode_t mode) {
    // O_PATH asks for no permission on the file itself, so one of mode 000 can be opened too. With
    // O_NOFOLLOW a symbolic link is opened as itself and then fails the regular-file test.
    const support::UniqueFd file(::openat(entry.dir_fd, entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return errno_code(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return errno_code(errno);
    // Another file at the name, or anything but a regular file, ends in ESTALE with no mode
    // changed. The mode is then set through the descriptor checked here, so a later swap of the
    // name cannot redirect it.
    if (status.st_dev != device || status.st_ino != inode || !S_ISREG(status.st_mode)) return errno_code(ESTALE);
    return set_descriptor_mode(file.get(), mode);
}

}  // namespace velmor::security
