// Picks the BLAKE3 kernel once per process: the widest instruction set that
// both the CPU (CPUID) and the OS (XGETBV: the register state is saved on
// context switches) support. Tests and benchmarks may force a narrower one.
#include <atomic>

#include "support/blake3_impl.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace velmor::support::blake3_detail {
namespace {

constexpr Kernels kPortable{Variant::portable, compress_in_place_portable, hash_many_portable};
#if defined(__x86_64__)
constexpr Kernels kSse41{Variant::sse41, compress_in_place_sse41, hash_many_sse41};
// Single blocks (the end of a chunk, the top of the tree) gain nothing from
// wider registers, so AVX2 keeps the SSE4.1 compression; AVX-512 has its own,
// which picks each round's message words with one permute.
constexpr Kernels kAvx2{Variant::avx2, compress_in_place_sse41, hash_many_avx2};
constexpr Kernels kAvx512{Variant::avx512, compress_in_place_avx512, hash_many_avx512};

// XCR0 bits: SSE and AVX register state; AVX-512 opmask, upper ZMM0-15 and ZMM16-31.
constexpr std::uint64_t kXcr0Avx = 0x6;
constexpr std::uint64_t kXcr0Avx512 = 0xE6;

std::uint64_t read_xcr0() {
    // The xgetbv intrinsic needs -mxsave; this file is built without ISA flags.
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32U) | low;
}
#endif

Variant detect_widest() noexcept {
#if defined(__x86_64__)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSE4_1) == 0) {
        return Variant::portable;
    }
    // Without OSXSAVE, XGETBV itself would fault.
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return Variant::sse41;
    }
    const std::uint64_t xcr0 = read_xcr0();
    if ((xcr0 & kXcr0Avx) != kXcr0Avx || __get_cpuid_max(0, nullptr) < 7) {
        return Variant::sse41;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if ((ebx & bit_AVX2) == 0) {
        return Variant::sse41;
    }
    // The AVX-512 kernel leaves the inputs beyond its last full batch to AVX2.
    if ((ebx & bit_AVX512F) != 0 && (xcr0 & kXcr0Avx512) == kXcr0Avx512) {
        return Variant::avx512;
    }
    return Variant::avx2;
#else
    return Variant::portable;
#endif
}

Variant detected_variant() noexcept {
    static const Variant detected = detect_widest();
    return detected;
}

constexpr int kNotForced = -1;
std::atomic<int> forced_variant{kNotForced};

const Kernels& kernels_for(Variant variant) noexcept {
    switch (variant) {
#if defined(__x86_64__)
        case Variant::sse41:
            return kSse41;
        case Variant::avx2:
            return kAvx2;
        case Variant::avx512:
            return kAvx512;
#endif
        default:
            return kPortable;
    }
}

}  // namespace

const Kernels& active_kernels() noexcept {
    const int forced = forced_variant.load(std::memory_order_relaxed);
    return kernels_for(forced == kNotForced ? detected_variant() : static_cast<Variant>(forced));
}

std::vector<Variant> supported_variants() {
    std::vector<Variant> variants;
    for (const Variant variant : {Variant::portable, Variant::sse41, Variant::avx2, Variant::avx512}) {
        if (variant <= detected_variant()) {
            variants.push_back(variant);
        }
    }
    return variants;
}

bool force_variant(Variant variant) noexcept {
    if (variant > detected_variant()) {
        return false;
    }
    forced_variant.store(static_cast<int>(variant), std::memory_order_relaxed);
    return true;
}

void clear_forced_variant() noexcept { forced_variant.store(kNotForced, std::memory_order_relaxed); }

std::string_view variant_name(Variant variant) noexcept {
    switch (variant) {
        case Variant::portable:
            return "portable";
        case Variant::sse41:
            return "sse41";
        case Variant::avx2:
            return "avx2";
        case Variant::avx512:
            return "avx512";
    }
    return "unknown";
}

}  // namespace velmor::support::blake3_detail
