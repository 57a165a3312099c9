// BLAKE3 with AVX-512F: sixteen inputs at a time, one input per 32-bit lane.
// Compiled with -mavx512f only (src/support/module.cmake); called only after
// the CPU and OS were found to support it.
#include "support/blake3_impl.hpp"

#include <cstring>

#if defined(__x86_64__)
#if !defined(__AVX512F__)
#error "blake3_avx512.cpp must be compiled with -mavx512f (see src/support/module.cmake)"
#endif

// GCC 12's AVX-512 intrinsics build their "undefined" pass-through operand
// from a self-initialised variable, which -Wuninitialized and
// -Wmaybe-uninitialized report at every use once inlined (fixed in GCC 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "support/blake3_rows.hpp"

namespace velmor::support::blake3_detail {
namespace {

constexpr std::size_t kDegree = 16;
// Measured here (bench/blake3_bench.cpp): one step of sixteen lanes costs
// about as much as one block compressed alone, and much less than the
// narrower kernels' steps together, so from two inputs on the rest of a batch
// runs in sixteen lanes too.
constexpr std::size_t kMinPaddedInputs = 2;

__m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
__m512i xor_(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
__m512i splat(std::uint32_t word) { return _mm512_set1_epi32(static_cast<int>(word)); }

void g(__m512i& a, __m512i& b, __m512i& c, __m512i& d, __m512i mx, __m512i my) {
    a = add(add(a, mx), b);
    d = _mm512_ror_epi32(xor_(d, a), 16);
    c = add(c, d);
    b = _mm512_ror_epi32(xor_(b, c), 12);
    a = add(add(a, my), b);
    d = _mm512_ror_epi32(xor_(d, a), 8);
    c = add(c, d);
    b = _mm512_ror_epi32(xor_(b, c), 7);
}

void round16(__m512i v[16], const __m512i m[16], std::size_t round) {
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

// Four rows of words in, four out: in each 128-bit lane L, out[w] holds word
// 4L + w of rows[0..3], in that order.
void interleave4(const __m512i rows[4], __m512i out[4]) {
    const __m512i ab_low = _mm512_unpacklo_epi32(rows[0], rows[1]);
    const __m512i ab_high = _mm512_unpackhi_epi32(rows[0], rows[1]);
    const __m512i cd_low = _mm512_unpacklo_epi32(rows[2], rows[3]);
    const __m512i cd_high = _mm512_unpackhi_epi32(rows[2], rows[3]);
    out[0] = _mm512_unpacklo_epi64(ab_low, cd_low);
    out[1] = _mm512_unpackhi_epi64(ab_low, cd_low);
    out[2] = _mm512_unpacklo_epi64(ab_high, cd_high);
    out[3] = _mm512_unpackhi_epi64(ab_high, cd_high);
}

// Transposes 128-bit lanes: out[L] = lane L of a, b, c and d, in that order.
void transpose_lanes(__m512i a, __m512i b, __m512i c, __m512i d, __m512i out[4]) {
    const __m512i ab_01 = _mm512_shuffle_i32x4(a, b, 0x44);  // a0 a1 b0 b1
    const __m512i ab_23 = _mm512_shuffle_i32x4(a, b, 0xEE);  // a2 a3 b2 b3
    const __m512i cd_01 = _mm512_shuffle_i32x4(c, d, 0x44);  // c0 c1 d0 d1
    const __m512i cd_23 = _mm512_shuffle_i32x4(c, d, 0xEE);  // c2 c3 d2 d3
    out[0] = _mm512_shuffle_i32x4(ab_01, cd_01, 0x88);       // a0 b0 c0 d0
    out[1] = _mm512_shuffle_i32x4(ab_01, cd_01, 0xDD);       // a1 b1 c1 d1
    out[2] = _mm512_shuffle_i32x4(ab_23, cd_23, 0x88);       // a2 b2 c2 d2
    out[3] = _mm512_shuffle_i32x4(ab_23, cd_23, 0xDD);       // a3 b3 c3 d3
}

// Loads block `offset` of all sixteen inputs; m[k] holds word k of every input.
void load_message(const std::uint8_t* const* inputs, std::size_t offset, __m512i m[16]) {
    __m512i rows[16];
    for (std::size_t j = 0; j < kDegree; ++j) {
        rows[j] = _mm512_loadu_si512(inputs[j] + offset);
    }
    // groups[4q + w], lane L: word 4L + w of inputs 4q .. 4q + 3.
    __m512i groups[16];
    for (std::size_t q = 0; q < 4; ++q) {
        interleave4(rows + 4 * q, groups + 4 * q);
    }
    for (std::size_t w = 0; w < 4; ++w) {
        __m512i words[4];
        transpose_lanes(groups[w], groups[4 + w], groups[8 + w], groups[12 + w], words);
        for (std::size_t lane = 0; lane < 4; ++lane) {
            m[4 * lane + w] = words[lane];
        }
    }
}

// h[k] holds word k of every input's chaining value; writes them input by input.
void store_cvs(const __m512i h[8], std::uint8_t* out) {
    // halves[w], lane L: words 0..3 of input 4L + w; halves[4 + w]: its words 4..7.
    __m512i halves[8];
    interleave4(h, halves);
    interleave4(h + 4, halves + 4);
    for (std::size_t w = 0; w < 4; w += 2) {
        // pairs[L]: input 4L + w, then input 4L + w + 1, both whole.
        __m512i pairs[4];
        transpose_lanes(halves[w], halves[4 + w], halves[w + 1], halves[5 + w], pairs);
        for (std::size_t lane = 0; lane < 4; ++lane) {
            _mm512_storeu_si512(out + (4 * lane + w) * kCvLen, pairs[lane]);
        }
    }
}

void hash16(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
            bool increment_counter, std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
            std::uint8_t* out) {
    std::uint32_t counter_low[kDegree];
    std::uint32_t counter_high[kDegree];
    for (std::size_t lane = 0; lane < kDegree; ++lane) {
        const std::uint64_t lane_counter = counter + (increment_counter ? lane : 0);
        counter_low[lane] = static_cast<std::uint32_t>(lane_counter);
        counter_high[lane] = static_cast<std::uint32_t>(lane_counter >> 32U);
    }
    const __m512i low = _mm512_loadu_si512(counter_low);
    const __m512i high = _mm512_loadu_si512(counter_high);
    __m512i h[8];
    for (std::size_t i = 0; i < 8; ++i) {
        h[i] = splat(key[i]);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::uint8_t flags_now = block_flags(flags, flags_start, flags_end, block, blocks);
        __m512i m[16];
        // Prefetches never fault, so reading ahead past an input's end is harmless.
        for (std::size_t j = 0; j < kDegree; ++j) {
            _mm_prefetch(reinterpret_cast<const char*>(inputs[j] + (block + kPrefetchBlocks) * kBlockLen),
                         _MM_HINT_T0);
        }
        load_message(inputs, block * kBlockLen, m);
        __m512i v[16] = {h[0],         h[1],         h[2],         h[3], h[4], h[5], h[6],           h[7],
                         splat(kIv[0]), splat(kIv[1]), splat(kIv[2]), splat(kIv[3]), low, high,
                         splat(kBlockLen), splat(flags_now)};
        // Unrolled, the schedule lookups become constants and the message words
        // can stay in registers.
        #pragma GCC unroll 7
        for (std::size_t round = 0; round < 7; ++round) {
            round16(v, m, round);
        }
        for (std::size_t i = 0; i < 8; ++i) {
            h[i] = xor_(v[i], v[i + 8]);
        }
    }
    store_cvs(h, out);
}

// ---- One block ----

// Message words s[0], s[2], s[4], s[6] of the block held in `m`, in one
// permute instead of four scalar loads and inserts.
__m128i gather(__m512i m, const std::uint8_t* s) {
    const __m512i index = _mm512_setr_epi32(s[0], s[2], s[4], s[6], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm512_castsi512_si128(_mm512_permutexvar_epi32(index, m));
}

}  // namespace

void compress_in_place_avx512(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                              std::uint64_t counter, std::uint8_t flags) noexcept {
    const __m512i m = _mm512_loadu_si512(block);  // x86 is little-endian, as the message words are
    __m128i rows[4];
    compress_rows(rows, cv, [&](const std::uint8_t* s) { return gather(m, s); }, block_len, counter, flags);
    store_rows_cv(cv, rows);
}

void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                      std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) noexcept {
    while (num_inputs >= kDegree) {
        hash16(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
        inputs += kDegree;
        num_inputs -= kDegree;
        counter += increment_counter ? kDegree : 0;
        out += kDegree * kCvLen;
    }
    if (num_inputs >= kMinPaddedInputs) {
        // The lanes past the last input hash a copy of the first one; their
        // chaining values are dropped.
        const std::uint8_t* padded[kDegree];
        for (std::size_t j = 0; j < kDegree; ++j) {
            padded[j] = inputs[j < num_inputs ? j : 0];
        }
        std::uint8_t lanes_out[kDegree * kCvLen];
        hash16(padded, blocks, key, counter, increment_counter, flags, flags_start, flags_end, lanes_out);
        std::memcpy(out, lanes_out, num_inputs * kCvLen);
        return;
    }
    for (; num_inputs > 0; --num_inputs) {
        hash_one(compress_in_place_avx512, *inputs, blocks, key, counter, flags, flags_start, flags_end, out);
        ++inputs;
        counter += increment_counter ? 1 : 0;
        out += kCvLen;
    }
}

}  // namespace velmor::support::blake3_detail
#endif
