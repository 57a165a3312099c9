// Structured logging: JSON lines in a daily UTC file, a bounded lossy queue,
// a level filter from VELMOR_LOG, and the redactor every line passes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::logging {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string_view name;
    nlohmann::ordered_json value;
};

// Installs the file output, daily files in `directory` (created when missing),
// and the filter. Called once, first thing at start-up (lib::start_logging).
void init_logging(const std::string& directory);

// Emits one event. Never blocks on disk and never fails the caller.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Error, t, m, f); }

// Waits (at most `timeout_ms`) until every queued line has reached the file.
// Used before an exit whose reason must be on disk.
void flush(int timeout_ms = 2000);

[[nodiscard]] std::string redact_log_line(std::string_view line);
[[nodiscard]] std::string redact_bearer_tokens(std::string_view line);

// Lines dropped because the queue was full or the writer was gone.
[[nodiscard]] std::uint64_t dropped_lines();

// For tests: while alive, every event that passes the filter (every event at
// any level while init_logging has not run) is also handed to `sink` as the
// redacted JSON line (without the newline), on the emitting thread, under a
// lock that the destructor waits for. The sink must not log.
class ScopedCapture {
public:
    explicit ScopedCapture(std::function<void(std::string_view line)> sink);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
};

}  // namespace velmor::logging
