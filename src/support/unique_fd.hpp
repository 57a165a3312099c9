// src/support/unique_fd.hpp: the owner of one file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace velmor::support {

// A descriptor is an int, not a pointer, so it gets its own owner: closed
// exactly once, on every path. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
    // close() of a file we wrote can report a lost write: check it before calling the data safe.
    [[nodiscard]] int close() noexcept { return ::close(std::exchange(fd_, -1)); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace velmor::support
