#include "lib/allocator.hpp"

#include <malloc.h>

namespace velmor::lib {
namespace {

constexpr int kTrimThresholdBytes = 64 << 20;
// glibc's largest accepted value on 64-bit systems.
constexpr int kMapThresholdBytes = 32 << 20;

}  // namespace

void tune_memory_reuse() {
    // A refused setting leaves glibc's own adaptive thresholds: nothing to report.
    (void)::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    (void)::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
}

}  // namespace velmor::lib
