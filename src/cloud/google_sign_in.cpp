#include "cloud/google_sign_in.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "cloud/loopback_listener.hpp"
#include "support/base64.hpp"
#include "support/hex.hpp"
#include "support/http.hpp"
#include "support/json_reader.hpp"
#include "support/process_runner.hpp"
#include "support/text.hpp"
#include "support/url.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::cloud {
namespace {

using error::ErrorKind;

constexpr std::size_t kVerifierBytes = 64;
constexpr std::size_t kStateBytes = 24;
constexpr std::size_t kNonceBytes = 32;
// A token reply is a few kilobytes; anything far past that is not Google's.
constexpr std::size_t kTokenReplyCap = 1 << 20;

constexpr std::string_view kNotConfigured = "Sign in with Google (no Google OAuth client configured in this build)";
constexpr std::string_view kNoMatch = "sign-in response did not match this request";
constexpr std::string_view kInvalidResponse = "invalid sign-in response";
constexpr std::string_view kUnexpectedGoogleResponse = "unexpected Google response";

// The browser is opened as on macOS, by the desktop's URL opener:
//   macOS home                      | Linux home
//   "/usr/bin/open" URL             | "/usr/bin/xdg-open" URL, with the desktop session's variables and BROWSER
constexpr std::string_view kUrlOpener = "/usr/bin/xdg-open";
// xdg-open returns once the browser has the URL, but without a desktop it
// runs $BROWSER itself and stays until that browser exits: the wait for the
// redirect must not hang on it.
constexpr std::chrono::milliseconds kUrlOpenerWait{15'000};

error::AppError auth_error(std::string_view message) {
    return error::make_error(ErrorKind::CloudAuth, std::string(message));
}

std::array<unsigned char, 32> sha256(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// application/x-www-form-urlencoded serialization of one name or value (the
// URL Standard's): ASCII letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX".
void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' || c == '_';
        if (plain) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
}

using FormFields = std::vector<std::pair<std::string_view, std::string_view>>;

std::string form_encode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        append_form_encoded(out, name);
        out.push_back('=');
        append_form_encoded(out, value);
    }
    return out;
}

// The URL Standard's form-urlencoded parser for one name or value: "+" is a
// space, then percent escapes are decoded; the bytes are read as UTF-8 with
// U+FFFD for what is not.
std::string form_decode(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return error::display_text(support::percent_decode(spaced));
}

// name → value; a name given twice keeps its last value.
std::map<std::string, std::string> parse_form(std::string_view query) {
    std::map<std::string, std::string> fields;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(end == query.size() ? end : end + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        fields[form_decode(name)] = form_decode(value);
    }
    return fields;
}

