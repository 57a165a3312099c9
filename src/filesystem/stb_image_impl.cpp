// The one translation unit that compiles stb_image, and its allocation budget.
#include <cstdlib>
#include <cstring>
#include <limits>

#define STB_IMAGE_IMPLEMENTATION
#include "filesystem/stb_image_config.hpp"

namespace velmor::filesystem::stb_budget {
namespace {

// Keeps a per-thread byte budget for the blocks stb_image requests. Scope sets the budget and
// lifts it again; in between, allocate and reallocate charge it and release refunds it, using the
// size stored in front of each block. A request over the budget gets a null pointer, as when
// malloc fails.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
// Each block starts with its size, so release and reallocate can settle the
// account; 16 bytes keep the caller's part aligned as malloc's is.
constexpr std::size_t kHeaderBytes = 16;

thread_local std::uint64_t remaining_bytes = kUnlimited;

void give_back(std::uint64_t size) noexcept {
    // kUnlimited marks that no budget applies and must stay unchanged: adding to it would wrap
    // round to a tiny budget.
    if (remaining_bytes != kUnlimited) remaining_bytes += size;
}

std::size_t block_size(void* block) noexcept {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(block) - kHeaderBytes, sizeof size);
    return size;
}

}  // namespace

Scope::Scope(std::uint64_t limit_bytes) noexcept { remaining_bytes = limit_bytes; }
Scope::~Scope() { remaining_bytes = kUnlimited; }

void* allocate(std::size_t size) noexcept {
    // The second test keeps size + kHeaderBytes from overflowing. Headers are not charged to the
    // budget.
    if (size > remaining_bytes || size > std::numeric_limits<std::size_t>::max() - kHeaderBytes) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeaderBytes));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    if (remaining_bytes != kUnlimited) remaining_bytes -= size;
    return raw + kHeaderBytes;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    give_back(block_size(block));
    std::free(static_cast<unsigned char*>(block) - kHeaderBytes);
}

void* reallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr) return allocate(size);
    const std::size_t old_size = block_size(block);
    // Only the growth must fit. With 100 bytes allowed and a block of 60, 40 remain; growing to 90
    // needs 30 and leaves 10. On failure the old block and its charge stay as they were.
    if (size > old_size && size - old_size > remaining_bytes) return nullptr;
    if (size > std::numeric_limits<std::size_t>::max() - kHeaderBytes) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(block) - kHeaderBytes,
                                                         size + kHeaderBytes));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    // Refunding before charging keeps the unsigned balance from dropping below zero.
    give_back(old_size);
    if (remaining_bytes != kUnlimited) remaining_bytes -= size;
    return raw + kHeaderBytes;
}

}  // namespace velmor::filesystem::stb_budget
