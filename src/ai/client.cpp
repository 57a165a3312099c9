/*
 * Sends one JSON request to the AI gateway and ends with either a parsed reply or an AppError
 * worded for the user. send_gateway_request drives the attempts: decide_status turns each reply
 * status into a step (parse, stop, retry or wait), and the loop carries the last error and the
 * fallback flag into the next attempt. The body text, URL and installation id are fixed before the
 * first attempt, so they cannot change between tries. Pauses go through the client's sleep
 * function, which lets a caller replace real waiting.
 */
#include "ai/client.hpp"

#include <cctype>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/secret_store.hpp"
#include "support/http.hpp"
#include "support/uuid.hpp"

namespace velmor::ai {
namespace {

// Counts the first try, so at most two retries follow it.
constexpr int kAttempts = 3;
// Inclusive: a Retry-After of 10 is waited out, while 11 ends the call with the usage-limit error.
constexpr std::uint64_t kLongestRetryAfterSeconds = 10;
constexpr std::uint64_t kAssumedRetryAfterSeconds = 2;

constexpr std::string_view kDeclined = "Velmor AI declined requests from this installation \u2014 try again later";
constexpr std::string_view kUpdate = "update velmor one to keep using Velmor AI";
constexpr std::string_view kUsageLimit = "you've reached the Velmor AI usage limit \u2014 try again shortly";
constexpr std::string_view kProviderDown = "the AI provider is temporarily unavailable";
constexpr std::string_view kServiceError = "the service had an error";

error::AppError unavailable(std::string_view message) {
    return error::make_error(error::ErrorKind::AIUnavailable, std::string(message));
}

// Empty text passes, so the caller must check the length first, as is_uuid_text does with 32.
bool is_hex(std::string_view text) {
    for (const char c : text) {
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

// Hyphens at 8, 13, 18 and 23 give groups of 8-4-4-4-12 digits. The version and variant digits are
// not checked, so a UUID of another version passes too.
bool is_hyphenated_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison refuses both a missing hyphen and a hyphen in a digit's place.
        if (hyphen_place != (text[i] == '-')) return false;
        if (!hyphen_place && std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    return true;
}

// Before attempt n (from 0): none, then 400 × 2^n ms.
std::chrono::milliseconds backoff_before(int attempt) {
    // Attempt 1 waits 400 << 1 = 800 ms and attempt 2 waits 1600 ms. Zero needs its own case
    // because the shift would give 400.
    return attempt == 0 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(400 << attempt);
}

// What a reply status means for the call.
struct StatusOutcome {
    // RateLimited is separate from Retry because its wait depends on a reply header, which
    // decide_status does not see.
    enum class Step { Success, Final, Retry, RateLimited } step;
    error::AppError error;
    bool sets_fallback = false;
};

// The order matters: 502 and 503 must be tested before the general 5xx range, or they would lose
// their own message and the fallback flag. Whatever is left, such as 302 or 404, is final and
// shows its number to the user.
StatusOutcome decide_status(int status) {
    using Step = StatusOutcome::Step;
    if (status >= 200 && status <= 299) return {Step::Success, {}};
    if (status == 401 || status == 403) return {Step::Final, unavailable(kDeclined)};
    if (status == 426) return {Step::Final, unavailable(kUpdate)};
    if (status == 429) return {Step::RateLimited, {}};
    if (status == 502 || status == 503) return {Step::Retry, unavailable(kProviderDown), true};
    if (status >= 500 && status <= 599) return {Step::Retry, unavailable(kServiceError)};
    return {Step::Final, unavailable(fmt::format("the request was rejected ({})", status))};
}

// Called again for each attempt, so every try carries a new request id while the installation id
// stays the same.
std::vector<support::HttpHeader> attempt_headers(const std::string& install_id, bool fallback) {
    std::vector<support::HttpHeader> headers{
        {"Content-Type", "application/json"},
        {"X-Velmor-Install-Id", install_id},
        {"X-Velmor-Client", std::string(support::kUserAgent)},
        {"X-Velmor-Request-Id", support::new_uuid_v4()},
    };
    if (fallback) headers.push_back({"X-Velmor-Provider-Fallback", "1"});
    return headers;
}

error::Result<void> read_gateway_reply(const std::string& body, const ReplyReader& read_reply,
                                       std::string_view marked_array) {
    auto parsed = support::parse_strict(body, marked_array);
    // The reader runs only on a body that parsed. Parse errors and reader refusals then share one
    // path: the detail goes to the log and the caller gets a plain AIInvalidResponse.
    support::ReadResult<void> read = parsed ? read_reply(*parsed) : tl::unexpected(parsed.error());
    if (!read) {
        logging::warn(kClientTarget, "ai response failed schema validation", {{"error", read.error()}});
        return error::fail(error::make_error(error::ErrorKind::AIInvalidResponse));
    }
    return {};
}

// A 2xx reply: its body read whole and within the cap, then parsed.
error::Result<void> finish_success(const support::HttpResult& reply, const ReplyReader& read_reply,
                                   std::string_view marked_array) {
    // A 2xx status can come with a failed result, because the caller also takes the status from
    // the error. Neither failure below is retried.
    if (reply) return read_gateway_reply(reply->body, read_reply, marked_array);
    if (reply.error().kind == support::HttpFailureKind::BodyTooLarge) {
        return error::fail(error::make_error(error::ErrorKind::AIInvalidResponse));
    }
    return error::fail(unavailable("the response was interrupted"));
}

// A 429: waits the Retry-After time, or gives the usage-limit error when the
// wait is too long or no attempt is left. A reply whose body failed to read
// carries no headers: as if none was sent.
std::optional<error::AppError> wait_out_rate_limit(const AiClient& client, const support::HttpResult& reply,
                                                   int attempt) {
    std::optional<std::uint64_t> seconds;
    if (reply) {
        // A value that parse_retry_after cannot read, such as an HTTP date, leaves seconds empty
        // and counts as a missing header.
        if (const auto header = reply->header("retry-after")) seconds = parse_retry_after(*header);
    }
    const std::uint64_t wait = seconds.value_or(kAssumedRetryAfterSeconds);
    // Tested before sleeping, so the user never waits for a retry that will not happen. A wait
    // that is accepted comes on top of the loop's own back-off: Retry-After 5 on attempt 0 pauses
    // 5 s here and 800 ms before attempt 1.
    if (wait > kLongestRetryAfterSeconds || attempt == kAttempts - 1) return unavailable(kUsageLimit);
    client.sleep(std::chrono::seconds(wait));
    return std::nullopt;
}

}  // namespace

support::HttpSettings ai_http_settings(std::optional<std::string> ca_bundle_path) {
    return support::HttpSettings{
        .total_timeout = std::chrono::seconds(45),
        .connect_timeout = std::chrono::seconds(6),
        .user_agent = "VelmorOne/" VELMOR_VERSION " (macOS)",
        .ca_bundle_path = std::move(ca_bundle_path),
    };
}

AiClient new_ai_client() {
    return AiClient{
        .http = support::create_client_or_exit(ai_http_settings()),
        .base_url = support::service_base_url(),
        .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
    };
}

// Trailing slashes are cut because send_gateway_request joins base_url and path as plain text.
error::Result<AiClient> make_ai_client(const support::HttpEndpoint& endpoint) {
    auto http = support::HttpClient::create(ai_http_settings(endpoint.ca_bundle_path));
    if (!http) return error::fail(std::move(http.error()));
    return AiClient{
        .http = std::move(*http),
        .base_url = support::trim_trailing_slashes(endpoint.base_url),
        .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
    };
}

error::AppError ai_transport_error(support::HttpFailureKind kind) {
    switch (kind) {
        case support::HttpFailureKind::ConnectFailed:
            return error::make_error(error::ErrorKind::NetworkUnavailable);
        case support::HttpFailureKind::TimedOut:
            return unavailable("the request timed out");
        default:
            return unavailable("network error");
    }
}

// The length picks the form: 32 is bare hex, 38 needs both braces, and the URN form is 9 + 36 =
// 45. Anything else must be exactly the 36-character form.
bool is_uuid_text(std::string_view text) {
    if (text.size() == 32) return is_hex(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
    constexpr std::string_view kUrnPrefix = "urn:uuid:";
    if (text.starts_with(kUrnPrefix)) return is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
    return is_hyphenated_uuid(text);
}

std::string load_or_create_install_id(platform::SecretStore& secrets) {
    // A read that fails for any reason is not logged: the id is just replaced.
    if (auto stored = secrets.get(kInstallIdService, kInstallIdAccount); stored && stored->has_value()) {
        // Only ASCII can pass the UUID check, so no separate UTF-8 test is needed.
        if (is_uuid_text(**stored)) return std::move(**stored);
    }
    std::string id = support::new_uuid_v4();
    // A failed save does not stop the request: the new id is returned anyway and serves this call.
    if (auto saved = secrets.set(kInstallIdService, kInstallIdAccount, id); !saved) {
        logging::warn(kClientTarget, "could not persist install id; using an ephemeral id",
                      {{"code", platform::secret_store_failure_code(saved.error())}, {"error", saved.error().message}});
    }
    return id;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
    }
    // One plus sign at most: "+5" gives 5, while "+", "++5" and empty text give nullopt.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so the sum cannot wrap. With seconds at 1844674407370955161,
        // a digit 5 still fits and gives UINT64_MAX, but a digit 6 is refused.
        if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

error::Result<void> send_gateway_request(const AiClient& client, platform::SecretStore& secrets,
                                         std::string_view path, const nlohmann::ordered_json& body,
                                         const ReplyReader& read_reply, std::string_view marked_array) {
    const std::optional<std::string> body_text = body.dump();
    const std::string install_id = load_or_create_install_id(secrets);
    const std::string url = client.base_url + std::string(path);
    const support::HttpRequestLimits limits{.max_body_bytes = kMaxGatewayReplyBytes, .total_timeout = std::nullopt};
    bool fallback = false;
    error::AppError last_error;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) client.sleep(backoff_before(attempt));
        const support::HttpResult reply = client.http.request(
            support::HttpMethod::Post, url, attempt_headers(install_id, fallback), body_text, limits);
        // A body that failed to read or ran past the cap is decided by the status it came with.
        const int status = reply ? reply->status : reply.error().status;
        // Zero stands for no status received. Reading reply.error() here relies on a successful
        // reply never having status 0.
        if (status == 0) {
            last_error = ai_transport_error(reply.error().kind);
            continue;
        }
        const StatusOutcome outcome = decide_status(status);
        switch (outcome.step) {
            case StatusOutcome::Step::Success:
                return finish_success(reply, read_reply, marked_array);
            case StatusOutcome::Step::Final:
                return error::fail(outcome.error);
            case StatusOutcome::Step::Retry:
                // Once set, the flag stays: after a 502 and then a 500, the third attempt still
                // asks for the fallback.
                fallback = fallback || outcome.sets_fallback;
                last_error = outcome.error;
                // Inside the switch, continue applies to the for loop and so starts the next
                // attempt.
                continue;
            case StatusOutcome::Step::RateLimited:
                if (auto refused = wait_out_rate_limit(client, reply, attempt)) return error::fail(std::move(*refused));
                // The user never reads this text: on the last attempt wait_out_rate_limit always
                // refuses, and any later attempt replaces it.
                last_error = unavailable("rate limited");
                continue;
        }
    }
    // Reached only when the last attempt failed in transport or with a 5xx status, and it holds
    // that attempt's error.
    return error::fail(std::move(last_error));
}

}  // namespace velmor::ai
