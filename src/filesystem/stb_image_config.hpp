// stb_image as this module uses it: only the formats it decodes, read through
// callbacks, every allocation charged to the calling thread's decode budget.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::filesystem::stb_budget {

// While alive, stb_image allocations on this thread fail (and so the decode
// fails) once they would take more than `limit_bytes` in total.
class Scope {
public:
    explicit Scope(std::uint64_t limit_bytes) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

void* allocate(std::size_t size) noexcept;
void* reallocate(void* block, std::size_t size) noexcept;
void release(void* block) noexcept;

}  // namespace velmor::filesystem::stb_budget

#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_MALLOC(size) ::velmor::filesystem::stb_budget::allocate(size)
#define STBI_REALLOC(block, size) ::velmor::filesystem::stb_budget::reallocate(block, size)
#define STBI_FREE(block) ::velmor::filesystem::stb_budget::release(block)
#include <stb/stb_image.h>
