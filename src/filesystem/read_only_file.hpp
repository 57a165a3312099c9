// A file opened for hashing or comparison: one owned descriptor, positioned
// reads that fill a buffer, and the size taken from the open handle. Every
// read of contents the user did not ask to open goes through open_for_reading,
// so a scan never moves a file's access time, which the old-file finder and
// the applications page read as "last opened".
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "error/error.hpp"

namespace velmor::filesystem {

// openat(dir_fd, name, flags | O_NOATIME). The kernel allows O_NOATIME only
// to the file's owner (or with CAP_FOWNER) and refuses it with EPERM
// otherwise: the file is then opened plainly, since another user's access
// time is not what this user's "last opened" reads. Retries EINTR; -1 with
// errno on failure.
[[nodiscard]] int open_for_reading(int dir_fd, const char* name, int flags) noexcept;

class ReadOnlyFile {
public:
    // Opens the regular file at `path` for reading; a link at the last
    // component, a FIFO or a device is refused. A failure is
    // app_error_from_io_at_path with `path`.
    [[nodiscard]] static error::Result<ReadOnlyFile> open(const std::string& path);
    // The same for the entry `name` of the folder `dir_fd`; failures name
    // `display_path`.
    [[nodiscard]] static error::Result<ReadOnlyFile> open_at(int dir_fd, const std::string& name,
                                                             std::string_view display_path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // Reads from `offset` until `buffer` is full or the file ends; returns the count read.
    [[nodiscard]] tl::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                                     std::span<std::byte> buffer) const;
    // The size of the open file now (not of the path, which may have been replaced).
    [[nodiscard]] tl::expected<std::uint64_t, std::error_code> size() const;
    // Moves to `distance` bytes before the end and returns that offset; fails like
    // lseek when the file is shorter than `distance`.
    // The descriptor, still owned by this object (for copies and clones).
    [[nodiscard]] int native_handle() const noexcept { return fd_; }
    // The open file's own metadata.
    [[nodiscard]] tl::expected<struct stat, std::error_code> status() const;
    [[nodiscard]] tl::expected<std::uint64_t, std::error_code> seek_from_end(std::uint64_t distance) const;

private:
    explicit ReadOnlyFile(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t size_at_open_ = 0;
};

// Reads the whole file from the start, handing each chunk (at most `buffer.size()`
// bytes, never empty) to `consume`.
template <class Consume>
[[nodiscard]] tl::expected<void, std::error_code> for_each_chunk(const ReadOnlyFile& file, std::span<std::byte> buffer,
                                                                 Consume&& consume) {
    std::uint64_t offset = 0;
    for (;;) {
        const auto count = file.read_at(offset, buffer);
        if (!count) return tl::unexpected(count.error());
        if (*count == 0) return {};
        consume(std::span<const std::byte>(buffer.data(), *count));
        // read_at stops short only at the end of the file.
        if (*count < buffer.size()) return {};
        offset += *count;
    }
}

// This thread's streaming buffer of 256 KiB for the whole-file hashes, allocated
// once per thread: the hashing workers run many files one after another.
[[nodiscard]] std::span<std::byte> whole_file_hash_buffer();

// At most the first `cap` bytes of the regular file at `path`, as text: a small
// configuration file. None when it cannot be opened or read.
[[nodiscard]] std::optional<std::string> read_file_head(const std::filesystem::path& path, std::size_t cap);

}  // namespace velmor::filesystem
