/*
 * Copies a file's contents, attributes and times between descriptors the caller has opened, with
 * each step reporting its failure as an error code. Contents go through the kernel where it can
 * copy between the two files, and through a buffer from the same offset where it cannot.
 * Attributes are listed first, then read and set one by one. Times belong after the contents,
 * since a later write would change the modification time again, and the flush belongs after
 * everything it is to make durable.
 */
#include "platform/file_copy.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace velmor::platform {
namespace {

// copy_file_range moves at most this much per call; the loop asks again.
constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 30;
constexpr std::size_t kFallbackBufferBytes = 262'144;
// An attribute list or value may grow between the size query and the read.
constexpr int kAttributeReadAttempts = 4;

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// Before Linux 5.19 copy_file_range refused two file systems with EXDEV;
// some file systems (and seccomp filters) answer EINVAL, ENOSYS or EOPNOTSUPP.
bool kernel_cannot_copy(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// A write may take only part of the data, so the pointer and the remaining size advance by what
// was taken: 100 bytes with 60 written leaves 40 for the next turn. An interrupted call is
// repeated with nothing advanced.
std::error_code write_all(int fd, const std::byte* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno_code(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Plain reads and writes from where copy_file_range stopped (`done` bytes in).
std::error_code copy_by_read_write(int source_fd, int destination_fd, off_t done) {
    std::vector<std::byte> buffer(kFallbackBufferBytes);
    for (;;) {
        const ssize_t count = ::pread(source_fd, buffer.data(), buffer.size(), done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno_code(errno);
        }
        if (count == 0) return {};
        // copy_file_range was given explicit offsets and left the descriptor's own position alone,
        // so it must be set to `done` before write() is used.
        if (::lseek(destination_fd, done, SEEK_SET) < 0) return errno_code(errno);
        if (const auto failed = write_all(destination_fd, buffer.data(), static_cast<std::size_t>(count))) {
            return failed;
        }
        done += count;
    }
}

// The size a list or value query needs, then the read itself; ERANGE (it grew) asks again.
template <class Query>
std::error_code read_sized(Query&& query, std::vector<char>& out) {
    // If the query says 10 bytes and the value grows to 12 before the read, the read gives ERANGE
    // and the next turn asks for the size again. If it shrinks to 8, the buffer is cut to 8. After
    // four failed turns the caller gets ERANGE.
    for (int attempt = 0; attempt < kAttributeReadAttempts; ++attempt) {
        const ssize_t size = query(nullptr, 0);
        if (size < 0) return errno_code(errno);
        out.resize(static_cast<std::size_t>(size));
        if (size == 0) return {};
        const ssize_t read = query(out.data(), out.size());
        if (read >= 0) {
            out.resize(static_cast<std::size_t>(read));
            return {};
        }
        if (errno != ERANGE) return errno_code(errno);
    }
    return errno_code(ERANGE);
}

bool destination_refuses(int err) { return err == EOPNOTSUPP || err == EPERM; }

}  // namespace

std::error_code clone_file(int source_fd, int destination_fd) {
    if (::ioctl(destination_fd, FICLONE, source_fd) == 0) return {};
    return errno_code(errno);
}

std::error_code copy_file_data(int source_fd, int destination_fd) {
    // Both offsets start at 0 and the kernel advances them by the same amount, so `source_offset`
    // alone tells the fallback where to go on in both files.
    loff_t source_offset = 0;
    loff_t destination_offset = 0;
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(source_fd, &source_offset, destination_fd, &destination_offset, kCopyChunkBytes, 0);
        if (copied > 0) continue;
        if (copied == 0) return {};
        if (errno == EINTR) continue;
        if (!kernel_cannot_copy(errno)) return errno_code(errno);
        return copy_by_read_write(source_fd, destination_fd, source_offset);
    }
}

std::error_code copy_extended_attributes(int source_fd, int destination_fd) {
    std::vector<char> names;
    const auto listed =
        read_sized([&](char* buffer, std::size_t size) { return ::flistxattr(source_fd, buffer, size); }, names);
    if (listed == std::errc::operation_not_supported) return {};  // the source keeps none
    if (listed) return listed;
    std::vector<char> value;
    // The list is a run of names that each end in a NUL. With "user.a" and "user.bc" it holds 15
    // bytes: `start` goes from 0 to 7, then to 15, which ends the loop.
    for (std::size_t start = 0; start < names.size();) {
        const std::string name(names.data() + start);
        start += name.size() + 1;
        if (name.empty()) continue;
        const auto read = read_sized(
            [&](char* buffer, std::size_t size) { return ::fgetxattr(source_fd, name.c_str(), buffer, size); }, value);
        if (read == std::errc::no_message_available) continue;  // removed meanwhile
        if (read) return read;
        if (::fsetxattr(destination_fd, name.c_str(), value.data(), value.size(), 0) != 0 &&
            !destination_refuses(errno)) {
            return errno_code(errno);
        }
    }
    return {};
}

std::error_code copy_file_times(const struct stat& source, int destination_fd) {
    // futimens takes the access time first and the modification time second.
    const std::array<timespec, 2> times{source.st_atim, source.st_mtim};
    if (::futimens(destination_fd, times.data()) != 0) return errno_code(errno);
    return {};
}

std::error_code flush_to_storage(int fd) {
    if (::fsync(fd) != 0) return errno_code(errno);
    return {};
}

}  // namespace velmor::platform
