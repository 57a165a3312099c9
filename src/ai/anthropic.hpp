// The user's own Anthropic API key: where it is kept, how it is read, and the
// provider endpoint that own-key chats go to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/chat.hpp"
#include "error/error.hpp"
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

// The JSON schema the model's structured output must follow: `reply` and
// `actions`, each action with a `type` from the allowed list.
[[nodiscard]] nlohmann::json structured_reply_schema();

// The Messages API body, members sorted by name at every level: the model,
// 8192 tokens, the system prompt, the context message and then every turn,
// low effort and the schema.
[[nodiscard]] nlohmann::json own_key_request_body(const std::vector<ChatMessage>& messages,
                                                  const nlohmann::json& context, std::string_view model);

// The text blocks of a reply's `content`, joined with nothing between them.
[[nodiscard]] std::string collect_reply_text(const nlohmann::json& content);

// The model's structured output as a ChatResponseWire; AIInvalidResponse with
// a warning when it is not one JSON value or not of that shape.
[[nodiscard]] error::Result<ChatResponseWire> parse_structured_chat_reply(std::string_view text);

// The AIUnavailable message of a reply whose status is not 200.
[[nodiscard]] std::string provider_error_message(int status, std::string_view body,
                                                 std::optional<std::uint64_t> retry_after_seconds);

struct OwnKeyReply {
    ChatResponseWire wire;
    std::uint64_t bytes_sent = 0;  // the length of the request's JSON text
};

// One POST to the provider's Messages endpoint with the stored key, on a
// client made for this call (120 s, 8 s to connect, HTTPS only, no
// redirects). No retry, whatever the status. The key goes only into the
// x-api-key header, and every copy we hold is wiped.
[[nodiscard]] error::Result<OwnKeyReply> send_own_key_request(platform::SecretStore& secrets,
                                                              const support::HttpEndpoint& provider,
                                                              const std::vector<ChatMessage>& messages,
                                                              const nlohmann::json& context, std::string_view model);

}  // namespace velmor::ai
