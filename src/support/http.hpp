// The HTTPS transport under the AI gateway client and the cloud client: one
// request at a time over libcurl, HTTPS only, redirects never followed, the
// caller's time-outs. Replies come back whatever their status.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::support {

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

enum class HttpMethod { Get, Post, Delete };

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

// A value holding the settings; each request uses its own curl handle, so one
// client may be used from many threads at once.
class HttpClient {
public:
    // Fails when libcurl cannot be initialised or cannot speak HTTPS.
    [[nodiscard]] static error::Result<HttpClient> create(HttpSettings settings);

    [[nodiscard]] const HttpSettings& settings() const noexcept { return settings_; }

    // Sends one request and reads the whole reply. Only https:// URLs are sent;
    // a 3xx reply is returned as it is. Failures before a complete reply:
    // resolving, connecting, the TLS handshake and any time-out give
    // NetworkUnavailable; everything else (a refused scheme included) gives
    // Internal, logged with curl's error text. `body` nullopt sends none.
    [[nodiscard]] error::Result<HttpResponse> request(HttpMethod method, const std::string& url,
                                                      const std::vector<HttpHeader>& headers,
                                                      const std::optional<std::string>& body) const;

private:
    explicit HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}

    HttpSettings settings_;
};

// Start-up's form of create: a client that cannot be built is an unrecoverable
// error, so the message goes to standard error and the process exits with 101.
[[nodiscard]] HttpClient create_client_or_exit(HttpSettings settings);

// `url` without any trailing "/", so that base + "/path" has exactly one.
[[nodiscard]] std::string trim_trailing_slashes(std::string_view url);

// The build's service base URL (VELMOR_SERVICE_BASE_URL) without trailing "/".
[[nodiscard]] std::string service_base_url();

}  // namespace velmor::support
