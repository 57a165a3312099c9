// The client of the vendor's AI gateway, built once at start-up and shared
// read-only by the assistant chat and the AI organizer.
#pragma once

#include <string>

#include "support/http.hpp"

namespace velmor::ai {

struct AiClient {
    // 45 s per request, 6 s to connect, HTTPS only, redirects not followed.
    support::HttpClient http;
    // The service base URL without trailing "/"; request URLs are base_url + path.
    std::string base_url;
};

// The transport settings of the gateway client.
[[nodiscard]] support::HttpSettings ai_http_settings();

// Start-up's constructor: the build's service base URL; a transport that
// cannot be built stops the process (exit status 101).
[[nodiscard]] AiClient new_ai_client();

}  // namespace velmor::ai
