#include "support/scan_thread_heap.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace velmor::support {
namespace {

constexpr std::size_t kScanHeapBytes = std::size_t{16} << 20;
// The transparent huge page of x86-64 and of arm64 with 4 KiB pages.
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;
// glibc's chunk header: a block's first usable byte follows it.
constexpr std::uintptr_t kChunkHeaderBytes = 2 * sizeof(std::size_t);

// The stretch of the thread's heap below its first huge page, held while the
// thread lives so that its allocations start on the huge page instead of
// filling small pages first. Never written: it costs address space, no memory.
struct HeldBelowHugePages {
    void* block = nullptr;
    ~HeldBelowHugePages() { std::free(block); }
};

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
    if (end <= first || ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) != 0) {
        std::free(block);
        return;
    }
    std::free(block);
    // The freed block is the heap's free end again: the next request is cut
    // from its start, and one ending where the huge pages begin leaves the
    // thread's later allocations on them.
    thread_local HeldBelowHugePages below;
    if (first - start > 2 * kChunkHeaderBytes) below.block = std::malloc(first - start - kChunkHeaderBytes);
}

}  // namespace velmor::support
