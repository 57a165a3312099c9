// The BLAKE3 tree: 1 KiB chunks are the leaves, each parent compresses the
// chaining values of its two children, and the left subtree of every node
// holds the largest power of two of chunks that leaves the right one
// non-empty. Only the root is compressed with the root flag, so a node is
// merged only once input is known to follow it.
#include "support/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "support/blake3_impl.hpp"
#include "support/hex.hpp"

namespace velmor::support {
namespace {

using blake3_detail::kBlockLen;
using blake3_detail::kChunkLen;
using blake3_detail::kCvLen;
using blake3_detail::Kernels;

constexpr std::size_t kMaxChunksPerCall = 256;

void store_cv(std::uint8_t* out, const std::uint32_t cv[8]) {
    for (std::size_t i = 0; i < 8; ++i) {
        blake3_detail::store32_le(out + 4 * i, cv[i]);
    }
}

// Chaining values of `count` whole chunks (at most kMaxChunksPerCall), the
// first of which has the index `counter`.
void hash_chunks(const Kernels& kernels, const std::uint8_t* chunks, std::size_t count, std::uint64_t counter,
                 std::uint8_t* out) {
    const std::uint8_t* inputs[kMaxChunksPerCall];
    for (std::size_t i = 0; i < count; ++i) {
        inputs[i] = chunks + i * kChunkLen;
    }
    kernels.hash_many(inputs, count, blake3_detail::kBlocksPerChunk, blake3_detail::kIv, counter, true, 0,
                      blake3_detail::kChunkStart, blake3_detail::kChunkEnd, out);
}

// Replaces the `count` chaining values in `cvs` (a power of two, at most
// kMaxChunksPerCall) of a complete subtree by the subtree's own, in cvs[0].
// Level by level, so that the parents of each level are hashed side by side.
void reduce_subtree(const Kernels& kernels, std::uint8_t* cvs, std::size_t count) {
    std::uint8_t scratch[kMaxChunksPerCall / 2 * kCvLen];
    const std::uint8_t* inputs[kMaxChunksPerCall / 2];
    std::uint8_t* level = cvs;
    std::uint8_t* next = scratch;
    for (; count > 1; count /= 2) {
        // Two sibling chaining values side by side are their parent's block.
        for (std::size_t i = 0; i < count / 2; ++i) {
            inputs[i] = level + i * 2 * kCvLen;
        }
        kernels.hash_many(inputs, count / 2, 1, blake3_detail::kIv, 0, false, blake3_detail::kParent, 0, 0, next);
        std::swap(level, next);
    }
    if (level != cvs) {
        std::memcpy(cvs, level, kCvLen);
    }
}

// The stack of complete subtrees left of the input not yet merged, largest
// first. Its entries are adjacent, so the top two form their parent's block.
struct CvStack {
    std::uint8_t* entries;
    std::size_t& len;

    // Pushes the subtree that ends after `chunks_after` chunks, then merges
    // equal neighbours until one entry is left per set bit of that count. The
    // caller guarantees more input follows, so no merge forms the root.
    void push(const Kernels& kernels, const std::uint8_t* cv, std::uint64_t chunks_after) {
        std::memcpy(entries + len * kCvLen, cv, kCvLen);
        ++len;
        while (len > static_cast<std::size_t>(std::popcount(chunks_after))) {
            std::uint8_t* left = entries + (len - 2) * kCvLen;
            std::uint32_t parent[8];
            std::copy(std::begin(blake3_detail::kIv), std::end(blake3_detail::kIv), parent);
            kernels.compress_in_place(parent, left, kBlockLen, 0, blake3_detail::kParent);
            store_cv(left, parent);
            --len;
        }
    }

