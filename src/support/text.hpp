// Small text helpers shared across modules.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::support {

// Hashes a std::string key by its text, so that an unordered container with
// std::equal_to<> finds a string_view without copying it into a key.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The Unicode White_Space property (PropList.txt): ASCII and beyond.
[[nodiscard]] bool is_unicode_white_space(char32_t c);
// Decodes the UTF-8 sequence at `pos` (assumed valid): the code point and its
// length in bytes; a broken sequence gives U+FFFD and 1.
[[nodiscard]] std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view text, std::size_t pos);
// Removes leading and trailing Unicode white space (UTF-8).
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);
// The number of Unicode scalar values of valid UTF-8 text (every byte that is
// not a continuation byte starts one).
[[nodiscard]] std::size_t count_scalar_values(std::string_view text);
// The first `limit` Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::string_view first_scalar_values(std::string_view text, std::size_t limit);
// Unicode's full lower-case mapping (root locale), in UTF-8: a sort key compared byte by byte.
[[nodiscard]] std::string unicode_lower(std::string_view text);
// Lower-cases ASCII letters only.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace velmor::support
