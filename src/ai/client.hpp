// The client of the vendor's AI gateway, built once at start-up and shared
// read-only by the assistant chat and the AI organizer, and the one procedure
// every gateway request goes through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "support/http.hpp"
#include "support/json_reader.hpp"

namespace velmor::platform {
class SecretStore;
}

namespace velmor::ai {

inline constexpr std::string_view kClientTarget = "velmor_one_lib::ai::client";
// The anonymous installation id: one item of the user's secret store.
//   macOS home                                   | Linux home
//   Keychain generic password (service, account) | Secret Service item, attributes "service" and
//                                                | "account", default collection (platform::SecretStore)
inline constexpr std::string_view kInstallIdService = "ai.velmor.one.install";
inline constexpr std::string_view kInstallIdAccount = "install-id";
// The largest reply body the gateway procedure accepts.
inline constexpr std::size_t kMaxGatewayReplyBytes = 2'097'152;

// Waits for the given time. Production blocks the calling worker thread;
// tests record the pauses instead of waiting.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct AiClient {
    // 45 s per request, 6 s to connect, HTTPS only, redirects not followed.
    support::HttpClient http;
    // The service base URL without trailing "/"; request URLs are base_url + path.
    std::string base_url;
    // The back-off pauses and Retry-After waits of the gateway procedure.
    Sleeper sleep;
    // The total limit of the health request of the AI status.
    std::chrono::milliseconds health_timeout{4000};
};

// The transport settings of the gateway client; `ca_bundle_path` only in tests.
[[nodiscard]] support::HttpSettings ai_http_settings(std::optional<std::string> ca_bundle_path = std::nullopt);

// Start-up's constructor: the build's service base URL; a transport that
// cannot be built stops the process (exit status 101).
[[nodiscard]] AiClient new_ai_client();

// A client for another endpoint (tests and the developer tools: a loopback
// fake and its CA file). Fails only when the transport cannot be built.
[[nodiscard]] error::Result<AiClient> make_ai_client(const support::HttpEndpoint& endpoint);

// Whether the text is a UUID in one of its usual text forms: 32 hex digits,
// the hyphenated 36-character form, the braced form or the URN form.
[[nodiscard]] bool is_uuid_text(std::string_view text);

// The stored installation id, returned exactly as stored; a missing,
// unreadable or unusable one is replaced by a new v4 id, which is stored when
// the store allows (else used once, with a warning). Never fails.
[[nodiscard]] std::string load_or_create_install_id(platform::SecretStore& secrets);

// A request that failed before a status arrived, as the user reads it:
// NetworkUnavailable for a failed connect, AIUnavailable "the request timed
// out" for the whole-request limit, AIUnavailable "network error" otherwise.
[[nodiscard]] error::AppError ai_transport_error(support::HttpFailureKind kind);

// A Retry-After value in seconds: an unsigned 64-bit decimal with an optional
// leading "+", visible ASCII or tab only; nullopt when it does not read.
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// Reads the parsed reply into the caller's record; refuses with the reader's text.
using ReplyReader = std::function<support::ReadResult<void>(const nlohmann::json&)>;

// POSTs `body` (written once as compact JSON; the same bytes on every attempt)
// to base_url + `path` with the installation, client and request-id headers,
// up to three attempts with back-off, and hands the parsed 2xx reply to
// `read_reply`. Failures are AppErrors the user can read: NetworkUnavailable,
// AIUnavailable with its message, or AIInvalidResponse. A key given twice
// inside an element of the reply's top-level array `marked_array` makes that
// element null instead of failing the reply (support::parse_strict).
[[nodiscard]] error::Result<void> send_gateway_request(const AiClient& client, platform::SecretStore& secrets,
                                                       std::string_view path, const nlohmann::ordered_json& body,
                                                       const ReplyReader& read_reply,
                                                       std::string_view marked_array = {});

}  // namespace velmor::ai
