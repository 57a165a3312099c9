#include "vault/totp.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "support/text.hpp"

namespace velmor::vault {
namespace {

constexpr std::uint64_t kStepSeconds = 30;
constexpr std::uint32_t kCodeModulus = 1'000'000;  // six digits

// The RFC 4648 value of an ASCII character, or -1 outside the alphabet.
int base32_value(char32_t c) {
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
    if (c >= '2' && c <= '7') return static_cast<int>(c - '2' + 26);
    return -1;
}

}  // namespace

std::optional<SecretBytes> decode_lenient_base32(std::string_view secret) {
    SecretBytes key;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t pos = 0; pos < secret.size();) {
        const auto [c, length] = support::decode_utf8_at(secret, pos);
        pos += length;
        if (c == '-' || c == '=' || support::is_unicode_white_space(c)) continue;
        const int value = base32_value(c);
        if (value < 0) return std::nullopt;
        bits = ((bits << 5) | static_cast<std::uint32_t>(value)) & 0x1FFF;  // never more than 12 pending bits
        bit_count += 5;
        if (bit_count >= 8) {
            bit_count -= 8;
            key.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    OPENSSL_cleanse(&bits, sizeof bits);
    if (key.empty()) return std::nullopt;
    return key;
}

std::optional<SecretBytes> compute_totp_code(std::string_view secret, std::uint64_t unix_seconds) {
    const std::optional<SecretBytes> key = decode_lenient_base32(secret);
    if (!key) return std::nullopt;

    std::array<unsigned char, 8> counter{};
    std::uint64_t step = unix_seconds / kStepSeconds;
    for (auto it = counter.rbegin(); it != counter.rend(); ++it, step >>= 8) *it = static_cast<unsigned char>(step);

    // HMAC itself hashes a key longer than SHA-1's 64-byte block first.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), counter.data(), counter.size(), digest.data(),
             &digest_size) == nullptr ||
        digest_size != 20) {
        return std::nullopt;
    }
    // Dynamic truncation of RFC 4226, section 5.3.
    const unsigned offset = digest[19] & 0x0F;
    const std::uint32_t truncated = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                                    (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                                    (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                                    static_cast<std::uint32_t>(digest[offset + 3]);
    OPENSSL_cleanse(digest.data(), digest.size());

    std::uint32_t value = truncated % kCodeModulus;
    SecretBytes code = SecretBytes::zeroed(6);
    for (std::size_t i = 6; i-- > 0; value /= 10) code.data()[i] = static_cast<std::uint8_t>('0' + value % 10);
    return code;
}

}  // namespace velmor::vault
