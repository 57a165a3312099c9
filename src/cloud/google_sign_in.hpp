// Google sign-in: the OAuth 2 authorization-code flow for native applications
// (RFC 8252) with PKCE (RFC 7636, method S256) and a loopback redirect. The
// browser comes back to a one-shot listener on 127.0.0.1, the code is traded
// at Google's token endpoint for an OpenID Connect ID token, and the vendor's
// service turns that into an ordinary cloud session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.hpp"
#include "error/error.hpp"
#include "support/unique_fd.hpp"

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::cloud {

// The build's OAuth client and Google's endpoints, taken as one value so that
// tests can point both endpoints at a loopback fake.
struct GoogleOAuthConfig {
    std::string client_id;  // empty: Google sign-in is not offered
    std::string client_secret;
    std::string authorization_url;  // opened in the browser with the query appended
    std::string token_url;          // POST of the code exchange
    std::optional<std::string> ca_bundle_path;  // only tests set it, to trust the fake
    // How long the listener waits for the browser after it was opened.
    std::chrono::milliseconds redirect_wait{300'000};
    // How long the one read of the browser's request may take.
    std::chrono::milliseconds request_read{10'000};
};

// The build settings VELMOR_GOOGLE_CLIENT_ID, _CLIENT_SECRET, _AUTH_URL and _TOKEN_URL.
[[nodiscard]] GoogleOAuthConfig google_oauth_config();
// Offered exactly when the build names a client id.
[[nodiscard]] bool google_sign_in_available(const GoogleOAuthConfig& config);

// The secrets of one attempt and the URL that carries their public halves.
// Owned by the attempt; the texts are overwritten when it goes.
struct GoogleAuthRequest {
    std::string code_verifier;  // 64 random bytes, 86 characters
    std::string state;          // 24 random bytes, 32 characters
    std::string nonce;          // 32 random bytes, 43 characters; the URL carries its SHA-256 only
    std::string url;

    GoogleAuthRequest() = default;
    GoogleAuthRequest(GoogleAuthRequest&&) = default;
    GoogleAuthRequest& operator=(GoogleAuthRequest&&) = default;
    ~GoogleAuthRequest();
};

// `byte_count` bytes of the system's secure random source as URL-safe Base64
// without padding. Fails (Internal) only when that source fails: a guessable
// verifier or state would be worse than no sign-in.
[[nodiscard]] error::Result<std::string> random_url_token(std::size_t byte_count);
// The S256 code challenge: URL-safe Base64, no padding, of SHA-256 of the verifier's text.
[[nodiscard]] std::string pkce_code_challenge(std::string_view code_verifier);
// SHA-256 of the nonce's text as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string nonce_digest_hex(std::string_view nonce);
// "http://127.0.0.1:PORT", no path and no trailing "/".
[[nodiscard]] std::string loopback_redirect_uri(std::uint16_t port);
// Fresh secrets and the authorization URL with its nine parameters in order.
[[nodiscard]] error::Result<GoogleAuthRequest> build_google_authorization_url(std::string_view authorization_url,
                                                                              std::string_view client_id,
                                                                              std::string_view redirect_uri);

// The code of the browser's request (its text as read), or CloudAuth with the
// message the user reads. The state is compared in constant time.
[[nodiscard]] error::Result<std::string> parse_oauth_redirect(std::string_view request_text,
                                                              std::string_view expected_state);

// The one HTTP response the listener writes: the success page or the failure page.
[[nodiscard]] std::string sign_in_reply_page(bool code_received);

// Trades the code for the ID token at the token endpoint.
[[nodiscard]] error::Result<std::string> exchange_google_code(const GoogleOAuthConfig& config, std::string_view code,
                                                              std::string_view redirect_uri,
                                                              std::string_view code_verifier);

// The cancel handle of the sign-in that runs now. Each attempt owns an
// eventfd; the slot keeps the attempt's id beside it, so that an attempt that
// ends removes its own handle only, never a newer attempt's.
class GoogleSignInSlot {
public:
    struct Attempt {
        std::uint64_t id = 0;
        // Shared with the slot: the descriptor stays open, and its number
        // unreused, until both sides have let go.
        std::shared_ptr<const support::UniqueFd> cancel;
    };

    // Registers a new attempt; an earlier one still registered is signalled,
    // which ends it as cancelled if it waits. Fails (Internal) when no eventfd
    // can be made, leaving the slot as it was.
    [[nodiscard]] error::Result<Attempt> begin();
    // Takes the handle out and signals it; nothing when the slot is empty.
    void cancel();
    // Empties the slot while it still holds this attempt.
    void release(std::uint64_t attempt_id);
    [[nodiscard]] bool occupied() const;

private:
    static void signal(const Attempt& attempt);

    mutable std::mutex mutex_;
    std::optional<Attempt> current_;
    std::uint64_t next_id_ = 1;
};

// What the Google part of a sign-in gives the vendor's service.
struct GoogleIdentity {
    std::string id_token;
    std::string nonce;  // unhashed

    GoogleIdentity() = default;
    GoogleIdentity(std::string token, std::string raw_nonce) : id_token(std::move(token)), nonce(std::move(raw_nonce)) {}
    GoogleIdentity(GoogleIdentity&&) = default;
    GoogleIdentity& operator=(GoogleIdentity&&) = default;
    ~GoogleIdentity();
};

// The whole sign-in: registers the attempt in `slot`, listens, opens the
// browser through `runner`, waits, answers the browser, exchanges the code,
// releases the handle, signs in at the vendor's service and stores the
// tokens. Blocks for as long as the user takes (up to config.redirect_wait).
[[nodiscard]] error::Result<AccountSummary> sign_in_with_google(CloudClient& client, GoogleSignInSlot& slot,
                                                                const GoogleOAuthConfig& config,
                                                                support::ProcessRunner& runner);

}  // namespace velmor::cloud
