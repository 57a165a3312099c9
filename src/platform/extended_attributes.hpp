// src/platform/extended_attributes.hpp: named attributes that a file carries
// beside its contents (the download mark a browser sets, for example).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace velmor::platform {

// Links are never followed: the attribute asked for is the one of the entry at
// the path itself.
class ExtendedAttributes {
public:
    virtual ~ExtendedAttributes() = default;
    // The value, of any size and bytes; nullopt when the file does not carry
    // the attribute. Any other failure is the I/O error with the path.
    [[nodiscard]] virtual error::Result<std::optional<std::vector<std::byte>>> read(const std::string& path,
                                                                                    const std::string& name) = 0;
    // Removing an attribute the file does not carry succeeds.
    [[nodiscard]] virtual error::Result<void> remove(const std::string& path, const std::string& name) = 0;
};

// The file system's own attributes (lgetxattr, lremovexattr).
[[nodiscard]] std::shared_ptr<ExtendedAttributes> new_file_extended_attributes();

}  // namespace velmor::platform
