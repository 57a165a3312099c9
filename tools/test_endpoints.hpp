// tools/test_endpoints.hpp: the test tools' options that point the AI and
// cloud clients, and the password range service of the breach check, at
// another service (a loopback fake in tests) and trust a CA for it. The
// shipped program takes none of them.
//
//   --service-url URL   --ca-file PEM   --ai-provider-url URL   --breach-range-url URL
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::state {
struct AppState;
}

namespace velmor::tools {

// Unset members keep the build's endpoints.
struct TestEndpoints {
    std::optional<std::string> service_url;
    std::optional<std::string> ca_file;
    std::optional<std::string> ai_provider_url;
    std::optional<std::string> breach_range_url;  // the password range service, trusted with `ca_file`
};

// Takes `value` for `option` when it is one of the four; false for any other option.
[[nodiscard]] bool take_endpoint_option(std::string_view option, std::string value, TestEndpoints& endpoints);

// Applies the options to the state; false when a client cannot be built for them.
[[nodiscard]] bool apply_test_endpoints(state::AppState& state, const TestEndpoints& endpoints);

}  // namespace velmor::tools
