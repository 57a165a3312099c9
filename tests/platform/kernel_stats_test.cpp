/*
 * Checks how load, swap use, boot time and memory pressure are taken from the kernel's text: first
 * by the parsers on fixed strings, then by a stats object on a fixture folder, and last on the
 * running system. Exact values are expected where the text is fixed, and only bounds or presence
 * on the live machine. Text without a needed field must give an empty result, which is kept apart
 * from a true 0.
 */
#include "platform/kernel_stats.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"

namespace velmor::platform {
namespace {

// SwapCached stands before the two lines that count and shares their first letters, so a loose
// match on the name would pick the wrong number.
constexpr std::string_view kMeminfo =
    "MemTotal:       16314976 kB\n"
    "SwapCached:         1024 kB\n"
    "SwapTotal:       8388604 kB\n"
    "SwapFree:        4194300 kB\n";

TEST(KernelStatsParsers, ReadTheProcTextsOrRefuseThem) {
    EXPECT_EQ(parse_loadavg_5min("0.52 1.75 2.01 3/1024 12345\n"), 1.75);
    EXPECT_EQ(parse_loadavg_5min("0.52\n"), std::nullopt);
    EXPECT_EQ(parse_loadavg_5min("0.52 x 2.01 3/1024 12345\n"), std::nullopt);

    // Total minus free is 8388604 - 4194300 = 4194304 kB, then times 1024 for bytes.
    EXPECT_EQ(parse_used_swap_bytes(kMeminfo), std::uint64_t{4194304} * 1024);
    EXPECT_EQ(parse_used_swap_bytes("SwapTotal: 0 kB\nSwapFree: 0 kB\n"), 0u);
    EXPECT_EQ(parse_used_swap_bytes("SwapTotal: 100 kB\nSwapFree: 200 kB\n"), 0u);  // never below 0
    // Without SwapTotal the use is unknown, unlike the machine with 0 kB of swap above, which uses
    // 0 bytes.
    EXPECT_EQ(parse_used_swap_bytes("MemTotal: 100 kB\nSwapFree: 200 kB\n"), std::nullopt);

    EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1765872000\nprocesses 9\n"), 1765872000);
    // The name has to match as a whole; btimex merely begins like btime.
    EXPECT_EQ(parse_boot_time("cpu  1 2 3\nbtimex 5\n"), std::nullopt);
}

TEST(KernelStatsParsers, MapMemoryPressureOntoThreeLevels) {
    // Values of 9.99 in both lines are still Normal, 10.00 with 2.00 is Elevated, and 40.00 with
    // 10.00 is Critical. The full line may be absent, the some line may not.
    const std::pair<std::string_view, std::optional<MemoryPressure>> rows[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         MemoryPressure::Normal},
        {"some avg10=9.99 avg60=0.00 avg300=0.00 total=0\nfull avg10=9.99 avg60=0.00 avg300=0.00 total=0\n",
         MemoryPressure::Normal},
        {"some avg10=10.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=0\n",
         MemoryPressure::Elevated},
        {"some avg10=40.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=0\n",
         MemoryPressure::Critical},
        {"some avg10=12.00 avg60=0.00 avg300=0.00 total=0\n", MemoryPressure::Elevated},
        {"full avg10=50.00 avg60=0.00 avg300=0.00 total=0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, level] : rows) EXPECT_EQ(parse_memory_pressure(text), level) << text;
}

TEST(ProcKernelStats, ReadsAFixtureFolderWithAndWithoutThePressureFile) {
    const test_support::TempTree proc;
    testing::write_file(proc.root() + "/loadavg", "0.10 0.20 0.30 1/100 42\n");
    testing::write_file(proc.root() + "/meminfo", std::string(kMeminfo));
    testing::write_file(proc.root() + "/stat", "cpu 1\nbtime 1700000000\n");
    const auto stats = new_proc_kernel_stats(proc.root());
    EXPECT_EQ(stats->load_average_5min(), 0.20);
    EXPECT_EQ(stats->used_swap_bytes(), std::uint64_t{4194304} * 1024);
    EXPECT_EQ(stats->boot_time_seconds(), 1700000000);
    EXPECT_EQ(stats->memory_pressure(), std::nullopt);

    // Written after stats was built and queried once, so the next call must read the folder again
    // and not repeat its earlier empty answer.
    testing::write_file(proc.root() + "/pressure/memory",
                        "some avg10=15.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=1.00 avg60=0.00 avg300=0.00 total=0\n");
    EXPECT_EQ(stats->memory_pressure(), MemoryPressure::Elevated);
}

TEST(ProcKernelStats, ReadsTheRunningSystem) {
    const auto stats = new_proc_kernel_stats();
    ASSERT_TRUE(stats->logical_cpu_count());
    EXPECT_GE(*stats->logical_cpu_count(), 1u);
    ASSERT_TRUE(stats->load_average_5min());
    EXPECT_GE(*stats->load_average_5min(), 0.0);
    EXPECT_TRUE(stats->used_swap_bytes());
    ASSERT_TRUE(stats->boot_time_seconds());
    // The boot time is in seconds since the epoch, like std::time, and must lie in the past.
    EXPECT_LT(*stats->boot_time_seconds(), std::time(nullptr));
}

}  // namespace
}  // namespace velmor::platform