// The second word of the first line, words split at runs of Unicode white
// space. `text` is valid UTF-8.
std::optional<std::string_view> request_target(std::string_view text) {
    std::string_view line = text.substr(0, std::min(text.find('\n'), text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t at = 0;
    // Moves `at` past the run of white space (or of other characters).
    const auto skip_run = [&](bool white) {
        while (at < line.size()) {
            const auto [c, length] = support::decode_utf8_at(line, at);
            if (support::is_unicode_white_space(c) != white) return;
            at += length;
        }
    };
    std::vector<std::string_view> words;
    while (at < line.size() && words.size() < 2) {
        skip_run(true);
        const std::size_t start = at;
        skip_run(false);
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    if (words.size() < 2) return std::nullopt;
    return words[1];
}

// The query of "http://127.0.0.1" + target as the URL Standard reads it,
// for a target that parses: nullopt when it has none. The authority ends at
// the first "/", "?", "#" or backslash, so the query starts at the first "?" that
// no "#" comes before, and ends at the next "#". The percent-encoding the
// parser would add to a query is undone by the form decoding, so the text is
// taken as it stands.
std::optional<std::string_view> url_query(std::string_view target) {
    // The parser strips trailing C0 controls and spaces first.
    while (!target.empty() && static_cast<unsigned char>(target.back()) <= 0x20) target.remove_suffix(1);
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos || target.find('#') < question) return std::nullopt;
    const std::string_view query = target.substr(question + 1);
    return query.substr(0, std::min(query.find('#'), query.size()));
}

bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

GoogleOAuthConfig google_oauth_config() {
    return GoogleOAuthConfig{
        .client_id = VELMOR_GOOGLE_CLIENT_ID,
        .client_secret = VELMOR_GOOGLE_CLIENT_SECRET,
        .authorization_url = VELMOR_GOOGLE_AUTH_URL,
        .token_url = VELMOR_GOOGLE_TOKEN_URL,
        .ca_bundle_path = std::nullopt,
    };
}

bool google_sign_in_available(const GoogleOAuthConfig& config) { return !config.client_id.empty(); }

GoogleAuthRequest::~GoogleAuthRequest() {
    vault::wipe_string(code_verifier);
    vault::wipe_string(state);
    vault::wipe_string(nonce);
}

GoogleIdentity::~GoogleIdentity() {
    vault::wipe_string(id_token);
    vault::wipe_string(nonce);
}

error::Result<std::string> random_url_token(std::size_t byte_count) {
    std::vector<std::uint8_t> bytes(byte_count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return error::fail(error::make_error(ErrorKind::Internal));
    }
    std::string token = support::encode_base64url(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

std::string pkce_code_challenge(std::string_view code_verifier) {
    const auto digest = sha256(code_verifier);
    return support::encode_base64url(digest);
}

std::string nonce_digest_hex(std::string_view nonce) { return support::lower_hex(sha256(nonce)); }

std::string loopback_redirect_uri(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

error::Result<GoogleAuthRequest> build_google_authorization_url(std::string_view authorization_url,
                                                                std::string_view client_id,
                                                                std::string_view redirect_uri) {
    GoogleAuthRequest request;
    for (auto [target, bytes] : {std::pair{&request.code_verifier, kVerifierBytes}, std::pair{&request.state, kStateBytes},
                                 std::pair{&request.nonce, kNonceBytes}}) {
        auto token = random_url_token(bytes);
        if (!token) return error::fail(std::move(token.error()));
        *target = std::move(*token);
    }
    const std::string challenge = pkce_code_challenge(request.code_verifier);
    const std::string hashed_nonce = nonce_digest_hex(request.nonce);
    request.url = fmt::format("{}?{}", authorization_url,
                              form_encode({{"client_id", client_id},
                                           {"redirect_uri", redirect_uri},
                                           {"response_type", "code"},
                                           {"scope", "openid email profile"},
                                           {"code_challenge", challenge},
                                           {"code_challenge_method", "S256"},
                                           {"state", request.state},
                                           {"nonce", hashed_nonce},
                                           {"prompt", "select_account"}}));
    return request;
}

error::Result<std::string> parse_oauth_redirect(std::string_view request_text, std::string_view expected_state) {
    const auto target = request_target(request_text);
    if (!target || !support::parse_absolute_url("http://127.0.0.1" + std::string(*target))) {
        return error::fail(auth_error(kInvalidResponse));
    }
    const auto query = url_query(*target);
    if (!query || query->empty()) return error::fail(auth_error(kNoMatch));
    const auto fields = parse_form(*query);
    // The user's refusal comes back without a state of ours to check.
    if (const auto refusal = fields.find("error"); refusal != fields.end()) {
        return error::fail(auth_error(refusal->second == "access_denied" ? "Google sign-in was cancelled."
                                                                         : "Google sign-in failed."));
    }
    const auto state = fields.find("state");
    if (state == fields.end() || !same_secret(state->second, expected_state)) return error::fail(auth_error(kNoMatch));
    const auto code = fields.find("code");
    if (code == fields.end()) return error::fail(auth_error("sign-in response had no code"));
    return code->second;
}

std::string sign_in_reply_page(bool code_received) {
    const std::string_view message = code_received
                                         ? "You're signed in. You can close this tab and return to velmor one."
                                         : "Sign-in didn't complete. Return to velmor one and try again.";
    const std::string body = fmt::format(
        "<!doctype html><meta charset=utf-8><title>velmor one</title><body "
        "style=\"font-family:system-ui,Cantarell,Ubuntu,'DejaVu Sans',sans-serif;padding:48px;text-align:center\">"
        "<h2>{}</h2></body>",
        message);
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

error::Result<std::string> exchange_google_code(const GoogleOAuthConfig& config, std::string_view code,
                                                std::string_view redirect_uri, std::string_view code_verifier) {
    using namespace std::chrono_literals;
    // A client of its own: Google is not the vendor's service, so none of the
    // cloud client's settings (its User-Agent among them) apply.
    const auto transport = support::HttpClient::create(support::HttpSettings{
        .total_timeout = 20s, .connect_timeout = 8s, .user_agent = "", .ca_bundle_path = config.ca_bundle_path});
    if (!transport) return error::fail(error::make_error(ErrorKind::Internal));
    std::optional<std::string> form = form_encode({{"code", code},
                                                   {"client_id", config.client_id},
                                                   {"client_secret", config.client_secret},
                                                   {"redirect_uri", redirect_uri},
                                                   {"grant_type", "authorization_code"},
                                                   {"code_verifier", code_verifier}});
    auto reply = transport->request(support::HttpMethod::Post, config.token_url,
                                    {{"Content-Type", "application/x-www-form-urlencoded"}}, form,
                                    {.max_body_bytes = kTokenReplyCap, .total_timeout = std::nullopt});
    vault::wipe_string(*form);
    if (!reply) {
        // Once a status has arrived the network did its part: what came is no reply of Google's.
        const auto kind = reply.error().kind;
        if (kind == support::HttpFailureKind::BodyInterrupted || kind == support::HttpFailureKind::BodyTooLarge) {
            return error::fail(auth_error(kUnexpectedGoogleResponse));
        }
        return error::fail(error::make_error(ErrorKind::NetworkUnavailable));
    }
    if (reply->status < 200 || reply->status > 299) return error::fail(auth_error("Google rejected the sign-in."));
    // Read like every reply from outside: no nesting deeper than the reader's limit.
    const auto read = support::parse_strict(reply->body);
    vault::wipe_string(reply->body);
    if (!read) return error::fail(auth_error(kUnexpectedGoogleResponse));
    const nlohmann::json& parsed = *read;
    const auto id_token = parsed.is_object() ? parsed.find("id_token") : parsed.end();
    if (id_token == parsed.end() || !id_token->is_string()) {
        return error::fail(auth_error("Google did not return an ID token"));
    }
    return id_token->get<std::string>();
}

error::Result<GoogleSignInSlot::Attempt> GoogleSignInSlot::begin() {
    auto cancel = std::make_shared<support::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!*cancel) return error::fail(error::make_error(ErrorKind::Internal));
    const std::lock_guard lock(mutex_);
    if (current_) signal(*current_);
    current_ = Attempt{next_id_++, std::move(cancel)};
    return *current_;
}

void GoogleSignInSlot::cancel() {
    std::optional<Attempt> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(current_);
    }
    if (taken) signal(*taken);
}

void GoogleSignInSlot::release(std::uint64_t attempt_id) {
    const std::lock_guard lock(mutex_);
    if (current_ && current_->id == attempt_id) current_.reset();
}

bool GoogleSignInSlot::occupied() const {
    const std::lock_guard lock(mutex_);
    return current_.has_value();
}

void GoogleSignInSlot::signal(const Attempt& attempt) {
    // Adds 1 to the eventfd's counter: readable from now on, whether the
    // attempt waits already or only later. A full counter is readable too.
    const std::uint64_t one = 1;
    static_cast<void>(::write(attempt.cancel->get(), &one, sizeof one));
}

namespace {

error::Result<void> open_in_browser(support::ProcessRunner& runner, const std::string& url) {
    support::ProcessRequest request;
    request.argv = {std::string(kUrlOpener), url};
    request.environment = support::desktop_session_environment();
    static constexpr std::array<std::string_view, 1> kBrowser{"BROWSER"};
    for (std::string& variable : support::pass_environment(kBrowser)) request.environment.push_back(std::move(variable));
    request.timeout = kUrlOpenerWait;
    request.output_cap = 4096;
    // Neither its exit status nor a time-out says whether the browser got the
    // URL; the wait for the redirect (or the user's Cancel) decides.
    const auto outcome = runner.run(request);
    if (!outcome) return error::fail(error::make_error(ErrorKind::Internal));
    return {};
}

// The browser's visit to the listener: the code, and the page the browser shows either way.
error::Result<std::string> receive_code(LoopbackListener& listener, const GoogleSignInSlot::Attempt& attempt,
                                        const GoogleOAuthConfig& config, std::string_view expected_state,
                                        support::UniqueFd& connection) {
    auto accepted = listener.accept_one(attempt.cancel->get(), config.redirect_wait);
    if (!accepted) return error::fail(std::move(accepted.error()));
    connection = std::move(*accepted);
    auto request = read_request_once(connection.get(), config.request_read);
    if (!request) return error::fail(std::move(request.error()));
    auto code = parse_oauth_redirect(error::display_text(*request), expected_state);
    vault::wipe_string(*request);
    send_ignoring_errors(connection.get(), sign_in_reply_page(code.has_value()));
    return code;
}

// Up to the ID token: listener, browser, redirect, exchange.
error::Result<GoogleIdentity> run_google_part(const GoogleSignInSlot::Attempt& attempt, const GoogleOAuthConfig& config,
                                              support::ProcessRunner& runner) {
    auto listener = LoopbackListener::bind();
    if (!listener) return error::fail(std::move(listener.error()));
    const std::string redirect_uri = loopback_redirect_uri(listener->port());
    auto request = build_google_authorization_url(config.authorization_url, config.client_id, redirect_uri);
    if (!request) return error::fail(std::move(request.error()));
    if (auto opened = open_in_browser(runner, request->url); !opened) return error::fail(std::move(opened.error()));
    // Kept open until the attempt's Google part is over, then closed.
    support::UniqueFd connection;
    auto code = receive_code(*listener, attempt, config, request->state, connection);
    if (!code) return error::fail(std::move(code.error()));
    auto id_token = exchange_google_code(config, *code, redirect_uri, request->code_verifier);
    vault::wipe_string(*code);
    if (!id_token) return error::fail(std::move(id_token.error()));
    return GoogleIdentity(std::move(*id_token), request->nonce);
}

error::Result<AccountSummary> sign_in_at_service(CloudClient& client, const GoogleIdentity& identity) {
    // Keys in ascending order.
    const nlohmann::ordered_json body{{"device", build_device_info()},
                                      {"idToken", identity.id_token},
                                      {"nonce", identity.nonce},
                                      {"provider", "google"}};
    auto tokens = post_for_tokens(client, "/v1/auth/oauth", body);
    if (!tokens) return error::fail(std::move(tokens.error()));
    return store_cloud_tokens(client, *tokens);
}

}  // namespace

error::Result<AccountSummary> sign_in_with_google(CloudClient& client, GoogleSignInSlot& slot,
                                                  const GoogleOAuthConfig& config, support::ProcessRunner& runner) {
    // Nothing is bound, opened or registered in a build without a client.
    if (!google_sign_in_available(config)) {
        return error::fail(error::make_error(ErrorKind::NotYetAvailable, std::string(kNotConfigured)));
    }
    auto attempt = slot.begin();
    if (!attempt) return error::fail(std::move(attempt.error()));
    auto identity = run_google_part(*attempt, config, runner);
    // The handle goes before the service is asked, whatever the Google part
    // gave, and only while it is still this attempt's.
    slot.release(attempt->id);
    if (!identity) return error::fail(std::move(identity.error()));
    return sign_in_at_service(client, *identity);
}

}  // namespace velmor::cloud
