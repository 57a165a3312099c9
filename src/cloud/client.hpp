// The client of the vendor's account and vault-sync API: the transport, the
// base URL, the refresh-token store and the in-memory session caches. Built
// once at start-up; the cloud commands and the sync share it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/token_store.hpp"
#include "support/http.hpp"

namespace velmor::cloud {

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
};

// Each cache has its own mutex, held only to copy or replace the value: never
// across a network request or a secret-store call, and never both at once.
// Not movable (it holds mutexes): new_cloud_client's result is built in place.
class CloudClient {
public:
    CloudClient(std::string base_url, support::HttpClient transport, std::unique_ptr<RefreshTokenStore> token_store);
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    // Without trailing "/"; request URLs are base_url() + path.
    [[nodiscard]] const std::string& base_url() const noexcept { return base_url_; }
    [[nodiscard]] const support::HttpClient& transport() const noexcept { return transport_; }
    [[nodiscard]] RefreshTokenStore& token_store() const noexcept { return *token_store_; }

    [[nodiscard]] std::optional<CachedAccessToken> cached_token() const;
    void set_cached_token(std::optional<CachedAccessToken> token);
    [[nodiscard]] std::optional<AccountSummary> cached_account() const;
    void set_cached_account(std::optional<AccountSummary> account);

private:
    std::string base_url_;
    support::HttpClient transport_;
    std::unique_ptr<RefreshTokenStore> token_store_;
    mutable std::mutex cached_token_mutex_;
    std::optional<CachedAccessToken> cached_token_;
    mutable std::mutex cached_account_mutex_;
    std::optional<AccountSummary> cached_account_;
};

// The transport settings of the cloud client.
[[nodiscard]] support::HttpSettings cloud_http_settings();

// Start-up's constructor: the build's service base URL, the refresh token in
// the user's keyring, empty caches. Contacts nothing; a transport that cannot
// be built stops the process (exit status 101).
[[nodiscard]] CloudClient new_cloud_client(std::unique_ptr<RefreshTokenStore> token_store);

}  // namespace velmor::cloud
