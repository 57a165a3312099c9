// One event as the JSON line that reaches the log file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logging/log.hpp"
#include "logging/log_file.hpp"

namespace velmor::logging {

// RFC 3339 in UTC with six fractional digits: 2025-03-01T12:00:00.000000Z.
[[nodiscard]] std::string format_timestamp(Clock::time_point time);
// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
[[nodiscard]] std::string_view level_name(Level level);

// {"timestamp":…,"level":…,"fields":{"message":…,<fields in order>},"target":…}
// Every key once: a field named "message", or named as an earlier field, is left out.
// Strings are escaped as JSON but their bytes are copied as they are, so the
// result may hold invalid UTF-8; render_log_line cleans it.
[[nodiscard]] std::string format_log_line(Clock::time_point time, Level level, std::string_view target,
                                          std::string_view message, std::span<const Field> fields);

// The line as written and captured: formatted, invalid UTF-8 replaced by
// U+FFFD, then redacted.
[[nodiscard]] std::string render_log_line(Clock::time_point time, Level level, std::string_view target,
                                          std::string_view message, std::span<const Field> fields);

}  // namespace velmor::logging
