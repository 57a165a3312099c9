/*
 * Collects endpoint overrides option by option, then applies them to an application state that is
 * already built. Overrides left unset fall back to the values the state holds.
 */
#include "test_endpoints.hpp"

#include "ai/client.hpp"
#include "cloud/client.hpp"
#include "cloud/token_store.hpp"
#include "state/app_state.hpp"
#include "support/http.hpp"

namespace velmor::tools {

bool take_endpoint_option(std::string_view option, std::string value, TestEndpoints& endpoints) {
    if (option == "--service-url") {
        endpoints.service_url = std::move(value);
    } else if (option == "--ca-file") {
        endpoints.ca_file = std::move(value);
    } else if (option == "--ai-provider-url") {
        endpoints.ai_provider_url = std::move(value);
    } else if (option == "--breach-range-url") {
        endpoints.breach_range_url = std::move(value);
    } else {
        return false;
    }
    return true;
}

bool apply_test_endpoints(state::AppState& state, const TestEndpoints& endpoints) {
    // Handled before the early return below, so a breach range URL given alone takes effect
    // without rebuilding the clients.
    if (endpoints.breach_range_url) {
        state.breach_check = {support::trim_trailing_slashes(*endpoints.breach_range_url), endpoints.ca_file};
    }
    if (!endpoints.service_url && !endpoints.ca_file && !endpoints.ai_provider_url) return true;
    // The AI and cloud clients share the service base URL, as in the shipped program.
    const support::HttpEndpoint service{endpoints.service_url.value_or(state.ai->base_url), endpoints.ca_file};
    auto ai = ai::make_ai_client(service);
    auto cloud = cloud::make_cloud_client(service, cloud::make_keychain_refresh_token_store());
    // Both clients are built before either is installed, so a failure here leaves the existing
    // pair in place.
    if (!ai || !cloud) return false;
    *state.ai = std::move(*ai);
    state.cloud = std::move(*cloud);
    // Also runs when only the CA file or service URL is given: the provider then keeps its URL,
    // minus trailing slashes, and takes the given ca_file.
    state.ai_provider = {support::trim_trailing_slashes(endpoints.ai_provider_url.value_or(state.ai_provider.base_url)),
                         endpoints.ca_file};
    return true;
}

}  // namespace velmor::tools