    // Pushes `count` chunk chaining values, the first of chunk `base`, as the
    // largest aligned complete subtrees they form.
    void push_chunks(const Kernels& kernels, std::uint8_t* cvs, std::size_t count, std::uint64_t base) {
        while (count > 0) {
            std::size_t size = std::bit_floor(count);
            while ((base & (size - 1)) != 0) {
                size /= 2;
            }
            reduce_subtree(kernels, cvs, size);
            push(kernels, cvs, base + size);
            cvs += size * kCvLen;
            count -= size;
            base += size;
        }
    }
};

// Chaining value of the last chunk (`len` bytes, 0 only for empty input), or
// the digest when `root_flag` is set.
void compress_last_chunk(const Kernels& kernels, const std::uint8_t* chunk, std::size_t len, std::uint64_t counter,
                         std::uint8_t root_flag, std::uint32_t cv[8]) {
    std::copy(std::begin(blake3_detail::kIv), std::end(blake3_detail::kIv), cv);
    std::uint8_t start_flag = blake3_detail::kChunkStart;
    for (; len > kBlockLen; len -= kBlockLen, chunk += kBlockLen) {
        kernels.compress_in_place(cv, chunk, kBlockLen, counter, start_flag);
        start_flag = 0;
    }
    std::uint8_t last_block[kBlockLen] = {};
    if (len > 0) {
        std::memcpy(last_block, chunk, len);
    }
    kernels.compress_in_place(cv, last_block, static_cast<std::uint8_t>(len), counter,
                              start_flag | blake3_detail::kChunkEnd | root_flag);
}

}  // namespace

void Blake3Hasher::hash_whole_chunks(const std::uint8_t* chunks, std::size_t count) noexcept {
    const Kernels& kernels = blake3_detail::active_kernels();
    hash_chunks(kernels, chunks, count, pending_base_ + pending_count_, pending_cvs_.data() + pending_count_ * kCvLen);
    pending_count_ += count;
    if (pending_count_ == kPendingChunks) {
        CvStack stack{cv_stack_.data(), stack_len_};
        reduce_subtree(kernels, pending_cvs_.data(), kPendingChunks);
        pending_base_ += kPendingChunks;
        stack.push(kernels, pending_cvs_.data(), pending_base_);
        pending_count_ = 0;
    }
}

void Blake3Hasher::update(std::span<const std::byte> input) noexcept {
    static_assert(kChunkLen == blake3_detail::kChunkLen && kCvLen == blake3_detail::kCvLen);
    static_assert(kGroupChunks == blake3_detail::kMaxDegree && kPendingChunks <= kMaxChunksPerCall);
    static_assert(kPendingChunks % kGroupChunks == 0 && std::has_single_bit(kPendingChunks));
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t size = input.size();
    if (size == 0) {
        return;
    }
    if (buffered_ > 0) {
        const std::size_t taken = std::min(kBufferLen - buffered_, size);
        std::memcpy(buffer_.data() + buffered_, data, taken);
        buffered_ += taken;
        data += taken;
        size -= taken;
        if (size == 0) {
            return;
        }
        // More input follows, so none of the buffered chunks is the last one.
        hash_whole_chunks(buffer_.data(), kGroupChunks);
        buffered_ = 0;
    }
    // Whole groups straight from the caller's memory, always keeping at least
    // the last byte back for the buffer. The pending area holds a multiple of
    // kGroupChunks, so it fills up exactly.
    while (size > kBufferLen) {
        const std::size_t room = (kPendingChunks - pending_count_) / kGroupChunks;
        const std::size_t groups = std::min(room, (size - 1) / kBufferLen);
        hash_whole_chunks(data, groups * kGroupChunks);
        data += groups * kBufferLen;
        size -= groups * kBufferLen;
    }
    std::memcpy(buffer_.data(), data, size);
    buffered_ = size;
}

void Blake3Hasher::update(std::string_view input) noexcept {
    update(std::as_bytes(std::span(input.data(), input.size())));
}

Blake3Digest Blake3Hasher::finalize() const noexcept {
    const Kernels& kernels = blake3_detail::active_kernels();
    // The last chunk is the buffer's final 1 to 1024 bytes (none for empty input).
    const std::size_t whole_chunks = buffered_ == 0 ? 0 : (buffered_ - 1) / kChunkLen;
    const std::uint64_t last_chunk = pending_base_ + pending_count_ + whole_chunks;

    // Work on copies: the hasher stays as it was.
    std::array<std::uint8_t, kMaxStack * kCvLen> stack_entries;
    std::size_t stack_len = stack_len_;
    std::memcpy(stack_entries.data(), cv_stack_.data(), stack_len * kCvLen);
    CvStack stack{stack_entries.data(), stack_len};
    std::array<std::uint8_t, (kPendingChunks + kGroupChunks) * kCvLen> cvs;
    std::memcpy(cvs.data(), pending_cvs_.data(), pending_count_ * kCvLen);
    hash_chunks(kernels, buffer_.data(), whole_chunks, pending_base_ + pending_count_,
                cvs.data() + pending_count_ * kCvLen);
    stack.push_chunks(kernels, cvs.data(), pending_count_ + whole_chunks, pending_base_);

    std::uint32_t cv[8];
    compress_last_chunk(kernels, buffer_.data() + whole_chunks * kChunkLen, buffered_ - whole_chunks * kChunkLen,
                        last_chunk, stack_len == 0 ? blake3_detail::kRoot : 0, cv);
    // Fold the stack from its top: each entry is the left sibling of
    // everything to its right.
    for (std::size_t i = stack_len; i-- > 0;) {
        std::uint8_t block[kBlockLen];
        std::memcpy(block, stack_entries.data() + i * kCvLen, kCvLen);
        store_cv(block + kCvLen, cv);
        std::copy(std::begin(blake3_detail::kIv), std::end(blake3_detail::kIv), cv);
        kernels.compress_in_place(cv, block, kBlockLen, 0,
                                  blake3_detail::kParent | (i == 0 ? blake3_detail::kRoot : 0));
    }
    Blake3Digest digest;
    store_cv(reinterpret_cast<std::uint8_t*>(digest.data()), cv);
    return digest;
}

std::string Blake3Hasher::finalize_hex() const { return lower_hex(finalize()); }

std::string blake3_hex(std::string_view input) {
    return blake3_hex(std::as_bytes(std::span(input.data(), input.size())));
}

std::string blake3_hex(std::span<const std::byte> input) {
    Blake3Hasher hasher;
    hasher.update(input);
    return hasher.finalize_hex();
}

}  // namespace velmor::support
