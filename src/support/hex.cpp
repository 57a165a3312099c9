/*
 * Turns bytes into hexadecimal text through a digit table; the std::byte overload only
 * reinterprets its span and forwards to the unsigned char one.
 */
#include "support/hex.hpp"

namespace velmor::support {

std::string lower_hex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // 0xA7 gives 'a', then '7'.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string lower_hex(std::span<const std::byte> bytes) {
    return lower_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace velmor::support
