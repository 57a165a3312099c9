// BLAKE3 internals shared by the hasher and its kernels: the constants of the
// algorithm, the kernel entry points of each instruction set, and the runtime
// choice between them.
//
// This header is included by files compiled with -msse4.1, -mavx2 or
// -mavx512f. Everything defined here is therefore either data or a function
// with internal linkage: an inline function with external linkage would be
// emitted by each of those files, and the linker could keep the AVX2 copy for
// a caller on a machine without AVX2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmor::support::blake3_detail {

constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;
constexpr std::size_t kCvLen = 32;
// Lane count of the widest kernel; whole groups of this many chunks keep every
// kernel's lanes full.
constexpr std::size_t kMaxDegree = 16;

// The wide kernels read many inputs side by side, more streams than the
// hardware prefetcher follows well; they ask for each input's data this many
// blocks ahead. Measured on the 1 GiB benchmark: 4 beat 0, 2, 6 and 8.
constexpr std::size_t kPrefetchBlocks = 4;

// Domain flags of the compression function.
constexpr std::uint8_t kChunkStart = 1U << 0U;
constexpr std::uint8_t kChunkEnd = 1U << 1U;
constexpr std::uint8_t kParent = 1U << 2U;
constexpr std::uint8_t kRoot = 1U << 3U;

// The SHA-256 initial hash value; also the key of the plain hash mode.
constexpr std::uint32_t kIv[8] = {0x6A09E667U, 0xBB67AE85U, 0x3C6EF372U, 0xA54FF53AU,
                                  0x510E527FU, 0x9B05688CU, 0x1F83D9ABU, 0x5BE0CD19U};

// Message word order of each of the 7 rounds: row r is the fixed message
// permutation applied r times, so kernels index the original words instead of
// moving them between rounds.
constexpr std::uint8_t kMsgSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

static inline std::uint32_t load32_le(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[2]) << 16U) | (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

static inline void store32_le(std::uint8_t* bytes, std::uint32_t word) {
    bytes[0] = static_cast<std::uint8_t>(word);
    bytes[1] = static_cast<std::uint8_t>(word >> 8U);
    bytes[2] = static_cast<std::uint8_t>(word >> 16U);
    bytes[3] = static_cast<std::uint8_t>(word >> 24U);
}

// The flags of block `block` of an input `blocks` blocks long.
static inline std::uint8_t block_flags(std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                                       std::size_t block, std::size_t blocks) {
    if (block == 0) {
        flags |= flags_start;
    }
    if (block + 1 == blocks) {
        flags |= flags_end;
    }
    return flags;
}

// One input of `blocks` full blocks hashed block by block with `compress`
// (a kernel's compress_in_place); its chaining value is written to `out`.
template <class Compress>
static inline void hash_one(Compress compress, const std::uint8_t* input, std::size_t blocks,
                            const std::uint32_t key[8], std::uint64_t counter, std::uint8_t flags,
                            std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
    std::uint32_t cv[8];
    for (std::size_t i = 0; i < 8; ++i) {
        cv[i] = key[i];
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        compress(cv, input + block * kBlockLen, kBlockLen, counter,
                 block_flags(flags, flags_start, flags_end, block, blocks));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        store32_le(out + 4 * i, cv[i]);
    }
}

// Compresses one block into the chaining value `cv` (8 words).
using CompressFn = void (*)(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                            std::uint64_t counter, std::uint8_t flags) noexcept;

// Hashes `num_inputs` inputs of `blocks` full blocks each, all starting from
// `key`, and writes one 32-byte chaining value per input to `out`, in order.
// Input i uses the counter `counter + i` when `increment_counter` is set (chunks)
// and `counter` otherwise (parents). The first block of each input adds
// `flags_start` to `flags`, the last adds `flags_end`.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                            const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                            std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                            std::uint8_t* out) noexcept;

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                                std::uint64_t counter, std::uint8_t flags) noexcept;
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out) noexcept;

#if defined(__x86_64__)
void compress_in_place_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                             std::uint64_t counter, std::uint8_t flags) noexcept;
// Each wider kernel hands the inputs left over after its full batches to the
// next narrower one, down to single blocks.
void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                     std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) noexcept;
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                    std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) noexcept;
void compress_in_place_avx512(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                              std::uint64_t counter, std::uint8_t flags) noexcept;
void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                      std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) noexcept;
#endif

// Widest last, so the detected variant is the largest one the CPU supports.
enum class Variant { portable, sse41, avx2, avx512 };

struct Kernels {
    Variant variant;
    CompressFn compress_in_place;
    HashManyFn hash_many;
};

// The forced variant if any, else the widest one this CPU and OS support
// (detected once).
[[nodiscard]] const Kernels& active_kernels() noexcept;

// Variants this machine can run, narrowest first.
[[nodiscard]] std::vector<Variant> supported_variants();

// Test and benchmark hook: every hasher uses `variant` from now on. Refused
// (false, nothing changed) when the CPU or OS cannot run it.
[[nodiscard]] bool force_variant(Variant variant) noexcept;

// Back to the detected variant.
void clear_forced_variant() noexcept;

[[nodiscard]] std::string_view variant_name(Variant variant) noexcept;

}  // namespace velmor::support::blake3_detail
