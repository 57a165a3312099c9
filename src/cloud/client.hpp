// The client of the vendor's account and vault-sync API: the transport, the
// base URL, the refresh-token store and the in-memory session caches, and the
// operations every cloud command and the sync send their requests through.
// Built once at start-up and shared by reference count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/token_store.hpp"
#include "error/error.hpp"
#include "support/http.hpp"

namespace velmor::cloud {

inline constexpr std::string_view kCloudTarget = "velmor_one_lib::cloud";

// The short-lived access token. steady_clock is CLOCK_MONOTONIC on Linux,
// which stands still while the machine sleeps, so a token can outlive its
// real lifetime across a suspend; the service's 401 then triggers a refresh.
struct CachedAccessToken {
    std::string token;
    std::chrono::steady_clock::time_point expires_at;
};

// The signed-in account as last seen.
struct AccountSummary {
    std::string id;
    std::optional<std::string> email;
    bool email_verified = false;

    bool operator==(const AccountSummary&) const = default;
};

// The reply of login and refresh.
struct TokenResponse {
    std::string access_token;
    std::uint64_t access_token_expires_in = 0;  // seconds
    std::string refresh_token;
    AccountSummary account;
};

// One reply, whatever its status.
struct CloudResponse {
    std::uint16_t status = 0;
    std::string body;
};

// The monotonic clock the access token's expiry is measured on; tests inject their own.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Each cache has its own mutex, held only to copy or replace the value: never
// across a network request or a secret-store call, and never both at once.
// A third mutex lets one refresh run at a time (see refresh_access_token).
class CloudClient {
public:
    CloudClient(std::string base_url, support::HttpClient transport, std::unique_ptr<RefreshTokenStore> token_store,
                SteadyNow now = [] { return std::chrono::steady_clock::now(); });
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    // Without trailing "/"; request URLs are base_url() + path.
    [[nodiscard]] const std::string& base_url() const noexcept { return base_url_; }
    [[nodiscard]] const support::HttpClient& transport() const noexcept { return transport_; }
    [[nodiscard]] RefreshTokenStore& token_store() const noexcept { return *token_store_; }
    [[nodiscard]] std::chrono::steady_clock::time_point now() const { return now_(); }

    [[nodiscard]] std::optional<CachedAccessToken> cached_token() const;
    void set_cached_token(std::optional<CachedAccessToken> token);
    // Drops the cached token only while it is still `token`: a newer one stays.
    void drop_cached_token_if(std::string_view token);
    [[nodiscard]] std::optional<AccountSummary> cached_account() const;
    void set_cached_account(std::optional<AccountSummary> account);

