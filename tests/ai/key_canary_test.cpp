// The provider key stays in the secret store: a canary key taken through
// set, status, a refused set, a failed store write and clear appears nowhere
// in the database file, its WAL, the log or a reply.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "fakes/fake_secret_store.hpp"
#include "logging/log.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

TEST(ProviderKeyCanary, NeverReachesTheDatabaseTheLogOrAReply) {
    const std::string canary = "sk-ant-canary-Qm8Zt3Wv9Lp2Xr7Kd4";
    TestApp app;
    auto secrets = std::make_shared<FakeSecretStore>();
    app.state->ai_secrets = secrets;
    {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = settings::PrivacyMode::EnhancedAi;
        app.state->settings->ai_provider = settings::AiProvider::Anthropic;
    }
    std::vector<std::string> outputs;
    const logging::ScopedCapture capture([&](std::string_view line) { outputs.emplace_back(line); });
    const auto call = [&](const std::string& command, json args = json::object()) {
        const auto reply = app.invoke(command, std::move(args));
        EXPECT_TRUE(reply.has_value());
        outputs.push_back(reply ? reply->json : "");
        return reply && reply->ok;
    };

    EXPECT_TRUE(call("ai_set_provider_key", {{"key", "  " + canary + "\n"}}));
    EXPECT_TRUE(call("ai_status"));
    EXPECT_FALSE(call("ai_set_provider_key", {{"key", canary + " with-a-space"}}));
    secrets->fail_set(error::make_error(error::ErrorKind::Internal, "no Secret Service"));
    EXPECT_FALSE(call("ai_set_provider_key", {{"key", canary + "-next"}}));
    EXPECT_EQ(secrets->item(ai::kProviderKeyService, ai::kProviderKeyAccount), canary);
    EXPECT_TRUE(call("ai_clear_provider_key"));
    EXPECT_TRUE(call("ai_history"));

    const std::string database = read_text(support::database_path());
    const std::string wal = read_text(support::database_path() + "-wal");
    ASSERT_FALSE(database.empty() && wal.empty());
    EXPECT_EQ(database.find(canary), std::string::npos);
    EXPECT_EQ(wal.find(canary), std::string::npos);
    for (const std::string& output : outputs) EXPECT_EQ(output.find(canary), std::string::npos) << output;
    EXPECT_GE(outputs.size(), 7u);  // six replies and the store-failure warning were seen
}

}  // namespace
}  // namespace velmor::testing
