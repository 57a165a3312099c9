// BLAKE3 with AVX2: eight inputs at a time, one input per 32-bit lane.
// Compiled with -mavx2 only (src/support/module.cmake); called only after the
// CPU and OS were found to support it.
#include "support/blake3_impl.hpp"

#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "blake3_avx2.cpp must be compiled with -mavx2 (see src/support/module.cmake)"
#endif

#include <immintrin.h>

namespace velmor::support::blake3_detail {
namespace {

// 256 bits hold eight 32-bit words. The counter arrays in hash8 have this length so that one load
// fills a register from each.
constexpr std::size_t kDegree = 8;

// AVX2 has no 32-bit rotate, but a rotation by whole bytes is a single shuffle: 0x44332211 becomes
// 0x22114433. The shuffle works within each 128-bit half, hence the index pattern written twice.
__m256i rotr16(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1,
                                                   6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
// Twelve bits is not a whole number of bytes, so two shifts are joined; their distances must add
// up to 32.
__m256i rotr12(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
// Byte shuffle as in rotr16, moving each word's lowest byte to the top: 0x44332211 becomes
// 0x11443322.
__m256i rotr8(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0,
                                                   5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
__m256i rotr7(__m256i x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

__m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
__m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
__m256i splat(std::uint32_t word) { return _mm256_set1_epi32(static_cast<int>(word)); }

// The quarter round on eight independent states at once. Each step uses the result of the one
// before, so the order is fixed; `mx` enters in the first half, `my` in the second.
void g(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i mx, __m256i my) {
    a = add(add(a, mx), b);
    d = rotr16(xor_(d, a));
    c = add(c, d);
    b = rotr12(xor_(b, c));
    a = add(add(a, my), b);
    d = rotr8(xor_(d, a));
    c = add(c, d);
    b = rotr7(xor_(b, c));
}

// One round over the state, seen as a 4x4 matrix of words. The first four calls mix its columns
// and touch disjoint words; `round` selects the order in which the message words are used.
void round8(__m256i v[16], const __m256i m[16], std::size_t round) {
    const std::uint8_t* s = kMsgSchedule[round];
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    // The diagonals, such as words 0, 5, 10 and 15. They read what the column calls wrote, so they
    // must come after all four.
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// rows[j] holds eight consecutive words of input j; afterwards rows[k] holds
// word k of every input.
void transpose8(__m256i rows[8]) {
    // Pairs of inputs interleaved by word, then by two words; each 128-bit
    // half still holds its own four words.
    const __m256i ab_low = _mm256_unpacklo_epi32(rows[0], rows[1]);
    const __m256i ab_high = _mm256_unpackhi_epi32(rows[0], rows[1]);
    const __m256i cd_low = _mm256_unpacklo_epi32(rows[2], rows[3]);
    const __m256i cd_high = _mm256_unpackhi_epi32(rows[2], rows[3]);
    const __m256i ef_low = _mm256_unpacklo_epi32(rows[4], rows[5]);
    const __m256i ef_high = _mm256_unpackhi_epi32(rows[4], rows[5]);
    const __m256i gh_low = _mm256_unpacklo_epi32(rows[6], rows[7]);
    const __m256i gh_high = _mm256_unpackhi_epi32(rows[6], rows[7]);
    // With inputs a to d, ab_low is a0 b0 a1 b1 | a4 b4 a5 b5, and pairing it with cd_low gives
    // abcd_0 = a0 b0 c0 d0 | a4 b4 c4 d4.
    const __m256i abcd_0 = _mm256_unpacklo_epi64(ab_low, cd_low);
    const __m256i abcd_1 = _mm256_unpackhi_epi64(ab_low, cd_low);
    const __m256i abcd_2 = _mm256_unpacklo_epi64(ab_high, cd_high);
    const __m256i abcd_3 = _mm256_unpackhi_epi64(ab_high, cd_high);
    const __m256i efgh_0 = _mm256_unpacklo_epi64(ef_low, gh_low);
    const __m256i efgh_1 = _mm256_unpackhi_epi64(ef_low, gh_low);
    const __m256i efgh_2 = _mm256_unpacklo_epi64(ef_high, gh_high);
    const __m256i efgh_3 = _mm256_unpackhi_epi64(ef_high, gh_high);
    // abcd_w holds word w (low half) and word w + 4 (high half) of inputs 0..3.
    rows[0] = _mm256_permute2x128_si256(abcd_0, efgh_0, 0x20);
    rows[1] = _mm256_permute2x128_si256(abcd_1, efgh_1, 0x20);
    rows[2] = _mm256_permute2x128_si256(abcd_2, efgh_2, 0x20);
    rows[3] = _mm256_permute2x128_si256(abcd_3, efgh_3, 0x20);
    // Selector 0x20 joins the low halves of both operands, 0x31 the high ones, so rows 4 to 7
    // receive words 4 to 7.
    rows[4] = _mm256_permute2x128_si256(abcd_0, efgh_0, 0x31);
    rows[5] = _mm256_permute2x128_si256(abcd_1, efgh_1, 0x31);
    rows[6] = _mm256_permute2x128_si256(abcd_2, efgh_2, 0x31);
    rows[7] = _mm256_permute2x128_si256(abcd_3, efgh_3, 0x31);
}

// Reads 64 bytes at byte `offset` of each input. A block is twice as wide as a register, so each
// 32-byte half is transposed alone: the first fills m[0..7], the second m[8..15].
void load_message(const std::uint8_t* const* inputs, std::size_t offset, __m256i m[16]) {
    for (std::size_t half = 0; half < 2; ++half) {
        __m256i* rows = m + 8 * half;
        for (std::size_t j = 0; j < kDegree; ++j) {
            rows[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[j] + offset + 32 * half));
        }
        transpose8(rows);
    }
}

// Hashes eight inputs of equal length in lockstep and writes their chaining values to `out` one
// after another, 256 bytes in all. h[i] holds word i of all eight running chaining values.
void hash8(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
           bool increment_counter, std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
           std::uint8_t* out) {
    std::uint32_t counter_low[kDegree];
    std::uint32_t counter_high[kDegree];
    for (std::size_t lane = 0; lane < kDegree; ++lane) {
        // The lane is added in 64 bits before the split, so a carry reaches the high word: from
        // counter 0xFFFFFFFC, lane 4 gets low 0 and high 1.
        const std::uint64_t lane_counter = counter + (increment_counter ? lane : 0);
        counter_low[lane] = static_cast<std::uint32_t>(lane_counter);
        counter_high[lane] = static_cast<std::uint32_t>(lane_counter >> 32U);
    }
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counter_low));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counter_high));
    __m256i h[8];
    for (std::size_t i = 0; i < 8; ++i) {
        h[i] = splat(key[i]);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint8_t block_flags = flags;
        if (block == 0) {
            block_flags |= flags_start;
        }
        // Not an alternative to the first test: an input of a single block takes both the start
        // and the end flags.
        if (block + 1 == blocks) {
            block_flags |= flags_end;
        }
        __m256i m[16];
        // Prefetches never fault, so reading ahead past an input's end is harmless.
        for (std::size_t j = 0; j < kDegree; ++j) {
            _mm_prefetch(reinterpret_cast<const char*>(inputs[j] + (block + kPrefetchBlocks) * kBlockLen),
                         _MM_HINT_T0);
        }
        load_message(inputs, block * kBlockLen, m);
        // The state is rebuilt for every block: chaining value, four IV words, counter, block
        // length, flags. The length is fixed at a full block, so a shorter final block cannot be
        // hashed here.
        __m256i v[16] = {h[0],         h[1],         h[2],         h[3], h[4], h[5], h[6],           h[7],
                         splat(kIv[0]), splat(kIv[1]), splat(kIv[2]), splat(kIv[3]), low, high,
                         splat(kBlockLen), splat(block_flags)};
        // Unrolled, the schedule lookups become constants and the message words
        // can stay in registers.
        #pragma GCC unroll 7
        for (std::size_t round = 0; round < 7; ++round) {
            round8(v, m, round);
        }
        // Folding the upper half of the state into the lower gives the chaining value that the
        // next block starts from.
        for (std::size_t i = 0; i < 8; ++i) {
            h[i] = xor_(v[i], v[i + 8]);
        }
    }
    // Turns word-per-register into input-per-register: h[j] is now the whole chaining value of
    // input j, ready to be stored.
    transpose8(h);
    for (std::size_t j = 0; j < kDegree; ++j) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * kCvLen), h[j]);
    }
}

}  // namespace

// Takes full batches of eight and leaves the remaining zero to seven inputs to the SSE4.1 kernel.
// With 19 inputs and an incrementing counter of 100, hash8 runs at 100 and 108, and the last three
// inputs start at 116.
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                    std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) noexcept {
    while (num_inputs >= kDegree) {
        hash8(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
        inputs += kDegree;
        num_inputs -= kDegree;
        // Chunks are numbered, so the next batch starts eight further on; parent nodes pass false
        // and keep the same counter throughout.
        counter += increment_counter ? kDegree : 0;
        out += kDegree * kCvLen;
    }
    hash_many_sse41(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace velmor::support::blake3_detail
#endif
