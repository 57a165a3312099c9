// src/platform/kernel_stats.hpp: the few kernel figures the performance score
// looks at. Each is read afresh on every call and may be missing on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

// The memory-pressure levels the performance score knows.
enum class MemoryPressure : std::uint32_t { Normal = 1, Elevated = 2, Critical = 4 };

class KernelStats {
public:
    virtual ~KernelStats() = default;

    [[nodiscard]] virtual std::optional<std::uint32_t> logical_cpu_count() const = 0;
    // The 5-minute load average (runnable tasks, not divided by the CPUs).
    [[nodiscard]] virtual std::optional<double> load_average_5min() const = 0;
    [[nodiscard]] virtual std::optional<std::uint64_t> used_swap_bytes() const = 0;
    [[nodiscard]] virtual std::optional<MemoryPressure> memory_pressure() const = 0;
    // Unix seconds of the last boot.
    [[nodiscard]] virtual std::optional<std::int64_t> boot_time_seconds() const = 0;
};

// Reads the files under `proc_root` (tests point it at a fixture folder); the
// CPU count always comes from the running system.
[[nodiscard]] std::shared_ptr<const KernelStats> new_proc_kernel_stats(std::string proc_root = "/proc");

// The parsers of the /proc texts, for tests: nullopt for a text that does not read.
// /proc/loadavg: the second field.
[[nodiscard]] std::optional<double> parse_loadavg_5min(std::string_view loadavg);
// /proc/meminfo: (SwapTotal − SwapFree) kB × 1024, never below 0.
[[nodiscard]] std::optional<std::uint64_t> parse_used_swap_bytes(std::string_view meminfo);
// /proc/pressure/memory (PSI).
[[nodiscard]] std::optional<MemoryPressure> parse_memory_pressure(std::string_view pressure);
// /proc/stat: the "btime" line.
[[nodiscard]] std::optional<std::int64_t> parse_boot_time(std::string_view stat);

}  // namespace velmor::platform
