// The AI provider-key commands against a real Secret Service (run under
// run_with_keyring.sh): the item they write is the one any other client finds
// by the service and account attributes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "settings/settings.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

// What `secret-tool lookup` prints for the provider-key item ("" when none).
std::string secret_tool_lookup() {
    const std::unique_ptr<FILE, decltype(&pclose)> tool(
        popen("secret-tool lookup service ai.velmor.one.ai-provider account anthropic-api-key 2>/dev/null", "r"),
        &pclose);
    std::string out;
    char buffer[512];
    while (tool && std::fgets(buffer, sizeof buffer, tool.get()) != nullptr) out += buffer;
    return out;
}

TEST(AiKeysInTheKeyring, SetStatusAndClearUseTheProviderKeyItem) {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home != nullptr && std::string(home).find("velmor-keyring-") != std::string::npos)
        << "run through tests/platform/keyring/run_with_keyring.sh";
    TestApp app;
    {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = settings::PrivacyMode::MetadataAi;
        app.state->settings->ai_provider = settings::AiProvider::Anthropic;
    }
    const std::string key = "sk-ant-keyring-" + std::string(30, 'q');
    const auto status_has_key = [&] {
        const auto reply = app.invoke("ai_status");
        EXPECT_TRUE(reply && reply->ok);
        return reply ? nlohmann::json::parse(reply->json)["hasProviderKey"] : nlohmann::json();
    };

    const auto set = app.invoke("ai_set_provider_key", nlohmann::json{{"key", " " + key + "\n"}});
    ASSERT_TRUE(set && set->ok) << (set ? set->json : "");
    EXPECT_EQ(status_has_key(), true);
    EXPECT_EQ(secret_tool_lookup(), key);

    const auto cleared = app.invoke("ai_clear_provider_key");
    ASSERT_TRUE(cleared && cleared->ok);
    EXPECT_EQ(cleared->json, "null");
    EXPECT_EQ(status_has_key(), false);
    EXPECT_EQ(secret_tool_lookup(), "");
}

}  // namespace
}  // namespace velmor::testing
