// The process-wide logger: filter, capture sinks, the queue and its writer thread.
#include "logging/log.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>

#include "logging/filter.hpp"
#include "logging/line_format.hpp"
#include "logging/line_queue.hpp"
#include "error/report.hpp"
#include "logging/log_file.hpp"

namespace velmor::logging {
namespace {

constexpr std::size_t kQueueCapacity = 128'000;

struct Capture {
    const ScopedCapture* owner;
    std::function<void(std::string_view)> sink;
};

struct Logger {
    std::once_flag init_once;
    // Set once by init_logging, after which `filter` and `queue` never change.
    std::atomic<bool> initialised{false};
    LevelFilter filter = LevelFilter::info();
    LineQueue queue{kQueueCapacity};

    std::atomic<int> capture_count{0};
    std::mutex capture_mutex;
    std::vector<Capture> captures;
};

// The error module's conversions report what they map away through this.
void report_error(error::ReportLevel level, std::string_view target, std::string_view message,
                  std::string_view detail) {
    event(level == error::ReportLevel::Error ? Level::Error : Level::Warn, target, message,
          {{"error", std::string(detail)}});
}

// Never destroyed: the writer thread and late events from other threads may
// still use the logger while the process exits. Built before any line can go
// anywhere (init_logging and ScopedCapture both build it first), and it
// installs the error module's reporter then.
Logger& logger() {
    union Storage {
        Storage() {
            new (&value) Logger();
            error::set_error_reporter(&report_error);
        }
        ~Storage() {}
        Logger value;
    };
    static Storage storage;
    return storage.value;
}

void run_writer(Logger& log, const std::string& directory) {
    DailyLogFile file(directory);
    while (true) {
        const std::vector<std::string> lines = log.queue.take_all();
        if (lines.empty()) return;  // closed and drained
        for (const std::string& line : lines) file.add_line(line, Clock::now());
        file.write_out();
        log.queue.mark_written(lines.size());
    }
}

void start_writer(Logger& log, std::string directory) {
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    try {
        std::thread([&log, directory = std::move(directory)] { run_writer(log, directory); }).detach();
    } catch (const std::exception&) {
        log.queue.close();  // no writer: every line is dropped and counted
    }
}

void hand_to_captures(Logger& log, std::string_view line) {
    // The sinks run under the lock so that a ScopedCapture's destructor waits
    // for a call in progress on another thread; a sink must not log.
    const std::lock_guard lock(log.capture_mutex);
    for (const Capture& capture : log.captures) capture.sink(line);
}

}  // namespace

void init_logging(const std::string& directory) {
    Logger& log = logger();
    std::call_once(log.init_once, [&log, &directory] {
        const char* variable = std::getenv("VELMOR_LOG");
        log.filter = level_filter_from(variable == nullptr ? std::nullopt : std::optional<std::string_view>(variable));
        start_writer(log, directory);
        log.initialised.store(true, std::memory_order_release);
    });
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    Logger& log = logger();
    const bool initialised = log.initialised.load(std::memory_order_acquire);
    const bool capturing = log.capture_count.load(std::memory_order_acquire) > 0;
    if (!initialised && !capturing) return;
    if (initialised && !log.filter.enabled(level, target)) return;
    try {
        std::string line = render_log_line(Clock::now(), level, target, message,
                                           std::span<const Field>(fields.begin(), fields.size()));
        if (capturing) hand_to_captures(log, line);
        if (initialised) log.queue.try_push(std::move(line));
    } catch (...) {
        // Out of memory or a throwing capture sink: logging never fails the caller.
    }
}

void flush(int timeout_ms) {
    Logger& log = logger();
    if (!log.initialised.load(std::memory_order_acquire)) return;
    static_cast<void>(log.queue.wait_written(timeout_ms));
}

std::uint64_t dropped_lines() { return logger().queue.dropped(); }

ScopedCapture::ScopedCapture(std::function<void(std::string_view line)> sink) {
    Logger& log = logger();
    const std::lock_guard lock(log.capture_mutex);
    log.captures.push_back({this, std::move(sink)});
    log.capture_count.fetch_add(1, std::memory_order_release);
}

ScopedCapture::~ScopedCapture() {
    Logger& log = logger();
    const std::lock_guard lock(log.capture_mutex);
    std::erase_if(log.captures, [this](const Capture& capture) { return capture.owner == this; });
    log.capture_count.fetch_sub(1, std::memory_order_release);
}

}  // namespace velmor::logging
