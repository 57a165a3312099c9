// KernelStats answering fixed values; a missing value is a failed read.
#pragma once

#include "platform/kernel_stats.hpp"

namespace velmor::testing {

// All fields start empty, so a new object fails each read until a test sets the value. Zero is a
// real answer: swap_used = 0 reports that no swap is in use, while an empty swap_used reports a
// failed read. The fields have no lock.
struct FakeKernelStats final : platform::KernelStats {
    std::optional<std::uint32_t> cpu_count;
    std::optional<double> load5;
    std::optional<std::uint64_t> swap_used;
    std::optional<platform::MemoryPressure> pressure;
    std::optional<std::int64_t> boot_time;

    std::optional<std::uint32_t> logical_cpu_count() const override { return cpu_count; }
    std::optional<double> load_average_5min() const override { return load5; }
    std::optional<std::uint64_t> used_swap_bytes() const override { return swap_used; }
    std::optional<platform::MemoryPressure> memory_pressure() const override { return pressure; }
    std::optional<std::int64_t> boot_time_seconds() const override { return boot_time; }
};

}  // namespace velmor::testing
