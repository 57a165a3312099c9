#include "cloud/token_store.hpp"

#include "logging/log.hpp"
#include "platform/secret_store.hpp"

namespace velmor::cloud {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::cloud";

}  // namespace

KeychainRefreshTokenStore::KeychainRefreshTokenStore(std::shared_ptr<platform::SecretStore> secrets)
    : secrets_(std::move(secrets)) {}

std::optional<std::string> KeychainRefreshTokenStore::get() {
    // An unreadable item (no keyring, access refused, bytes that are not
    // UTF-8) is treated like none: the user is asked to sign in again.
    auto stored = secrets_->get(kRefreshTokenService, kRefreshTokenAccount);
    if (!stored || !*stored) return std::nullopt;
    std::string& token = **stored;
    // display_text replaces exactly the invalid UTF-8 sequences.
    if (error::display_text(token) != token) return std::nullopt;
    return std::move(token);
}

error::Result<void> KeychainRefreshTokenStore::set(std::string_view token) {
    auto stored = secrets_->set(kRefreshTokenService, kRefreshTokenAccount, token);
    if (stored) return {};
    // The store's message says why (never the token); the user sees Internal.
    logging::warn(kTarget, "keychain write failed",
                  {{"code", platform::secret_store_failure_code(stored.error())}, {"error", stored.error().message}});
    return error::fail(error::make_error(error::ErrorKind::Internal, std::move(stored.error().message)));
}

error::Result<void> KeychainRefreshTokenStore::remove() {
    auto removed = secrets_->remove(kRefreshTokenService, kRefreshTokenAccount);
    if (removed) return {};
    return error::fail(error::make_error(error::ErrorKind::Internal, std::move(removed.error().message)));
}

std::unique_ptr<RefreshTokenStore> make_keychain_refresh_token_store() {
    return std::make_unique<KeychainRefreshTokenStore>(platform::make_libsecret_store());
}

}  // namespace velmor::cloud
