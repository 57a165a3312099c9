#include "filesystem/read_only_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace velmor::filesystem {
namespace {

constexpr std::size_t kWholeFileChunkBytes = 262'144;

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

int open_for_reading(int dir_fd, const char* name, int flags) noexcept {
    int fd = -1;
    do {
        fd = ::openat(dir_fd, name, flags | O_NOATIME);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EPERM) return fd;
    do {
        fd = ::openat(dir_fd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

error::Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path) {
    return open_at(AT_FDCWD, path, path);
}

error::Result<ReadOnlyFile> ReadOnlyFile::open_at(int dir_fd, const std::string& name, std::string_view display_path) {
    // A walk met a regular file, but the path may have been swapped since for a
    // FIFO, a device or a link to one (/dev/zero never ends, a FIFO blocks the
    // reader). O_NOFOLLOW refuses a link (ELOOP), O_NONBLOCK keeps open() of a
    // FIFO from waiting for a writer, and the descriptor's own type is checked
    // before anything is read.
    const int fd = open_for_reading(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return error::fail(error::app_error_from_io_at_path(last_error(), display_path));
    ReadOnlyFile file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return error::fail(error::app_error_from_io_at_path(last_error(), display_path));
    if (!S_ISREG(status.st_mode)) {
        return error::fail(error::app_error_from_io_at_path(std::make_error_code(std::errc::invalid_argument),
                                                            display_path));
    }
    file.size_at_open_ = static_cast<std::uint64_t>(status.st_size);
    return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_at_open_(other.size_at_open_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_at_open_ = other.size_at_open_;
    }
    return *this;
}

// Nothing was written through the descriptor, so a failed close loses nothing.
ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

tl::expected<std::size_t, std::error_code> ReadOnlyFile::read_at(std::uint64_t offset,
                                                                 std::span<std::byte> buffer) const {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t count = ::pread(fd_, buffer.data() + filled, buffer.size() - filled,
                                      static_cast<off_t>(offset + filled));
        if (count < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(last_error());
        }
        if (count == 0) break;
        const bool short_read = static_cast<std::size_t>(count) < buffer.size() - filled;
        filled += static_cast<std::size_t>(count);
        // A short read that reached the size the file had when opened is its
        // end: asking again would only return 0, one more system call for
        // every small file. A file that has grown since is read on.
        if (short_read && offset + filled >= size_at_open_) break;
    }
    return filled;
}

tl::expected<std::uint64_t, std::error_code> ReadOnlyFile::size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return tl::unexpected(last_error());
    return static_cast<std::uint64_t>(status.st_size);
}

tl::expected<struct stat, std::error_code> ReadOnlyFile::status() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return tl::unexpected(last_error());
    return status;
}

tl::expected<std::uint64_t, std::error_code> ReadOnlyFile::seek_from_end(std::uint64_t distance) const {
    const off_t offset = ::lseek(fd_, -static_cast<off_t>(distance), SEEK_END);
    if (offset < 0) return tl::unexpected(last_error());
    return static_cast<std::uint64_t>(offset);
}

std::span<std::byte> whole_file_hash_buffer() {
    thread_local std::vector<std::byte> buffer(kWholeFileChunkBytes);
    return buffer;
}

std::optional<std::string> read_file_head(const std::filesystem::path& path, std::size_t cap) {
    const auto file = ReadOnlyFile::open(path);
    if (!file) return std::nullopt;
    std::string text(cap, '\0');
    const auto count = file->read_at(0, std::as_writable_bytes(std::span(text)));
    if (!count) return std::nullopt;
    text.resize(*count);
    return text;
}

}  // namespace velmor::filesystem
