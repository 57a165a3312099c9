// One-time codes of RFC 6238 (HMAC-SHA-1, 30-second steps from the epoch,
// 6 digits) from a Base32 secret read leniently, as authenticator apps show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vault/secret_bytes.hpp"

namespace velmor::vault {

// The secret's key bytes: RFC 4648 Base32 with every Unicode white-space
// character, "-" and "=" skipped wherever they stand and a–z taken as A–Z;
// bits short of a byte at the end are dropped unchecked. None for any other
// character (non-ASCII included) or when no whole byte results.
[[nodiscard]] std::optional<SecretBytes> decode_lenient_base32(std::string_view secret);

// The code for `unix_seconds`, six digits with leading zeros; none when the
// secret does not decode. The key bytes are wiped before this returns.
[[nodiscard]] std::optional<SecretBytes> compute_totp_code(std::string_view secret, std::uint64_t unix_seconds);

}  // namespace velmor::vault
