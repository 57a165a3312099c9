#include "support/scan_thread_heap.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/allocator.hpp"

namespace velmor::support {
namespace {

// The VmFlags line of the mapping of this process that holds `address`.
std::string vm_flags_at(const void* address) {
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= target && target < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return {};
}

TEST(ScanThreadHeap, AllocationsOfThePreparedThreadFromTheFirstOnMayUseHugePages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps heaps of its own";
#endif
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    lib::tune_memory_reuse();  // as the program does first thing
    struct Flags {
        std::string first_small;  // of the thread's first small allocation
        std::string large;
    };
    Flags prepared_flags;
    Flags other_flags;
    // Both threads live at once, so that each has a heap of its own.
    std::latch both_measured(2);
    const auto measure = [&](bool prepare, Flags& flags) {
        if (prepare) {
            prepare_scan_thread_heap();
            prepare_scan_thread_heap();  // once per thread: a second call returns at once
        }
        const std::unique_ptr<char[]> small(new char[64]);
        flags.first_small = vm_flags_at(small.get());
        const std::unique_ptr<char[]> block(new char[std::size_t{8} << 20]);
        flags.large = vm_flags_at(block.get() + (std::size_t{4} << 20));
        both_measured.arrive_and_wait();
    };
    std::thread prepared(measure, true, std::ref(prepared_flags));
    std::thread other(measure, false, std::ref(other_flags));
    prepared.join();
    other.join();
    for (const std::string* flags :
         {&prepared_flags.first_small, &prepared_flags.large, &other_flags.first_small, &other_flags.large}) {
        ASSERT_FALSE(flags->empty());
    }
    // "hg": advised for huge pages, from the prepared thread's first small
    // allocation on; a thread that did not prepare its heap keeps the default.
    EXPECT_THAT(prepared_flags.first_small + " ", testing::HasSubstr(" hg "));
    EXPECT_THAT(prepared_flags.large + " ", testing::HasSubstr(" hg "));
    EXPECT_THAT(other_flags.first_small + " ", testing::Not(testing::HasSubstr(" hg ")));
    EXPECT_THAT(other_flags.large + " ", testing::Not(testing::HasSubstr(" hg ")));
}

}  // namespace
}  // namespace velmor::support
