// The compression of one block with the state as four rows of an SSE
// register, shared by the kernels that compress single blocks (SSE4.1 and
// AVX-512, which differ only in how they pick each round's message words).
// Included only by files compiled with -msse4.1 or wider; its functions have
// internal linkage, for the reason given in blake3_impl.hpp.
#pragma once

#include <immintrin.h>

#include "support/blake3_impl.hpp"

namespace velmor::support::blake3_detail {

static inline __m128i rotr16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
static inline __m128i rotr12(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
static inline __m128i rotr8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
static inline __m128i rotr7(__m128i x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

// The quarter-round on four independent (a, b, c, d) tuples at once.
static inline void g(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i mx, __m128i my) {
    a = _mm_add_epi32(_mm_add_epi32(a, mx), b);
    d = rotr16(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d);
    b = rotr12(_mm_xor_si128(b, c));
    a = _mm_add_epi32(_mm_add_epi32(a, my), b);
    d = rotr8(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d);
    b = rotr7(_mm_xor_si128(b, c));
}

// Rows a = v0..3, b = v4..7, c = v8..11, d = v12..15 after the seven rounds.
// `gather(s)` gives the block's message words s[0], s[2], s[4] and s[6].
template <class Gather>
static inline void compress_rows(__m128i rows[4], const std::uint32_t cv[8], Gather gather, std::uint8_t block_len,
                                 std::uint64_t counter, std::uint8_t flags) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIv));
    __m128i d = _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32U), block_len, flags);
    // Unrolled, the schedule lookups become constants.
    #pragma GCC unroll 7
    for (std::size_t round = 0; round < 7; ++round) {
        const std::uint8_t* s = kMsgSchedule[round];
        g(a, b, c, d, gather(s), gather(s + 1));
        // Rotate rows b, c, d so that the diagonals line up as columns.
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(0, 3, 2, 1));
        c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
        d = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 1, 0, 3));
        g(a, b, c, d, gather(s + 8), gather(s + 9));
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 1, 0, 3));
        c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
        d = _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 3, 2, 1));
    }
    rows[0] = a;
    rows[1] = b;
    rows[2] = c;
    rows[3] = d;
}

// The new chaining value: the first two rows xored with the last two.
static inline void store_rows_cv(std::uint32_t cv[8], const __m128i rows[4]) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cv), _mm_xor_si128(rows[0], rows[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cv + 4), _mm_xor_si128(rows[1], rows[3]));
}

}  // namespace velmor::support::blake3_detail