    // The cached token when it is usable now (the clock strictly before its expiry).
    [[nodiscard]] std::optional<std::string> usable_token() const;
    // Runs `refresh` unless one is already running, in which case it waits for
    // that one and gives its result. `refresh` runs with no lock held.
    [[nodiscard]] error::Result<std::string> single_flight_refresh(
        const std::function<error::Result<std::string>()>& refresh);

private:
    std::string base_url_;
    support::HttpClient transport_;
    std::unique_ptr<RefreshTokenStore> token_store_;
    SteadyNow now_;
    mutable std::mutex cached_token_mutex_;
    std::optional<CachedAccessToken> cached_token_;
    mutable std::mutex cached_account_mutex_;
    std::optional<AccountSummary> cached_account_;
    std::mutex refresh_mutex_;
    std::condition_variable refresh_done_;
    bool refreshing_ = false;
    std::uint64_t refresh_generation_ = 0;
    std::optional<error::Result<std::string>> last_refresh_;
};

// The transport settings of the cloud client; `ca_bundle_path` only in tests.
[[nodiscard]] support::HttpSettings cloud_http_settings(std::optional<std::string> ca_bundle_path = std::nullopt);

// Start-up's constructor: the build's service base URL, the given token store,
// empty caches. Contacts nothing; a transport that cannot be built stops the
// process (exit status 101).
[[nodiscard]] std::shared_ptr<CloudClient> new_cloud_client(std::unique_ptr<RefreshTokenStore> token_store);

// A client for another endpoint (tests and the developer tools: a loopback
// fake and its CA file). Fails only when the transport cannot be built.
[[nodiscard]] error::Result<std::shared_ptr<CloudClient>> make_cloud_client(
    const support::HttpEndpoint& endpoint, std::unique_ptr<RefreshTokenStore> token_store,
    SteadyNow now = [] { return std::chrono::steady_clock::now(); });

// {"id", "email" (null when none), "emailVerified"}.
[[nodiscard]] nlohmann::ordered_json account_summary_json(const AccountSummary& account);
// A TokenResponse reply (strict: one document, no key given twice); nullopt when unreadable.
[[nodiscard]] std::optional<TokenResponse> read_token_response(std::string_view body);

// One request; the status is not looked at. Transport failures: no
// connection or a time-out before the status → NetworkUnavailable; a reply
// cut after its status → CloudUnavailable "the response was interrupted";
// anything else → CloudUnavailable "network error".
[[nodiscard]] error::Result<CloudResponse> send_cloud_request(const CloudClient& client, support::HttpMethod method,
                                                              std::string_view path,
                                                              const std::optional<nlohmann::ordered_json>& body,
                                                              const std::optional<std::string>& bearer_token);
// A request with a usable access token, refreshed first when there is none;
// a 401 drops it, refreshes once and repeats once, returning that reply as it is.
[[nodiscard]] error::Result<CloudResponse> send_authorized_request(CloudClient& client, support::HttpMethod method,
                                                                   std::string_view path,
                                                                   const std::optional<nlohmann::ordered_json>& body);
// The same with a body already written as JSON text, sent byte for byte
// (nullopt: no body).
[[nodiscard]] error::Result<CloudResponse> send_authorized_json_text(CloudClient& client, support::HttpMethod method,
                                                                     std::string_view path,
                                                                     const std::optional<std::string>& json_text);
// A new access token from the stored refresh token. Only one refresh runs at
// a time; callers that arrive meanwhile get its result. A 401 ends the
// session (token deleted while it is still the one sent, caches cleared).
[[nodiscard]] error::Result<std::string> refresh_access_token(CloudClient& client);
// The refresh token into the store first (a refusal changes nothing else),
// then the access token and the account into the caches.
[[nodiscard]] error::Result<AccountSummary> store_cloud_tokens(CloudClient& client, const TokenResponse& tokens);
// The error of a non-2xx reply.
[[nodiscard]] error::AppError map_cloud_error(std::uint16_t status, std::string_view body);
// send_authorized_request, then a 2xx reply read as one JSON document.
[[nodiscard]] error::Result<nlohmann::json> send_authorized_json(CloudClient& client, support::HttpMethod method,
                                                                 std::string_view path,
                                                                 const std::optional<nlohmann::ordered_json>& body);
// A POST without bearer token, then a 2xx reply read as one JSON document.
[[nodiscard]] error::Result<nlohmann::json> post_public_json(const CloudClient& client, std::string_view path,
                                                             const nlohmann::ordered_json& body);
// A POST without bearer token whose 2xx reply must be a TokenResponse; stores nothing.
[[nodiscard]] error::Result<TokenResponse> post_for_tokens(const CloudClient& client, std::string_view path,
                                                           const nlohmann::ordered_json& body);
// GET /v1/account; a reply with a text `id` replaces the cached account.
[[nodiscard]] error::Result<nlohmann::json> fetch_cloud_account(CloudClient& client);
// Clears both caches, then deletes the stored refresh token (its result).
[[nodiscard]] error::Result<void> forget_cloud_session(CloudClient& client);

// The device sent with every sign-in: {"name", "platform": "linux"}.
//   macOS home                             | Linux home
//   `scutil --get ComputerName` (a child)  | PRETTY_HOSTNAME of /etc/machine-info (hostnamectl's pretty
//                                          | name), else gethostname(); no child process
//   fallback "Mac", platform "macos"       | fallback "computer", platform "linux"
[[nodiscard]] nlohmann::ordered_json build_device_info();
// The same from given sources (tests): the text of /etc/machine-info, the host name.
[[nodiscard]] nlohmann::ordered_json build_device_info_from(const std::optional<std::string>& machine_info,
                                                            const std::optional<std::string>& host_name);

}  // namespace velmor::cloud
