// Bytes as lower-case hexadecimal text: digests, ids, SQL blob literals.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace velmor::support {

// Two digits a byte, high nibble first ("00ff" for {0x00, 0xFF}).
[[nodiscard]] std::string lower_hex(std::span<const std::byte> bytes);
[[nodiscard]] std::string lower_hex(std::span<const unsigned char> bytes);

}  // namespace velmor::support
