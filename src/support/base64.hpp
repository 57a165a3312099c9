// Standard Base64 (RFC 4648 section 4: "+" and "/", "=" padding): the icon
// data URLs and the binary fields of the vault-sync wire; and its URL-safe
// form (section 5) for the random values of Google sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::support {

// Padded to a multiple of 4 characters; no line breaks.
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode_base64(std::string_view bytes);
// The same text appended to `text`.
void append_base64(std::string& text, std::span<const std::uint8_t> bytes);

// URL-safe Base64 ("-" and "_" for "+" and "/") with no "=" padding: text
// that goes into a URL or a form unescaped (PKCE verifiers, OAuth state).
[[nodiscard]] std::string encode_base64url(std::span<const std::uint8_t> bytes);

// The strict decoder: only the standard alphabet, a length that is a multiple
// of 4, canonical padding ("=" only as the last one or two characters) and no
// stray bits (the unused low bits of the last symbol are zero), so every byte
// string has exactly one accepted text. White space is refused. nullopt when
// the text is not such Base64.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace velmor::support
