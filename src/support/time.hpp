// Timestamps as stored text: RFC 3339 in UTC with the offset +00:00.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::support {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when needed, "+00:00".
[[nodiscard]] std::string format_rfc3339(SystemTime time);
[[nodiscard]] std::string now_rfc3339();

}  // namespace velmor::support

namespace velmor::support {

// Whole Unix seconds of a stored timestamp (RFC 3339 with "Z" or an offset);
// nullopt for text in any other form.
[[nodiscard]] std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace velmor::support
