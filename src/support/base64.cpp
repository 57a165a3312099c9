/*
 * Converts between bytes and Base64 text. Encoding runs through append_base64, which packs three
 * bytes into a 24-bit group and cuts it into four 6-bit symbols; the URL-safe form is made by
 * rewriting that result. Decoding reverses the grouping through a lookup table and gives up at the
 * first symbol or padding that the encoder would not have written.
 */
#include "support/base64.hpp"

#include <array>

namespace velmor::support {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Symbols map to 0 to 63, so 0xFF cannot be mistaken for one. "=" has no entry and therefore
// counts as invalid too.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

}  // namespace

void append_base64(std::string& text, std::span<const std::uint8_t> bytes) {
    const std::size_t start = text.size();
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The write pointer is
    // taken afterwards because resizing may move the text.
    text.resize(start + (bytes.size() + 2) / 3 * 4);
    char* out = text.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes 4D 61 6E ("Man") split into 19, 22, 5 and 46, written as "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero bits: the single byte 4D gives 19 and 16, so "TQ==".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        *out = '=';
    }
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string text;
    append_base64(text, bytes);
    return text;
}

std::string encode_base64(std::string_view bytes) {
    return encode_base64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
    std::string text = encode_base64(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A text that is not empty has at least 4 characters here, so looking at the second to last is
    // within bounds.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t value = 0;
            // Only the padding counted at the end skips the table, so a "=" anywhere else is
            // refused, as in "TQ==TQ==".
            if (k < symbols) {
                value = kDecode[static_cast<unsigned char>(text[i + k])];
                if (value == kInvalid) return std::nullopt;
            }
            group = (group << 6) | value;
        }
        // A padded group carries 8 or 16 bits; the rest of its last symbol must be zero.
        if (symbols == 2 && (group & 0xFFFF) != 0) return std::nullopt;
        // "TWE=" passes, but "TWF=" leaves 0x40 in the low byte and is refused, although both
        // would yield the same two bytes.
        if (symbols == 3 && (group & 0xFF) != 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (symbols >= 3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (symbols == 4) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

}  // namespace velmor::support
