#include "platform/extended_attributes.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace velmor::platform {
namespace {

// Most values (a download's address) fit the first read; a larger one costs a
// size query and a second read.
constexpr std::size_t kFirstReadBytes = 4096;
// The value may grow between the size query and the read; a few tries suffice.
constexpr int kReadAttempts = 4;

// A file system that keeps no attributes cannot carry this one either.
bool is_absent(int err) { return err == ENODATA || err == ENOTSUP; }

class FileExtendedAttributes final : public ExtendedAttributes {
public:
    error::Result<std::optional<std::vector<std::byte>>> read(const std::string& path,
                                                              const std::string& name) override {
        std::vector<std::byte> value(kFirstReadBytes);
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            const ssize_t count = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
            if (count >= 0) {
                value.resize(static_cast<std::size_t>(count));
                return std::optional(std::move(value));
            }
            if (is_absent(errno)) return std::nullopt;
            if (errno != ERANGE) return error::fail(error::app_error_from_errno_at_path(errno, path));
            const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (size < 0) {
                if (is_absent(errno)) return std::nullopt;
                return error::fail(error::app_error_from_errno_at_path(errno, path));
            }
            value.resize(static_cast<std::size_t>(size));
        }
        return error::fail(error::app_error_from_errno_at_path(ERANGE, path));
    }

    error::Result<void> remove(const std::string& path, const std::string& name) override {
        if (::lremovexattr(path.c_str(), name.c_str()) == 0 || is_absent(errno)) return {};
        return error::fail(error::app_error_from_errno_at_path(errno, path));
    }
};

}  // namespace

std::shared_ptr<ExtendedAttributes> new_file_extended_attributes() {
    return std::make_shared<FileExtendedAttributes>();
}

}  // namespace velmor::platform
