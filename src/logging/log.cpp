// Temporary minimal implementation; replaced by the full writer.
#include "logging/log.hpp"

#include <mutex>

namespace velmor::logging {
namespace {
std::mutex g_capture_mutex;
std::function<void(std::string_view)> g_capture;
}  // namespace

void init_logging() {}
void event(Level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    std::lock_guard lock(g_capture_mutex);
    if (!g_capture) return;
    nlohmann::ordered_json line;
    line["fields"]["message"] = message;
    for (const auto& f : fields) line["fields"][std::string(f.name)] = f.value;
    line["target"] = target;
    g_capture(line.dump());
}
void flush(int) {}
std::string log_dir() { return {}; }
std::string redact_log_line(std::string_view line) { return std::string(line); }
std::string redact_bearer_tokens(std::string_view line) { return std::string(line); }
std::uint64_t dropped_lines() { return 0; }
ScopedCapture::ScopedCapture(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_capture_mutex);
    g_capture = std::move(sink);
}
ScopedCapture::~ScopedCapture() {
    std::lock_guard lock(g_capture_mutex);
    g_capture = nullptr;
}
}  // namespace velmor::logging
