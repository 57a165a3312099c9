// Small text helpers shared across modules.
#pragma once

#include <string>
#include <string_view>

namespace velmor::support {

// Removes leading and trailing Unicode white space (UTF-8).
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);
// Lower-cases ASCII letters only.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace velmor::support
