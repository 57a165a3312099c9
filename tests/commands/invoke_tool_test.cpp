/*
 * Runs velmor-invoke as a child process and judges it by its exit status, standard output and
 * standard error. A command that refuses or does not exist still yields a JSON reply and, where
 * the tests check it, status 0; status 2 is for a command line the tool cannot use. Separate runs
 * share only what is stored under the HOME they are given, while --script keeps one process, and
 * so the unlocked vault, across many lines. The last test sends the AI commands to a local fake
 * gateway and reads back what it received.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/migrations.hpp"
#include "support/fake_gateway.hpp"
#include "support/process.hpp"
#include "support/script_process.hpp"
#include "support/temp_home.hpp"

namespace velmor {
namespace {

using testing::run_process;

TEST(InvokeTool, DrivesOneCommandAsAProcess) {
    testing::TempHome home;
    const std::string tool = testing::program_path("velmor-invoke");
    // Every run in this test gets the same HOME, which lets a later process see what an earlier
    // one stored.
    const testing::ProcessOptions env{.env_set = {"HOME=" + home.path()}};

    auto result = run_process({tool, "get_app_info"}, env);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto info = nlohmann::json::parse(result.out);
    EXPECT_EQ(info["schemaVersion"], database::SCHEMA_VERSION);
    EXPECT_EQ(info["home"], home.path());

    // The missing key is reported by the command layer, so the run itself counts as a success and
    // the refusal is the output.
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
    // No scan has been run in this new home, and the context says so by recommending one.
    EXPECT_EQ(context["security"]["level"], "scan_recommended") << result.out;
    EXPECT_TRUE(context["storage"].is_object()) << result.out;

    result = run_process({tool, "no_such_command"}, env);
    EXPECT_EQ(nlohmann::json::parse(result.out), "Command no_such_command not found");

    // Neither run gets as far as a command: the first names none, the second passes an array where
    // the arguments must be an object. In script mode the same array gives a reply and the process
    // carries on.
    EXPECT_EQ(run_process({tool}, env).exit_status, 2);
    EXPECT_EQ(run_process({tool, "get_app_info", "[1]"}, env).exit_status, 2);
}

TEST(InvokeTool, ScriptRunsEveryLineInOneProcessAndRepliesOneLineEachInOrder) {
    testing::TempHome home;
    testing::ScriptProcess process({testing::program_path("velmor-invoke"), "--script"},
                                   {.env_set = {"HOME=" + home.path()}});
    ASSERT_TRUE(process.started());
    process.send("vault_create", {{"masterPassword", "correct horse"}});
    process.send("vault_save_item", {{"input", {{"title", "Bank"}, {"password", "pw"}}}});
    process.send_line("not json");
    process.send_line("");  // blank lines are skipped, without a reply
    process.send_line(R"({"arguments":{}})");
    process.send_line(R"({"command":"vault_list_items","arguments":[]})");
    process.send("no_such_command");
    process.send("vault_list_items");  // the key from the first line is still in memory
    process.send("vault_lock");
    process.send("vault_list_items");
    // Standard input stays open meanwhile: each reply comes as its command ends.
    std::vector<nlohmann::json> replies;
    for (int i = 0; i < 9; ++i) {
        const auto line = process.next_line();
        // Stops at the first missing reply and prints the tool's error output, since the indexes
        // checked below would be out of range.
        ASSERT_TRUE(line) << "reply " << i << " missing; " << process.error_output();
        replies.push_back(nlohmann::json::parse(*line));
    }
    // Refused lines do not change the exit status: several replies are errors and the script still
    // ends with 0.
    EXPECT_EQ(process.finish(), 0);
    EXPECT_FALSE(process.next_line()) << "more lines than replies";

    EXPECT_EQ(replies[0]["locked"], false) << replies[0];
    EXPECT_EQ(replies[1]["title"], "Bank") << replies[1];
    // Only the line prefix is pinned, which leaves the wording of the JSON parser's own message
    // free to change.
    EXPECT_TRUE(replies[2].is_string() && replies[2].get<std::string>().starts_with("line 3: ")) << replies[2];
    EXPECT_EQ(replies[3], "line 5: missing field `command`");
    EXPECT_EQ(replies[4], "line 6: `arguments` must be a JSON object");
    EXPECT_EQ(replies[5], "Command no_such_command not found");
    ASSERT_TRUE(replies[6].is_array()) << replies[6];
    ASSERT_EQ(replies[6].size(), 1u);
    // The listed item has the id that the save returned, so the list shows that very item and not
    // a copy under a new id.
    EXPECT_EQ(replies[6][0]["id"], replies[1]["id"]);
    EXPECT_EQ(replies[7]["locked"], true) << replies[7];
    // The same command that listed the item two replies earlier is refused once vault_lock has
    // run, though the process is still the same.
    EXPECT_EQ(replies[8]["kind"], "VaultLocked") << replies[8];
}

// The test-only options point the AI client at a loopback fake.
TEST(InvokeTool, SendsTheAiStatusHealthRequestToTheGivenService) {
    testing::TempHome home;
    testing::FakeGateway gateway;
    const std::string tool = testing::program_path("velmor-invoke");
    const testing::ProcessOptions env{.env_set = {"HOME=" + home.path()}};
    // The privacy mode is stored by a run of its own. The later runs find it through the shared
    // HOME.
    ASSERT_EQ(run_process({tool, "update_settings", R"({"settings":{"privacyMode":"metadata_ai"}})"}, env).exit_status,
              0);
    const support::HttpEndpoint fake = gateway.endpoint();

    // The options come before the command name. The endpoint's CA path is optional and is
    // dereferenced here, so the fake has to provide one.
    const auto result = run_process({tool, "--service-url", fake.base_url, "--ca-file", *fake.ca_bundle_path,
                                     "--ai-provider-url", "https://127.0.0.1:9/", "ai_status"},
                                    env);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto status = nlohmann::json::parse(result.out);
    EXPECT_EQ(status["reachable"], true) << result.out;
    EXPECT_EQ(status["gateway"], fake.base_url);
    // The settings run was not given the fake's address, so the one request seen here belongs to
    // ai_status.
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].path, "/v1/health");

    // A service address without a CA file is refused. The chat run below passes both and leaves
    // out the provider address, so that option is not required.
    EXPECT_EQ(run_process({tool, "--service-url", fake.base_url}, env).exit_status, 2);

    const auto chat = run_process({tool, "--service-url", fake.base_url, "--ca-file", *fake.ca_bundle_path, "ai_chat",
                                   R"({"messages":[{"role":"user","content":"What fills my disk?"}]})"},
                                  env);
    ASSERT_EQ(chat.exit_status, 0) << chat.err;
    const auto reply = nlohmann::json::parse(chat.out);
    EXPECT_EQ(reply["reply"], "ok") << chat.out;
    EXPECT_EQ(reply["dataSent"][0], "allowedActions") << chat.out;
    // The count goes from one to two, which also shows that the refused run in between sent
    // nothing.
    ASSERT_EQ(gateway.requests().size(), 2u);
    EXPECT_EQ(gateway.requests()[1].path, "/v1/assistant/chat");
}

}  // namespace
}  // namespace velmor
