// BLAKE3 with SSE4.1: one block at a time with the state as four rows, and
// four inputs at a time with one input per 32-bit lane. Compiled with
// -msse4.1 only (src/support/module.cmake); called only after the CPU was
// found to support it.
#include "support/blake3_impl.hpp"

#if defined(__x86_64__)
#if !defined(__SSE4_1__)
#error "blake3_sse41.cpp must be compiled with -msse4.1 (see src/support/module.cmake)"
#endif

#include <immintrin.h>

#include "support/blake3_rows.hpp"

namespace velmor::support::blake3_detail {
namespace {

constexpr std::size_t kDegree = 4;

__m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

// ---- One block ----

__m128i gather(const std::uint32_t m[16], const std::uint8_t* s) {
    return _mm_setr_epi32(static_cast<int>(m[s[0]]), static_cast<int>(m[s[2]]), static_cast<int>(m[s[4]]),
                          static_cast<int>(m[s[6]]));
}

// ---- Four inputs: v[i] holds state word i of every input, one per lane ----

// rows[j] holds four consecutive words of input j; afterwards rows[k] holds
// word k of every input.
void transpose4(__m128i rows[4]) {
    const __m128i ab_low = _mm_unpacklo_epi32(rows[0], rows[1]);
    const __m128i ab_high = _mm_unpackhi_epi32(rows[0], rows[1]);
    const __m128i cd_low = _mm_unpacklo_epi32(rows[2], rows[3]);
    const __m128i cd_high = _mm_unpackhi_epi32(rows[2], rows[3]);
    rows[0] = _mm_unpacklo_epi64(ab_low, cd_low);
    rows[1] = _mm_unpackhi_epi64(ab_low, cd_low);
    rows[2] = _mm_unpacklo_epi64(ab_high, cd_high);
    rows[3] = _mm_unpackhi_epi64(ab_high, cd_high);
}

void load_message(const std::uint8_t* const* inputs, std::size_t offset, __m128i m[16]) {
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
        __m128i* rows = m + 4 * quarter;
        for (std::size_t j = 0; j < kDegree; ++j) {
            rows[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs[j] + offset + 16 * quarter));
        }
        transpose4(rows);
    }
}

void round4(__m128i v[16], const __m128i m[16], std::size_t round) {
    const std::uint8_t* s = kMsgSchedule[round];
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

void hash4(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
           bool increment_counter, std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
           std::uint8_t* out) {
    std::uint32_t counter_low[kDegree];
    std::uint32_t counter_high[kDegree];
    for (std::size_t lane = 0; lane < kDegree; ++lane) {
        const std::uint64_t lane_counter = counter + (increment_counter ? lane : 0);
        counter_low[lane] = static_cast<std::uint32_t>(lane_counter);
        counter_high[lane] = static_cast<std::uint32_t>(lane_counter >> 32U);
    }
    __m128i h[8];
    for (std::size_t i = 0; i < 8; ++i) {
        h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
    }
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter_low));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter_high));
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint8_t block_flags = flags;
        if (block == 0) {
            block_flags |= flags_start;
        }
        if (block + 1 == blocks) {
            block_flags |= flags_end;
        }
        __m128i m[16];
        // Prefetches never fault, so reading ahead past an input's end is harmless.
        for (std::size_t j = 0; j < kDegree; ++j) {
            _mm_prefetch(reinterpret_cast<const char*>(inputs[j] + (block + kPrefetchBlocks) * kBlockLen),
                         _MM_HINT_T0);
        }
        load_message(inputs, block * kBlockLen, m);
        __m128i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                         _mm_set1_epi32(static_cast<int>(kIv[0])), _mm_set1_epi32(static_cast<int>(kIv[1])),
                         _mm_set1_epi32(static_cast<int>(kIv[2])), _mm_set1_epi32(static_cast<int>(kIv[3])),
                         low, high, _mm_set1_epi32(static_cast<int>(kBlockLen)), _mm_set1_epi32(block_flags)};
        // Unrolled, the schedule lookups become constants and the message words
        // can stay in registers.
        #pragma GCC unroll 7
        for (std::size_t round = 0; round < 7; ++round) {
            round4(v, m, round);
        }
        for (std::size_t i = 0; i < 8; ++i) {
            h[i] = xor_(v[i], v[i + 8]);
        }
    }
    // h[k] holds word k of every input; transpose back to one 32-byte value per input.
    transpose4(h);
    transpose4(h + 4);
    for (std::size_t j = 0; j < kDegree; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * kCvLen), h[j]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * kCvLen + 16), h[4 + j]);
    }
}

}  // namespace

void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                             std::uint64_t counter, std::uint8_t flags) noexcept {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) {
        m[i] = load32_le(block + 4 * i);
    }
    __m128i rows[4];
    compress_rows(rows, cv, [&](const std::uint8_t* s) { return gather(m, s); }, block_len, counter, flags);
    store_rows_cv(cv, rows);
}

void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                     std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) noexcept {
    while (num_inputs >= kDegree) {
        hash4(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
        inputs += kDegree;
        num_inputs -= kDegree;
        counter += increment_counter ? kDegree : 0;
        out += kDegree * kCvLen;
    }
    for (; num_inputs > 0; --num_inputs) {
        hash_one(compress_in_place_sse41, *inputs, blocks, key, counter, flags, flags_start, flags_end, out);
        ++inputs;
        counter += increment_counter ? 1 : 0;
        out += kCvLen;
    }
}

}  // namespace velmor::support::blake3_detail
#endif
