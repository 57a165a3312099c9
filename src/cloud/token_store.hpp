// Where the cloud session's long-lived refresh token is kept between launches.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace velmor::platform {
class SecretStore;
}

namespace velmor::cloud {

inline constexpr std::string_view kRefreshTokenService = "ai.velmor.one.cloud";
inline constexpr std::string_view kRefreshTokenAccount = "refresh-token";

// Shared by every cloud command and the sync: implementations are thread-safe.
// Calls block (see platform::SecretStore): never on the GTK main thread.
class RefreshTokenStore {
public:
    virtual ~RefreshTokenStore() = default;

    // The stored token; nullopt when there is none or it cannot be read.
    [[nodiscard]] virtual std::optional<std::string> get() = 0;
    // Stores the token, replacing any earlier one.
    [[nodiscard]] virtual error::Result<void> set(std::string_view token) = 0;
    // Removes the token; no stored token counts as success.
    [[nodiscard]] virtual error::Result<void> remove() = 0;
};

// The token as one item of the user's secret store (service
// kRefreshTokenService, account kRefreshTokenAccount, the token's UTF-8 bytes).
// It keeps nothing itself: every call goes to the store.
class KeychainRefreshTokenStore final : public RefreshTokenStore {
public:
    explicit KeychainRefreshTokenStore(std::shared_ptr<platform::SecretStore> secrets);

    std::optional<std::string> get() override;
    error::Result<void> set(std::string_view token) override;
    error::Result<void> remove() override;

private:
    std::shared_ptr<platform::SecretStore> secrets_;
};

// The store start-up installs: the user's Secret Service through libsecret.
[[nodiscard]] std::unique_ptr<RefreshTokenStore> make_keychain_refresh_token_store();

}  // namespace velmor::cloud
