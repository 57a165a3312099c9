#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

    result = run_process({tool, "no_such_command"}, env);
    EXPECT_EQ(nlohmann::json::parse(result.out), "Command no_such_command not found");

    EXPECT_EQ(run_process({tool}, env).exit_status, 2);
    EXPECT_EQ(run_process({tool, "get_app_info", "[1]"}, env).exit_status, 2);
}

}  // namespace
}  // namespace velmor
