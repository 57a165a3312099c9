#include "ai/anthropic.hpp"

#include <glib.h>

#include "platform/secret_store.hpp"
#include "support/text.hpp"

namespace velmor::ai {
namespace {

constexpr std::size_t kShortestKey = 20;
constexpr std::size_t kLongestKey = 300;

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

support::HttpEndpoint ai_provider_endpoint() {
    return {.base_url = support::trim_trailing_slashes(VELMOR_AI_PROVIDER_BASE_URL), .ca_bundle_path = std::nullopt};
}

std::string provider_messages_url(const support::HttpEndpoint& provider) { return provider.base_url + "/v1/messages"; }

std::optional<vault::SecretBytes> read_provider_key(platform::SecretStore& secrets) {
    auto stored = secrets.get(kProviderKeyService, kProviderKeyAccount);
    if (!stored || !stored->has_value()) return std::nullopt;
    vault::SecretBytes key = vault::SecretBytes::copy_of(std::string_view(**stored));
    vault::wipe_string(**stored);
    if (g_utf8_validate_len(key.c_str(), key.size(), nullptr) == FALSE) return std::nullopt;
    return key;
}

bool provider_key_acceptable(std::string_view key) {
    if (key.size() < kShortestKey || key.size() > kLongestKey || !key.starts_with(kProviderKeyPrefix)) return false;
    for (std::size_t pos = 0; pos < key.size();) {
        const auto [c, length] = support::decode_utf8_at(key, pos);
        if (support::is_unicode_white_space(c) || is_control(c)) return false;
        pos += length;
    }
    return true;
}

}  // namespace velmor::ai
