// Passwords and tokens taken through the cloud commands appear in no file, log line or reply.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_app.hpp"
#include "logging/log.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Takes one account through sign-up, a wrong and a right login, a restart, a password reset call
// and logout with one recognisable password, then searches everything the run left behind. Tokens
// are not known beforehand, so they are gathered from the requests the fake service recorded. The
// search covers the database file, its write-ahead log, the command outputs and the captured log
// lines.
TEST(CloudSecrets, PasswordsAndTokensReachNoFileLogOrReply) {
    const std::string password = "canary-pw-Zq81Lx";
    CloudApp app;
    std::vector<std::string> lines;
    // Declared after lines, which it fills by reference, so it is destroyed first.
    const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    app.cloud.service.add_account("ada@example.test", password);

    app.call("cloud_signup", {{"email", "bo@example.test"}, {"password", password}});
    // The wrong password starts with the real one, so a leak of it is found too.
    app.call("cloud_login", {{"email", "ada@example.test"}, {"password", password + "-wrong"}});
    app.call("cloud_login", {{"email", "ada@example.test"}, {"password", password}});
    app.call("cloud_status");
    app.call("cloud_sessions");
    app.restart();
    app.call("cloud_status");
    app.call("cloud_reset_password", {{"token", "1"}, {"newPassword", password}});
    app.call("cloud_delete_account", {{"password", password + "-wrong"}});
    app.call("cloud_logout");

    std::vector<std::string> secrets{password};
    for (const CloudRequest& request : app.cloud.service.requests()) {
        const std::string authorization = request.header("Authorization");
        // Drops the 7 characters of "Bearer ", leaving the bare token to search for.
        if (!authorization.empty()) secrets.push_back(authorization.substr(7));
        const json body = json::parse(request.body.empty() ? "{}" : request.body);
        if (body.contains("refreshToken")) secrets.push_back(body["refreshToken"]);
    }
    // Without this floor the search could pass on the password alone; three entries must come from
    // requests.
    ASSERT_GE(secrets.size(), 4u);  // the password, access tokens and refresh tokens were seen
    const std::string database = read_text(support::database_path());
    // SQLite may hold recent commits in the log before copying them to the main file.
    const std::string wal = read_text(support::database_path() + "-wal");
    std::vector<std::string> outputs = app.outputs;
    outputs.insert(outputs.end(), lines.begin(), lines.end());
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(database.find(secret), std::string::npos);
        EXPECT_EQ(wal.find(secret), std::string::npos);
        for (const std::string& output : outputs) EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace velmor::testing
