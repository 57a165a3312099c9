/*
 * Sends JSON requests to the cloud service and turns failed transports, error statuses and
 * unreadable bodies into the app's errors. The refresh token lives in the token store, while the
 * access token and the account are cached in CloudClient, each behind its own mutex. An authorised
 * request uses the cached access token or refreshes it first, and a 401 leads to one refresh and
 * one retry. Refreshes go through single_flight_refresh, so threads that need one at the same time
 * share a single round trip. New tokens reach the store before the caches, so a failed write
 * leaves the caches as they were.
 */
#include "cloud/client.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "error/error.hpp"
#include "support/http.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

namespace velmor::cloud {
namespace {

using error::ErrorKind;
using std::chrono::steady_clock;

constexpr std::string_view kSignIn = "Sign in to velmor one.";
constexpr std::string_view kSessionEnded = "Your session ended. Sign in again.";
constexpr std::string_view kUnexpectedResponse = "unexpected response";
// The service's lifetime is trusted only up to a year; longer ones are clamped
// so that the expiry instant stays representable.
constexpr std::chrono::seconds kLongestTokenLifetime = std::chrono::hours(24 * 365);
// The access token is retired this long before the service says it expires.
constexpr std::uint64_t kExpiryMarginSeconds = 30;

error::AppError cloud_error(ErrorKind kind, std::string_view message) {
    return error::make_error(kind, std::string(message));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A failed connection or a timeout is reported as a missing network. A body that broke off or grew
// too large means the service was reached, so it counts as the service being unavailable.
error::AppError transport_error(const support::HttpFailure& failure) {
    switch (failure.kind) {
        case support::HttpFailureKind::ConnectFailed:
        case support::HttpFailureKind::TimedOut: return error::make_error(ErrorKind::NetworkUnavailable);
        case support::HttpFailureKind::BodyInterrupted:
        case support::HttpFailureKind::BodyTooLarge:
            return cloud_error(ErrorKind::CloudUnavailable, "the response was interrupted");
        case support::HttpFailureKind::Other: break;
    }
    return cloud_error(ErrorKind::CloudUnavailable, "network error");
}

// Keeps two cases apart: null is a successful read of no value, while a value of another type,
// such as a number, is a refusal.
support::ReadResult<std::optional<std::string>> read_optional_string(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    auto text = support::read_string(value);
    if (!text) return tl::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

support::ReadResult<AccountSummary> read_account_summary(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 3> kFields{"id", "email", "emailVerified"};
    auto record = support::RecordReader::open(value, "AccountSummary", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    AccountSummary account;
    // The reads in the braces all run, in order, before first_refusal sees their results. After a
    // refusal the account may be half filled, so it is returned only once the check has passed.
    auto read = support::first_refusal({
        support::read_required(*record, "id", account.id, support::read_string),
        support::read_field(*record, "email", account.email, read_optional_string),
        support::read_required(*record, "emailVerified", account.email_verified, support::read_bool),
    });
    if (!read) return tl::unexpected(std::move(read.error()));
    return account;
}

support::ReadResult<TokenResponse> read_token_record(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 4> kFields{"accessToken", "accessTokenExpiresIn", "refreshToken",
                                                             "account"};
    auto record = support::RecordReader::open(value, "TokenResponse", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    TokenResponse tokens;
    // The account is read as part of the same record, so a malformed account refuses the whole
    // reply and its tokens are not used without one.
    auto read = support::first_refusal({
        support::read_required(*record, "accessToken", tokens.access_token, support::read_string),
        support::read_required(*record, "accessTokenExpiresIn", tokens.access_token_expires_in, support::read_u64),
        support::read_required(*record, "refreshToken", tokens.refresh_token, support::read_string),
        support::read_required(*record, "account", tokens.account, read_account_summary),
    });
    if (!read) return tl::unexpected(std::move(read.error()));
    return tokens;
}

struct ErrorDetail {
    std::string code;
    std::string message;
};

// The service's {"error": {"code", "message"}}; nullopt when the body is not that.
std::optional<ErrorDetail> read_error_body(std::string_view body) {
    const auto parsed = support::parse_strict(body);
    if (!parsed) return std::nullopt;
    static constexpr std::array<std::string_view, 1> kBodyFields{"error"};
    static constexpr std::array<std::string_view, 2> kDetailFields{"code", "message"};
    const auto outer = support::RecordReader::open(*parsed, "ErrorBody", kBodyFields);
    if (!outer) return std::nullopt;
    const auto inner_value = outer->required("error");
    if (!inner_value) return std::nullopt;
    const auto inner = support::RecordReader::open(**inner_value, "ErrorDetail", kDetailFields);
    if (!inner) return std::nullopt;
    ErrorDetail detail;
    const auto read = support::first_refusal({
        support::read_required(*inner, "code", detail.code, support::read_string),
        support::read_required(*inner, "message", detail.message, support::read_string),
    });
    // A body that has only one of the two texts counts as no detail at all; map_cloud_error then
    // words the message from the status.
    if (!read) return std::nullopt;
    return detail;
}

// One JSON document of any kind, white space around it allowed.
error::Result<nlohmann::json> read_json_reply(const error::Result<CloudResponse>& reply) {
    if (!reply) return error::fail(reply.error());
    // The status is judged before the body is parsed, because an error reply carries a different
    // shape. A success status with a body that is not JSON still ends as CloudUnavailable.
    if (!is_success(reply->status)) return error::fail(map_cloud_error(reply->status, reply->body));
    auto parsed = support::parse_strict(reply->body);
    if (!parsed) return error::fail(cloud_error(ErrorKind::CloudUnavailable, kUnexpectedResponse));
    return std::move(*parsed);
}

// A refresh answered 401 ends the session, but only the session it was sent
// for: a token stored meanwhile (a login, or another process's rotation) and
// the caches that go with it stay.
void end_session_if_unchanged(CloudClient& client, const std::string& sent_token) {
    // The store is read again here, after the round trip. An empty store differs from the sent
    // token too, so a session that was already removed also returns here.
    if (client.token_store().get() != sent_token) return;
    (void)client.token_store().remove();
    client.set_cached_token(std::nullopt);
    client.set_cached_account(std::nullopt);
}

// One refresh round trip, meant to run inside single_flight_refresh. It uses send_cloud_request
// without a bearer token; the authorised path would call for a refresh again and wait for itself.
error::Result<std::string> refresh_once(CloudClient& client) {
    const std::optional<std::string> stored = client.token_store().get();
    if (!stored) return error::fail(cloud_error(ErrorKind::CloudAuth, kSignIn));
    const auto reply = send_cloud_request(client, support::HttpMethod::Post, "/v1/auth/refresh",
                                          nlohmann::ordered_json{{"refreshToken", *stored}}, std::nullopt);
    if (!reply) return error::fail(reply.error());
    // Only a 401 ends the session. After any other failure, such as a lost network or a 503, the
    // refresh token stays stored and a later call can try again.
    if (reply->status == 401) {
        end_session_if_unchanged(client, *stored);
        return error::fail(cloud_error(ErrorKind::CloudAuth, kSessionEnded));
    }
    if (!is_success(reply->status)) return error::fail(map_cloud_error(reply->status, reply->body));
    const auto tokens = read_token_response(reply->body);
    if (!tokens) return error::fail(cloud_error(ErrorKind::CloudUnavailable, kUnexpectedResponse));
    // The access token is handed out only after the new refresh token was stored. If the service
    // has replaced the old one, carrying on without the new one would lose the session at the next
    // refresh.
    if (auto stored_tokens = store_cloud_tokens(client, *tokens); !stored_tokens) {
        return error::fail(std::move(stored_tokens.error()));
    }
    return tokens->access_token;
}

// KEY=VALUE lines in the shell's quoting (machine-info(5)); the value of `key`
// with one level of quotes and backslash escapes removed.
std::optional<std::string> machine_info_value(const std::string& text, std::string_view key) {
    // For the key PRETTY_HOSTNAME, the line PRETTY_HOSTNAME="Desk \"2\"" first loses its outer
    // quotes, leaving Desk \"2\", and then its backslashes, giving Desk "2".
    std::istringstream lines(text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(lines, line)) {
        const std::string_view view = support::trim_unicode_whitespace(line);
        // The size test must come before the index. Requiring "=" right after the key rejects
        // longer keys that merely begin with it, and also a key followed by a space.
        if (!view.starts_with(key) || view.size() <= key.size() || view[key.size()] != '=') continue;
        std::string_view raw = view.substr(key.size() + 1);
        // At least two characters are needed, or a lone quote would be both the opening and the
        // closing one and the size minus 2 below would wrap around. Quotes that do not match stay
        // part of the value.
        const char quote = raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()
                               ? raw.front()
                               : '\0';
        if (quote != '\0') raw = raw.substr(1, raw.size() - 2);
        // Inside single quotes a backslash is an ordinary character.
        const bool escapes = quote != '\'';
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (escapes && raw[i] == '\\' && i + 1 < raw.size()) ++i;
            value.push_back(raw[i]);
        }
        found = std::move(value);  // the last assignment wins, as in the shell
    }
    return found;
}

// Trimmed, valid UTF-8 and not blank; else nullopt.
std::optional<std::string> usable_name(const std::optional<std::string>& name) {
    // Text that display_text would change is refused rather than repaired, so the caller falls
    // back to its next source for a name.
    if (!name || error::display_text(*name) != *name) return std::nullopt;
    const std::string_view trimmed = support::trim_unicode_whitespace(*name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Reads at most 64 KiB; the rest of a longer file is ignored. An empty file gives an empty string,
// and only a file that cannot be opened gives nullopt.
std::optional<std::string> read_small_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(64 * 1024, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail bit, which is expected here; gcount
    // still tells how many bytes arrived, and the zero padding after them is cut off.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

std::optional<std::string> host_name() {
    std::array<char, 256> buffer{};
    // The last byte is withheld from gethostname and stays zero, so the buffer is terminated even
    // when a long name is cut off without a terminator.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    return std::string(buffer.data());
}

// Any status that comes back, 401 or 500 included, is a success here; only a failed transport is
// an error. Callers have to look at the status themselves.
error::Result<CloudResponse> send_json_text(const CloudClient& client, support::HttpMethod method, std::string_view path,
                                            const std::optional<std::string>& body_text,
                                            const std::optional<std::string>& bearer_token) {
    std::vector<support::HttpHeader> headers;
    if (body_text) headers.push_back({"Content-Type", "application/json"});
    // The transport never logs header values, and has no verbose mode.
    if (bearer_token) headers.push_back({"Authorization", "Bearer " + *bearer_token});
    const std::string url = client.base_url() + std::string(path);
    auto reply = client.transport().request(method, url, headers, body_text);
    if (!reply) return error::fail(transport_error(reply.error()));
    return CloudResponse{static_cast<std::uint16_t>(reply->status), std::move(reply->body)};
}

std::optional<std::string> json_text(const std::optional<nlohmann::ordered_json>& body) {
    if (!body) return std::nullopt;
    // Compact output. With the replace handler, invalid UTF-8 in a string becomes the replacement
    // character, where the default handler would throw.
    return body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Trailing slashes are removed because the request paths begin with one: a base ending in "/" and
// the path "/v1/account" would otherwise join with a double slash.
CloudClient::CloudClient(std::string base_url, support::HttpClient transport,
                         std::unique_ptr<RefreshTokenStore> token_store, SteadyNow now)
    : base_url_(support::trim_trailing_slashes(base_url)),
      transport_(std::move(transport)),
      token_store_(std::move(token_store)),
      now_(std::move(now)) {}

// Returns a copy made under the lock, so the caller's value stays valid when another thread
// replaces the cached one.
std::optional<CachedAccessToken> CloudClient::cached_token() const {
    const std::lock_guard lock(cached_token_mutex_);
    return cached_token_;
}

void CloudClient::set_cached_token(std::optional<CachedAccessToken> token) {
    const std::lock_guard lock(cached_token_mutex_);
    cached_token_ = std::move(token);
}

// The comparison and the reset share one lock. A caller whose token was refused thus cannot throw
// away a newer one that another thread has cached in the meantime.
void CloudClient::drop_cached_token_if(std::string_view token) {
    const std::lock_guard lock(cached_token_mutex_);
    if (cached_token_ && cached_token_->token == token) cached_token_.reset();
}

std::optional<AccountSummary> CloudClient::cached_account() const {
    const std::lock_guard lock(cached_account_mutex_);
    return cached_account_;
}

void CloudClient::set_cached_account(std::optional<AccountSummary> account) {
    const std::lock_guard lock(cached_account_mutex_);
    cached_account_ = std::move(account);
}

// The expiry instant itself already counts as expired, and the safety margin is not applied again
// because store_cloud_tokens took it off beforehand. single_flight_refresh calls this while
// holding refresh_mutex_, so code that holds the token mutex must not go on to take that one.
std::optional<std::string> CloudClient::usable_token() const {
    const auto now = now_();
    const std::lock_guard lock(cached_token_mutex_);
    if (cached_token_ && now < cached_token_->expires_at) return cached_token_->token;
    return std::nullopt;
}

// The first caller runs the refresh while later ones wait and return its outcome, failures
// included. The refresh must not call this method on the same client, since it would wait for its
// own end, and it has to report failure through its Result so that the lines after it run.
error::Result<std::string> CloudClient::single_flight_refresh(
    const std::function<error::Result<std::string>()>& refresh) {
    std::unique_lock lock(refresh_mutex_);
    if (refreshing_) {
        // Waiters watch the generation and not the flag, because another refresh may begin before
        // a waiter wakes. One that saw 4 goes on once the number is 5, even if refreshing_ is true
        // again by then.
        const std::uint64_t awaited = refresh_generation_;
        refresh_done_.wait(lock, [&] { return refresh_generation_ != awaited; });
        return *last_refresh_;
    }
    // A refresh that finished between the caller's look at the cache and now
    // has left a usable token: no second round trip (and no second rotation).
    if (auto token = usable_token()) return std::move(*token);
    refreshing_ = true;
    // The lock is released during the network call so that other callers can get in, see
    // refreshing_ and wait.
    lock.unlock();
    error::Result<std::string> result = refresh();
    lock.lock();
    // The result is stored under the same lock that raises the generation, so a waiter that sees
    // the new number also finds last_refresh_ filled.
    last_refresh_ = result;
    refreshing_ = false;
    ++refresh_generation_;
    refresh_done_.notify_all();
    return result;
}

support::HttpSettings cloud_http_settings(std::optional<std::string> ca_bundle_path) {
    return support::HttpSettings{
        .total_timeout = std::chrono::seconds(60),
        .connect_timeout = std::chrono::seconds(8),
        .user_agent = std::string(support::kUserAgent),
        .ca_bundle_path = std::move(ca_bundle_path),
    };
}

std::shared_ptr<CloudClient> new_cloud_client(std::unique_ptr<RefreshTokenStore> token_store) {
    return std::make_shared<CloudClient>(support::service_base_url(),
                                         support::create_client_or_exit(cloud_http_settings()),
                                         std::move(token_store));
}

// Differs from new_cloud_client in that a transport that cannot be created comes back as an error,
// and in that the base URL, the CA bundle and the clock come from the caller.
error::Result<std::shared_ptr<CloudClient>> make_cloud_client(const support::HttpEndpoint& endpoint,
                                                              std::unique_ptr<RefreshTokenStore> token_store,
                                                              SteadyNow now) {
    auto transport = support::HttpClient::create(cloud_http_settings(endpoint.ca_bundle_path));
    if (!transport) return error::fail(std::move(transport.error()));
    return std::make_shared<CloudClient>(endpoint.base_url, std::move(*transport), std::move(token_store),
                                         std::move(now));
}

// A missing email is written as null and not left out, so the object has the same three keys in
// each case.
nlohmann::ordered_json account_summary_json(const AccountSummary& account) {
    return nlohmann::ordered_json{
        {"id", account.id},
        {"email", account.email ? nlohmann::ordered_json(*account.email) : nlohmann::ordered_json(nullptr)},
        {"emailVerified", account.email_verified},
    };
}

// A body that is not JSON and one of the wrong shape both give nullopt; the callers here report
// either as an unexpected response.
std::optional<TokenResponse> read_token_response(std::string_view body) {
    const auto parsed = support::parse_strict(body);
    if (!parsed) return std::nullopt;
    auto tokens = read_token_record(*parsed);
    if (!tokens) return std::nullopt;
    return std::move(*tokens);
}

error::Result<CloudResponse> send_cloud_request(const CloudClient& client, support::HttpMethod method,
                                                std::string_view path,
                                                const std::optional<nlohmann::ordered_json>& body,
                                                const std::optional<std::string>& bearer_token) {
    return send_json_text(client, method, path, json_text(body), bearer_token);
}

// The body is turned into text once, so the retry after a 401 sends exactly the same bytes as the
// first attempt.
error::Result<CloudResponse> send_authorized_request(CloudClient& client, support::HttpMethod method,
                                                     std::string_view path,
                                                     const std::optional<nlohmann::ordered_json>& body) {
    return send_authorized_json_text(client, method, path, json_text(body));
}

error::Result<CloudResponse> send_authorized_json_text(CloudClient& client, support::HttpMethod method,
                                                       std::string_view path,
                                                       const std::optional<std::string>& body_text) {
    // In the longest case four requests go out: a refresh because no usable token is cached, the
    // request, a second refresh after a 401, and the request again.
    std::optional<std::string> token = client.usable_token();
    if (!token) {
        auto refreshed = refresh_access_token(client);
        if (!refreshed) return error::fail(std::move(refreshed.error()));
        token = std::move(*refreshed);
    }
    auto reply = send_json_text(client, method, path, body_text, token);
    // Everything but a 401 is final, a failed transport included, so only a request that the
    // service refused for its token is sent twice.
    if (!reply || reply->status != 401) return reply;
    // Needed before the refresh: single_flight_refresh returns a cached token that has not
    // expired, and would hand back the very one that was just refused.
    client.drop_cached_token_if(*token);
    auto refreshed = refresh_access_token(client);
    if (!refreshed) return error::fail(std::move(refreshed.error()));
    // There is no second retry. Another 401 goes back to the caller as an ordinary reply, and
    // read_json_reply then turns it into CloudAuth.
    return send_json_text(client, method, path, body_text, *refreshed);
}

error::Result<std::string> refresh_access_token(CloudClient& client) {
    return client.single_flight_refresh([&client] { return refresh_once(client); });
}

// Starts or renews the session from a token reply. The store is written first, so when that fails
// neither the cached token nor the cached account has changed.
error::Result<AccountSummary> store_cloud_tokens(CloudClient& client, const TokenResponse& tokens) {
    if (auto stored = client.token_store().set(tokens.refresh_token); !stored) {
        return error::fail(std::move(stored.error()));
    }
    // A lifetime of 900 seconds is used for 870. One of 30 or less becomes 0, since the unsigned
    // subtraction would wrap; the token then counts as expired at once, though refresh_once still
    // returns it for the request at hand.
    const std::uint64_t usable_seconds =
        tokens.access_token_expires_in > kExpiryMarginSeconds ? tokens.access_token_expires_in - kExpiryMarginSeconds
                                                              : 0;
    // Two years, 63,072,000 seconds, are cut to 31,536,000, which also keeps the signed conversion
    // below in range.
    const auto capped = std::min<std::uint64_t>(usable_seconds, kLongestTokenLifetime.count());
    client.set_cached_token(
        CachedAccessToken{tokens.access_token, client.now() + std::chrono::seconds(static_cast<std::int64_t>(capped))});
    client.set_cached_account(tokens.account);
    return tokens.account;
}

// Takes the service's own message when the error body can be read, otherwise a text with the
// status number. The 404 and unverified-email cases pass no message on, so the service's wording
// is dropped there. Statuses not listed, such as 400 or 500, become CloudUnavailable.
error::AppError map_cloud_error(std::uint16_t status, std::string_view body) {
    const std::optional<ErrorDetail> detail = read_error_body(body);
    std::string message = detail ? detail->message : fmt::format("Velmor Cloud returned {}", status);
    switch (status) {
        case 401: return error::make_error(ErrorKind::CloudAuth, std::move(message));
        case 403:
            // The code in the body tells an unverified email from other refusals with status 403;
            // if the body cannot be read, the reply counts as a plain rejection.
            if (detail && detail->code == "email_not_verified") return error::make_error(ErrorKind::CloudEmailNotVerified);
            return error::make_error(ErrorKind::CloudRejected, std::move(message));
        case 404: return error::make_error(ErrorKind::NotFound);
        case 409: return error::make_error(ErrorKind::CloudConflict, std::move(message));
        case 422: return error::make_error(ErrorKind::CloudRejected, std::move(message));
        case 429: return error::make_error(ErrorKind::CloudRateLimited, std::move(message));
        default: return error::make_error(ErrorKind::CloudUnavailable, std::move(message));
    }
}

error::Result<nlohmann::json> send_authorized_json(CloudClient& client, support::HttpMethod method,
                                                   std::string_view path,
                                                   const std::optional<nlohmann::ordered_json>& body) {
    return read_json_reply(send_authorized_request(client, method, path, body));
}

error::Result<nlohmann::json> post_public_json(const CloudClient& client, std::string_view path,
                                               const nlohmann::ordered_json& body) {
    return read_json_reply(send_cloud_request(client, support::HttpMethod::Post, path, body, std::nullopt));
}

// Only fetches and checks the tokens, leaving the client unchanged. The caller has to pass them to
// store_cloud_tokens for a session to begin.
error::Result<TokenResponse> post_for_tokens(const CloudClient& client, std::string_view path,
                                             const nlohmann::ordered_json& body) {
    const auto reply = send_cloud_request(client, support::HttpMethod::Post, path, body, std::nullopt);
    if (!reply) return error::fail(reply.error());
    if (!is_success(reply->status)) return error::fail(map_cloud_error(reply->status, reply->body));
    auto tokens = read_token_response(reply->body);
    if (!tokens) return error::fail(cloud_error(ErrorKind::CloudUnavailable, kUnexpectedResponse));
    return std::move(*tokens);
}

error::Result<nlohmann::json> fetch_cloud_account(CloudClient& client) {
    auto reply = send_authorized_json(client, support::HttpMethod::Get, "/v1/account", std::nullopt);
    if (!reply) return reply;
    const auto id = reply->is_object() ? reply->find("id") : reply->end();
    // The cache is refreshed only when the reply has an id that is a string. Otherwise the old
    // entry stays, and the reply is still returned as a success.
    if (reply->is_object() && id != reply->end() && id->is_string()) {
        const auto email = reply->find("email");
        const auto verified = reply->find("emailVerified");
        // More lenient than read_account_summary: an email of the wrong type is taken as none, and
        // a missing or non-boolean emailVerified as false.
        client.set_cached_account(AccountSummary{
            .id = id->get<std::string>(),
            .email = email != reply->end() && email->is_string() ? std::optional(email->get<std::string>())
                                                                 : std::nullopt,
            .email_verified = verified != reply->end() && verified->is_boolean() && verified->get<bool>(),
        });
    }
    return reply;
}

// The caches are emptied before the store is touched, so they are gone even if removing the
// refresh token fails. The result speaks only for that removal.
error::Result<void> forget_cloud_session(CloudClient& client) {
    client.set_cached_token(std::nullopt);
    client.set_cached_account(std::nullopt);
    return client.token_store().remove();
}

// Takes the pretty name first, then the host name, then "computer". With a blank PRETTY_HOSTNAME
// and the host name "desk", the device is called "desk".
nlohmann::ordered_json build_device_info_from(const std::optional<std::string>& machine_info,
                                              const std::optional<std::string>& host) {
    std::optional<std::string> name;
    if (machine_info) name = usable_name(machine_info_value(*machine_info, "PRETTY_HOSTNAME"));
    if (!name) name = usable_name(host);
    return nlohmann::ordered_json{
        {"name", name.value_or(std::string("computer"))},
        {"platform", "linux"},
    };
}

// Neither source has to exist: an unreadable file or a failed host name lookup arrives as nullopt
// and only moves the choice on to the next name.
nlohmann::ordered_json build_device_info() {
    return build_device_info_from(read_small_file("/etc/machine-info"), host_name());
}

}  // namespace velmor::cloud
