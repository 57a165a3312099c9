// The kernel figures of the performance score, read from /proc (proc(5)).
//
// | figure            | macOS (sysctlbyname)                  | Linux                                        |
// |-------------------|---------------------------------------|----------------------------------------------|
// | logical CPU count | hw.logicalcpu                         | sysconf(_SC_NPROCESSORS_ONLN)                |
// | 5-minute load     | vm.loadavg                            | /proc/loadavg, second field                  |
// | used swap         | vm.swapusage                          | /proc/meminfo, (SwapTotal − SwapFree) × 1024 |
// | memory pressure   | kern.memorystatus_vm_pressure_level   | /proc/pressure/memory (PSI), see below       |
// | boot time         | kern.boottime                         | /proc/stat, btime                            |
#include "platform/kernel_stats.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <utility>

namespace velmor::platform {
namespace {

// PSI gives the share of the last 10 s in which some (or all) tasks stalled on
// memory. At 10 % of the time with every task stalled the machine is thrashing
// (critical); 10 % with some tasks stalled is felt by the user (elevated).
constexpr double kCriticalFullAvg10 = 10.0;
constexpr double kElevatedSomeAvg10 = 10.0;

std::optional<std::string> read_proc_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return std::move(text).str();
}

std::string_view first_word(std::string_view& text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const std::size_t end = std::min(text.find_first_of(" \t\n"), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

template <class Number>
std::optional<Number> parse_number(std::string_view word) {
    Number value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

// The rest of the line that starts with `key` (a whole first word), or nullopt.
std::optional<std::string_view> line_after(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (first_word(line) == key) return line;
    }
    return std::nullopt;
}

// "MemTotal:  123 kB" → 123.
std::optional<std::uint64_t> meminfo_kib(std::string_view meminfo, std::string_view key) {
    const auto rest = line_after(meminfo, key);
    if (!rest) return std::nullopt;
    std::string_view fields = *rest;
    return parse_number<std::uint64_t>(first_word(fields));
}

// The avg10 of a PSI line "some avg10=1.50 avg60=… avg300=… total=…".
std::optional<double> psi_avg10(std::string_view pressure, std::string_view kind) {
    const auto rest = line_after(pressure, kind);
    if (!rest) return std::nullopt;
    std::string_view fields = *rest;
    const std::string_view field = first_word(fields);
    constexpr std::string_view kPrefix = "avg10=";
    if (!field.starts_with(kPrefix)) return std::nullopt;
    return parse_number<double>(field.substr(kPrefix.size()));
}

class ProcKernelStats final : public KernelStats {
public:
    explicit ProcKernelStats(std::string proc_root) : root_(std::move(proc_root)) {}

    std::optional<std::uint32_t> logical_cpu_count() const override {
        const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (count < 1) return std::nullopt;
        return static_cast<std::uint32_t>(count);
    }
    std::optional<double> load_average_5min() const override {
        const auto text = read_proc_file(root_ + "/loadavg");
        return text ? parse_loadavg_5min(*text) : std::nullopt;
    }
    std::optional<std::uint64_t> used_swap_bytes() const override {
        const auto text = read_proc_file(root_ + "/meminfo");
        return text ? parse_used_swap_bytes(*text) : std::nullopt;
    }
    std::optional<MemoryPressure> memory_pressure() const override {
        // Kernels without PSI (or with psi=0) have no such file: not read.
        const auto text = read_proc_file(root_ + "/pressure/memory");
        return text ? parse_memory_pressure(*text) : std::nullopt;
    }
    std::optional<std::int64_t> boot_time_seconds() const override {
        const auto text = read_proc_file(root_ + "/stat");
        return text ? parse_boot_time(*text) : std::nullopt;
    }

private:
    std::string root_;
};

}  // namespace

std::shared_ptr<const KernelStats> new_proc_kernel_stats(std::string proc_root) {
    return std::make_shared<ProcKernelStats>(std::move(proc_root));
}

std::optional<double> parse_loadavg_5min(std::string_view loadavg) {
    first_word(loadavg);
    const auto load = parse_number<double>(first_word(loadavg));
    if (!load || *load < 0) return std::nullopt;
    return load;
}

std::optional<std::uint64_t> parse_used_swap_bytes(std::string_view meminfo) {
    const auto total = meminfo_kib(meminfo, "SwapTotal:");
    const auto free = meminfo_kib(meminfo, "SwapFree:");
    if (!total || !free) return std::nullopt;
    constexpr std::uint64_t kKib = 1024;
    if (*free >= *total) return 0;
    const std::uint64_t used_kib = *total - *free;
    if (used_kib > UINT64_MAX / kKib) return std::nullopt;
    return used_kib * kKib;
}

std::optional<MemoryPressure> parse_memory_pressure(std::string_view pressure) {
    const auto some = psi_avg10(pressure, "some");
    if (!some) return std::nullopt;
    // The "full" line is missing on kernels before 5.13 for some resources; memory has had it from the start.
    const auto full = psi_avg10(pressure, "full");
    if (full && *full >= kCriticalFullAvg10) return MemoryPressure::Critical;
    if (*some >= kElevatedSomeAvg10) return MemoryPressure::Elevated;
    return MemoryPressure::Normal;
}

std::optional<std::int64_t> parse_boot_time(std::string_view stat) {
    const auto rest = line_after(stat, "btime");
    if (!rest) return std::nullopt;
    std::string_view fields = *rest;
    return parse_number<std::int64_t>(first_word(fields));
}

}  // namespace velmor::platform
