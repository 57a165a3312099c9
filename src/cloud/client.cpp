#include "cloud/client.hpp"

#include "platform/secret_store.hpp"

namespace velmor::cloud {

CloudClient::CloudClient(std::string base_url, support::HttpClient transport,
                         std::unique_ptr<RefreshTokenStore> token_store)
    : base_url_(support::trim_trailing_slashes(base_url)),
      transport_(std::move(transport)),
      token_store_(std::move(token_store)) {}

std::optional<CachedAccessToken> CloudClient::cached_token() const {
    const std::lock_guard lock(cached_token_mutex_);
    return cached_token_;
}

void CloudClient::set_cached_token(std::optional<CachedAccessToken> token) {
    const std::lock_guard lock(cached_token_mutex_);
    cached_token_ = std::move(token);
}

std::optional<AccountSummary> CloudClient::cached_account() const {
    const std::lock_guard lock(cached_account_mutex_);
    return cached_account_;
}

void CloudClient::set_cached_account(std::optional<AccountSummary> account) {
    const std::lock_guard lock(cached_account_mutex_);
    cached_account_ = std::move(account);
}

support::HttpSettings cloud_http_settings() {
    return support::HttpSettings{
        .total_timeout = std::chrono::seconds(60),
        .connect_timeout = std::chrono::seconds(8),
        .user_agent = "velmor-one-macos/" VELMOR_VERSION,
        .ca_bundle_path = std::nullopt,
    };
}

CloudClient new_cloud_client(std::unique_ptr<RefreshTokenStore> token_store) {
    return CloudClient(support::service_base_url(), support::create_client_or_exit(cloud_http_settings()),
                       std::move(token_store));
}

}  // namespace velmor::cloud
