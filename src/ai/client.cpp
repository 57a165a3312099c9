#include "ai/client.hpp"

namespace velmor::ai {

support::HttpSettings ai_http_settings() {
    return support::HttpSettings{
        .total_timeout = std::chrono::seconds(45),
        .connect_timeout = std::chrono::seconds(6),
        .user_agent = "VelmorOne/" VELMOR_VERSION " (macOS)",
        .ca_bundle_path = std::nullopt,
    };
}

AiClient new_ai_client() {
    return AiClient{
        .http = support::create_client_or_exit(ai_http_settings()),
        .base_url = support::service_base_url(),
    };
}

}  // namespace velmor::ai
