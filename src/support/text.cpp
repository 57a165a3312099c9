/*
 * Handles UTF-8 text by two routes. Trimming decodes whole code points and tests them against the
 * white-space table, while counting and cutting look only at the top two bits of each byte and
 * decode nothing. Trimmed and cut results are views into the caller's text and must not outlive
 * it; the lower-casing functions return new strings.
 */
#include "support/text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmor::support {
namespace {

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // `end` must be at least 1, or the subtraction wraps; the caller's `end > begin` test ensures
    // it.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    auto cont = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]) & 0x3F); };
    if (b < 0x80) return {b, 1};
    // Each length test comes before the continuation bytes are read, so a sequence cut off by the
    // end of the text falls through to U+FFFD. For C3 A9, (0x03 << 6) | 0x29 gives U+00E9.
    if ((b >> 5) == 0x6 && pos + 1 < text.size()) return {((b & 0x1F) << 6) | cont(1), 2};
    if ((b >> 4) == 0xE && pos + 2 < text.size()) return {((b & 0x0F) << 12) | (cont(1) << 6) | cont(2), 3};
    if ((b >> 3) == 0x1E && pos + 3 < text.size())
        return {((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), 4};
    return {0xFFFD, 1};
}

namespace {
bool starts_scalar_value(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }
}  // namespace

std::size_t count_scalar_values(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_scalar_value));
}

std::string_view first_scalar_values(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // `seen` advances only on bytes that start a value. With "aéb" and limit 2, the third
        // start is at byte 3, so the first three bytes are returned.
        if (starts_scalar_value(text[at]) && seen++ == limit) return text.substr(0, at);
    }
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, len] = decode_utf8_at(text, begin);
        if (!is_unicode_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    // For text that is all white space, `begin` has already reached the end, so this loop is
    // skipped and the view is empty.
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        if (!is_unicode_white_space(decode_utf8_at(text, start).first)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

}  // namespace velmor::support
