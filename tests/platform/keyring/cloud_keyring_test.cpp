// The cloud session against a real Secret Service (run under
// run_with_keyring.sh): a login in one process leaves its refresh token where
// libsecret finds it, and the next process is signed in with it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_cloud.hpp"
#include "support/process.hpp"

namespace velmor::testing {
namespace {

std::string secret_tool_lookup() {
    const std::unique_ptr<FILE, decltype(&pclose)> tool(
        popen("secret-tool lookup service ai.velmor.one.cloud account refresh-token 2>/dev/null", "r"), &pclose);
    std::string out;
    char buffer[512];
    while (tool && std::fgets(buffer, sizeof buffer, tool.get()) != nullptr) out += buffer;
    return out;
}

// Whether any file under the folder holds the text.
bool any_file_holds(const std::string& folder, const std::string& text) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(CloudSessionInTheKeyring, ALoginIsSeenByTheNextProcess) {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home != nullptr && std::string(home).find("velmor-keyring-") != std::string::npos)
        << "run through tests/platform/keyring/run_with_keyring.sh";
    FakeCloudService service;
    service.add_account("ada@example.test", "pw");
    const auto endpoint = service.endpoint();
    const std::string tool = program_path("velmor-invoke");
    const auto invoke = [&](const std::string& command, const std::string& args, const ProcessOptions& options = {}) {
        return run_process({tool, "--service-url", endpoint.base_url, "--ca-file", *endpoint.ca_bundle_path, command,
                            args},
                           options);
    };

    // With no Secret Service reachable the login fails, and no token is kept anywhere.
    const auto refused = invoke("cloud_login", R"({"email":"ada@example.test","password":"pw"})",
                                {.env_set = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}});
    ASSERT_EQ(refused.exit_status, 0) << refused.err;
    EXPECT_EQ(nlohmann::json::parse(refused.out)["kind"], "Internal") << refused.out;
    EXPECT_EQ(secret_tool_lookup(), "");
    ASSERT_EQ(service.refresh_tokens().size(), 1u);  // the service did answer with a token
    EXPECT_FALSE(any_file_holds(home, service.refresh_tokens()[0]));

    const auto login = invoke("cloud_login", R"({"email":"ada@example.test","password":"pw"})");
    ASSERT_EQ(login.exit_status, 0) << login.err;
    EXPECT_EQ(nlohmann::json::parse(login.out)["email"], "ada@example.test") << login.out;
    const std::string stored = secret_tool_lookup();
    EXPECT_TRUE(stored.starts_with("rt-")) << stored;

    const auto status = invoke("cloud_status", "{}");
    ASSERT_EQ(status.exit_status, 0) << status.err;
    const auto reply = nlohmann::json::parse(status.out);
    EXPECT_EQ(reply["signedIn"], true) << status.out;
    EXPECT_EQ(reply["account"]["email"], "ada@example.test");
    EXPECT_EQ(service.count("POST", "/v1/auth/refresh"), 1u);  // the new process renewed its access token
    for (const std::string& token : service.refresh_tokens()) EXPECT_FALSE(any_file_holds(home, token));
}

}  // namespace
}  // namespace velmor::testing
