#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_gateway.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor {
namespace {

using testing::run_process;

TEST(InvokeTool, DrivesOneCommandAsAProcess) {
    testing::TempHome home;
    const std::string tool = testing::program_path("velmor-invoke");
    const testing::ProcessOptions env{.env_set = {"HOME=" + home.path()}};

    auto result = run_process({tool, "get_app_info"}, env);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto info = nlohmann::json::parse(result.out);
    EXPECT_EQ(info["schemaVersion"], 4);
    EXPECT_EQ(info["home"], home.path());

    result = run_process({tool, "cancel_job", "{}"}, env);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(nlohmann::json::parse(result.out),
              "invalid args `jobId` for command `cancel_job`: command cancel_job missing required key jobId");

    result = run_process({tool, "update_settings", R"({"settings":{"theme":"dark"}})"}, env);
    ASSERT_EQ(result.exit_status, 0);
    EXPECT_EQ(nlohmann::json::parse(result.out)["theme"], "dark");
    result = run_process({tool, "get_settings"}, env);
    EXPECT_EQ(nlohmann::json::parse(result.out)["theme"], "dark");  // stored, read by a new process

    result = run_process({tool, "ai_preview_context"}, env);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto context = nlohmann::json::parse(result.out);
    EXPECT_EQ(context["security"]["level"], "scan_recommended") << result.out;
    EXPECT_TRUE(context["storage"].is_object()) << result.out;

    result = run_process({tool, "no_such_command"}, env);
    EXPECT_EQ(nlohmann::json::parse(result.out), "Command no_such_command not found");

    EXPECT_EQ(run_process({tool}, env).exit_status, 2);
    EXPECT_EQ(run_process({tool, "get_app_info", "[1]"}, env).exit_status, 2);
}

// The test-only options point the AI client at a loopback fake.
TEST(InvokeTool, SendsTheAiStatusHealthRequestToTheGivenService) {
    testing::TempHome home;
    testing::FakeGateway gateway;
    const std::string tool = testing::program_path("velmor-invoke");
    const testing::ProcessOptions env{.env_set = {"HOME=" + home.path()}};
    ASSERT_EQ(run_process({tool, "update_settings", R"({"settings":{"privacyMode":"metadata_ai"}})"}, env).exit_status,
              0);
    const support::HttpEndpoint fake = gateway.endpoint();

    const auto result = run_process({tool, "--service-url", fake.base_url, "--ca-file", *fake.ca_bundle_path,
                                     "--ai-provider-url", "https://127.0.0.1:9/", "ai_status"},
                                    env);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto status = nlohmann::json::parse(result.out);
    EXPECT_EQ(status["reachable"], true) << result.out;
    EXPECT_EQ(status["gateway"], fake.base_url);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].path, "/v1/health");

    EXPECT_EQ(run_process({tool, "--service-url", fake.base_url}, env).exit_status, 2);

    const auto chat = run_process({tool, "--service-url", fake.base_url, "--ca-file", *fake.ca_bundle_path, "ai_chat",
                                   R"({"messages":[{"role":"user","content":"What fills my disk?"}]})"},
                                  env);
    ASSERT_EQ(chat.exit_status, 0) << chat.err;
    const auto reply = nlohmann::json::parse(chat.out);
    EXPECT_EQ(reply["reply"], "ok") << chat.out;
    EXPECT_EQ(reply["dataSent"][0], "allowedActions") << chat.out;
    ASSERT_EQ(gateway.requests().size(), 2u);
    EXPECT_EQ(gateway.requests()[1].path, "/v1/assistant/chat");
}

}  // namespace
}  // namespace velmor
