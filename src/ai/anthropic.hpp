// The user's own Anthropic API key: where it is kept, how it is read, and the
// provider endpoint that own-key chats go to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/http.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::platform {
class SecretStore;
}

namespace velmor::ai {

inline constexpr std::string_view kAnthropicTarget = "velmor_one_lib::ai::anthropic";
inline constexpr std::string_view kProviderKeyService = "ai.velmor.one.ai-provider";
inline constexpr std::string_view kProviderKeyAccount = "anthropic-api-key";
// The published prefix of Anthropic API keys.
inline constexpr std::string_view kProviderKeyPrefix = "sk-ant-";

// The own-key HTTPS client: 120 s per request, 8 s to connect.
inline constexpr std::chrono::seconds kProviderTotalTimeout{120};
inline constexpr std::chrono::seconds kProviderConnectTimeout{8};

// The build's provider API (VELMOR_AI_PROVIDER_BASE_URL), with the system's trust store.
[[nodiscard]] support::HttpEndpoint ai_provider_endpoint();

// The Messages API endpoint under the provider's base: base + "/v1/messages".
[[nodiscard]] std::string provider_messages_url(const support::HttpEndpoint& provider);

// The stored key in wiped-on-release memory; nullopt when there is no item,
// the store fails, or the bytes are not UTF-8. Nothing is logged.
[[nodiscard]] std::optional<vault::SecretBytes> read_provider_key(platform::SecretStore& secrets);

// Whether an already-trimmed key may be stored: 20 to 300 bytes, the provider's
// prefix, no white space and no control character anywhere.
[[nodiscard]] bool provider_key_acceptable(std::string_view trimmed_key);

}  // namespace velmor::ai
