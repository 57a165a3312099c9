// The HTTPS transport under the AI gateway client and the cloud client: one
// request at a time over libcurl, HTTPS only, redirects never followed, the
// caller's time-outs. Replies come back whatever their status.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "error/error.hpp"

namespace velmor::support {

// How the program names itself to the services it calls: the client name and
// "<client name>/<version>" as the user agent (macOS builds say "macos").
inline constexpr std::string_view kClientName = "velmor-one-linux";
inline constexpr std::string_view kUserAgent = "velmor-one-linux/" VELMOR_VERSION;

struct HttpSettings {
    // Limit on the whole request: connecting, sending and reading the reply.
    std::chrono::milliseconds total_timeout{0};
    // Limit on name resolution, TCP connect and the TLS handshake.
    std::chrono::milliseconds connect_timeout{0};
    std::string user_agent;
    // Extra trust anchors (a PEM file). Only tests set it, to trust the
    // certificate of a local fake service; nullopt means the system's store.
    std::optional<std::string> ca_bundle_path;
};

enum class HttpMethod { Get, Post, Put, Delete };

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

struct HttpResponse {
    int status = 0;
    // In the order received, names as the server wrote them, values trimmed.
    std::vector<HttpHeader> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// Why a request gave no usable reply. Each caller maps these to its own errors.
enum class HttpFailureKind {
    // Name resolution, TCP connect or the TLS handshake failed, or the time ran
    // out before the TLS session was up.
    ConnectFailed,
    // The time ran out on an established session before a status arrived.
    TimedOut,
    // Any failure after the status arrived (a cut connection, a stalled body).
    BodyInterrupted,
    // The body went past the request's cap; reading stopped one byte past it.
    BodyTooLarge,
    // Anything else: a refused URL or header, a connection closed before any
    // status, an internal curl failure.
    Other,
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Other;
    // Whether the request went out on the connection: curl wrote at least part
    // of it to the socket. Data may have left the machine even though no reply
    // came back.
    bool request_sent = false;
    // The reply status when one arrived before the failure, else 0.
    int status = 0;
};

using HttpResult = tl::expected<HttpResponse, HttpFailure>;

// What one request may take, where it differs from the client's settings.
struct HttpRequestLimits {
    // The largest body accepted; nullopt reads any size.
    std::optional<std::size_t> max_body_bytes;
    // Replaces the client's total time-out for this request.
    std::optional<std::chrono::milliseconds> total_timeout;
};

// A service the program talks to: its HTTPS base and, in tests only, the CA
// file that makes a loopback fake trusted. The shipped program takes both
// from the build, never from its environment or command line.
struct HttpEndpoint {
    std::string base_url;  // without trailing "/"
    std::optional<std::string> ca_bundle_path;
};

// A value holding the settings; each request uses its own curl handle, so one
// client may be used from many threads at once.
class HttpClient {
public:
    // Fails when libcurl cannot be initialised or cannot speak HTTPS.
    [[nodiscard]] static error::Result<HttpClient> create(HttpSettings settings);

    [[nodiscard]] const HttpSettings& settings() const noexcept { return settings_; }

    // Sends one request and reads the whole reply. Only https:// URLs are sent;
    // a 3xx reply is returned as it is, and so is any other status. A failure
    // before a complete reply is classified (HttpFailureKind) and logged with
    // curl's error text only. `body` nullopt sends none.
    [[nodiscard]] HttpResult request(HttpMethod method, const std::string& url, const std::vector<HttpHeader>& headers,
                                     const std::optional<std::string>& body,
                                     const HttpRequestLimits& limits = {}) const;

    // The connections, TLS sessions and resolved names that a client's
    // requests (and its copies', from any thread) reuse; defined in http.cpp.
    struct SharedCache;

private:
    HttpClient(HttpSettings settings, std::shared_ptr<SharedCache> cache)
        : settings_(std::move(settings)), cache_(std::move(cache)) {}

    HttpSettings settings_;
    std::shared_ptr<SharedCache> cache_;
};

// Start-up's form of create: a client that cannot be built is an unrecoverable
// error, so the message goes to standard error and the process exits with 101.
[[nodiscard]] HttpClient create_client_or_exit(HttpSettings settings);

// `url` without any trailing "/", so that base + "/path" has exactly one.
[[nodiscard]] std::string trim_trailing_slashes(std::string_view url);

// The build's service base URL (VELMOR_SERVICE_BASE_URL) without trailing "/".
[[nodiscard]] std::string service_base_url();

// The build's password range service (VELMOR_BREACH_CHECK_BASE_URL), with no
// CA file of its own: the system's trust store.
[[nodiscard]] HttpEndpoint breach_check_endpoint();

// The host part of a URL as curl's URL parser reads it (what the privacy
// ledger names as a destination); nullopt when the URL has none.
[[nodiscard]] std::optional<std::string> url_host(const std::string& url);

}  // namespace velmor::support
