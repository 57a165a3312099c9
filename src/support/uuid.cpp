#include "support/uuid.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <openssl/rand.h>

#include "support/hex.hpp"

namespace velmor::support {

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without a working random source no id is safe to hand out.
        std::abort();
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    // 8-4-4-4-12 digits.
    std::string text = lower_hex(bytes);
    for (const std::size_t dash : {20U, 16U, 12U, 8U}) text.insert(dash, 1, '-');
    return text;
}

}  // namespace velmor::support
