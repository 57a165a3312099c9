// BLAKE3 compression in plain C++: the reference the SIMD kernels are tested
// against, and the kernel on machines without SSE4.1.
#include "support/blake3_impl.hpp"

namespace velmor::support::blake3_detail {
namespace {

// `count` must lie in 1 to 31: zero would shift left by 32, which is undefined for a 32-bit word.
// g passes 16, 12, 8 and 7.
std::uint32_t rotr32(std::uint32_t word, unsigned count) {
    return (word >> count) | (word << (32U - count));
}

void g(std::uint32_t* v, std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::uint32_t mx,
       std::uint32_t my) {
    v[a] = v[a] + v[b] + mx;
    v[d] = rotr32(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr32(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + my;
    v[d] = rotr32(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr32(v[b] ^ v[c], 7);
}

// Each set of four calls touches every state word once, so calls within a set are independent, but
// the second set needs the first set's results.
void round_fn(std::uint32_t v[16], const std::uint32_t m[16], std::size_t round) {
    const std::uint8_t* s = kMsgSchedule[round];
    // Columns, then diagonals.
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    // Row r is taken r columns further on, wrapping within the row: 0, 5, 10, 15 here and 3, 4, 9,
    // 14 in the last call.
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

}  // namespace

// All 64 bytes of `block` are read whatever `block_len` says, so the caller must fill out a
// shorter block; the length only enters the state, as word 14.
void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                                std::uint64_t counter, std::uint8_t flags) noexcept {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) {
        m[i] = load32_le(block + 4 * i);
    }
    // A counter of 0x100000005 puts 5 in word 12 and 1 in word 13.
    std::uint32_t v[16] = {cv[0],  cv[1],  cv[2],  cv[3],  cv[4],  cv[5],  cv[6],  cv[7],
                           kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
                           static_cast<std::uint32_t>(counter >> 32U), block_len, flags};
    // Unrolled, the schedule lookups become constants and the message words
    // can stay in registers.
    #pragma GCC unroll 7
    for (std::size_t round = 0; round < 7; ++round) {
        round_fn(v, m, round);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        cv[i] = v[i] ^ v[i + 8];
    }
}

// Inputs are hashed one after another, and `out` needs 32 bytes for each: input 2 lands at offset
// 64. With no inputs it stays untouched.
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out) noexcept {
    for (std::size_t input = 0; input < num_inputs; ++input) {
        hash_one(compress_in_place_portable, inputs[input], blocks, key, counter, flags, flags_start, flags_end,
                 out + input * kCvLen);
        if (increment_counter) {
            ++counter;
        }
    }
}

}  // namespace velmor::support::blake3_detail
