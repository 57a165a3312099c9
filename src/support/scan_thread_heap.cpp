#include "support/scan_thread_heap.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace velmor::support {
namespace {

constexpr std::size_t kScanHeapBytes = std::size_t{16} << 20;
// The transparent huge page of x86-64 and of arm64 with 4 KiB pages.
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

}  // namespace

void prepare_scan_thread_heap() {
    thread_local bool prepared = false;
    if (prepared) return;
    prepared = true;
    // Below the mapping threshold, so the block comes from the thread's own
    // heap, which it grows; freed, it stays there as room for what follows.
    void* const block = std::malloc(kScanHeapBytes);
    if (block == nullptr) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t end = (start + kScanHeapBytes) & ~(kHugePageBytes - 1);
    // Advice only: where it is refused, the heap works as it did.
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    std::free(block);
}

}  // namespace velmor::support
