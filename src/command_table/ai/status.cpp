// Whether the assistant can be used now and, if not, why: from the settings,
// the secret store (is an own key stored?) and, for the vendor's gateway, one
// short health request.
#include <string>

#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "command_table/ai/ai_commands.hpp"
#include "ai/organizer_plan.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace velmor::command_table {
namespace {

constexpr std::string_view kOfflineOnly = "Offline Only privacy mode";
constexpr std::string_view kGatewayUnreachable = "Velmor AI can't be reached \u2014 you may be offline";
constexpr std::string_view kNoProviderKey = "Add your API key in Settings \u2192 AI";

bool is_success(int status) { return status >= 200 && status <= 299; }

// A GET without body or gateway headers; a 2xx status within the limit is
// healthy. The body is not wanted: a cap of 0 stops reading at its first byte.
bool check_gateway_health(const ai::AiClient& client) {
    const auto reply = client.http.request(support::HttpMethod::Get, client.base_url + "/v1/health", {}, std::nullopt,
                                           {.max_body_bytes = 0, .total_timeout = client.health_timeout});
    if (reply) return is_success(reply->status);
    return reply.error().kind == support::HttpFailureKind::BodyTooLarge && is_success(reply.error().status);
}

}  // namespace

commands::CommandResult ai_status_command(commands::CommandContext& context) {
    state::AppState& state = *context.state;
    settings::PrivacyMode mode{};
    settings::AiProvider provider{};
    std::string model;
    {
        const std::shared_lock lock(state.settings_mutex);
        mode = state.settings->privacy_mode;
        provider = state.settings->ai_provider;
        model = state.settings->ai_model;
    }
    // Read in every case, only to learn whether a key is there; released (wiped) at once.
    const bool has_key = ai::read_provider_key(*state.ai_secrets).has_value();
    const bool own_key = provider == settings::AiProvider::Anthropic;

    bool reachable = false;
    std::optional<std::string_view> reason;
    if (mode == settings::PrivacyMode::OfflineOnly) {
        reason = kOfflineOnly;
    } else if (own_key) {
        reachable = has_key;
        if (!has_key) reason = kNoProviderKey;
    } else {
        reachable = check_gateway_health(*state.ai);
        if (!reachable) reason = kGatewayUnreachable;
    }

    // The organizer's AI plans go only to the gateway: with an own key they are
    // refused whatever the key, and the page disables them with this reason.
    std::optional<std::string_view> plan_reason = reason;
    if (own_key && mode != settings::PrivacyMode::OfflineOnly) plan_reason = ai::kAiPlansNeedGateway;

    return nlohmann::ordered_json{
        {"privacyMode", settings::privacy_mode_text(mode)},
        {"reachable", reachable},
        {"available", reachable},
        {"gateway", own_key ? ai::provider_messages_url(state.ai_provider) : state.ai->base_url},
        {"provider", settings::ai_provider_text(provider)},
        {"hasProviderKey", has_key},
        {"model", own_key ? nlohmann::ordered_json(model) : nlohmann::ordered_json(nullptr)},
        {"reason", reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr)},
        {"organizerPlanReason", plan_reason ? nlohmann::ordered_json(*plan_reason) : nlohmann::ordered_json(nullptr)},
    };
}

}  // namespace velmor::command_table
