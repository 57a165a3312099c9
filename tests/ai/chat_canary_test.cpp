// What the chat and the AI plan send after real scans over a home whose files
// hold canaries: no file content and no home path in either body, no file
// name in a chat body; and an own provider key that reaches the provider only
// in its header, never a body, the database, its WAL, the log, a reply or the
// ledger.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "database/connection.hpp"
#include "fakes/fake_secret_store.hpp"
#include "logging/log.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_gateway.hpp"
#include "support/paths.hpp"
#include "support/scan_job.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

GatewayReply answer(std::string body, int status = 200, std::chrono::milliseconds delay = {}) {
    GatewayReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.delay = delay;
    return reply;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void scan_with(TestApp& app, const std::string& command, const json& args) {
    const auto reply = app.invoke(command, args);
    ASSERT_TRUE(reply && reply->ok) << command;
    const auto finished = wait_for_finish(*app.app, json::parse(reply->json).get<std::string>());
    ASSERT_TRUE(finished && (*finished)["status"] == "completed") << command;
}

TEST(ChatCanary, ScannedFilesAndTheProviderKeyStayHome) {
    TestApp app;
    auto secrets = std::make_shared<FakeSecretStore>();
    app.state->ai_secrets = secrets;
    FakeGateway gateway;
    FakeGateway provider;
    *app.state->ai = ai::make_ai_client(gateway.endpoint()).value();
    app.state->ai_provider = provider.endpoint();
    const std::filesystem::path home = app.home.path();
    const std::string content = "CONTENTCANARY " + std::string(8192, 'z');
    write_file(home / ".cache/NAMECANARYAPP/cache.bin", content);
    write_file(home / "Documents/NAMECANARY-a.txt", content);
    write_file(home / "Documents/NAMECANARY-b.txt", content);
    write_file(home / "Downloads/NAMECANARY-c.txt", content);
    scan_with(app, "start_smart_scan", json::object());
    scan_with(app, "start_duplicates_scan", {{"options", {{"roots", {(home / "Documents").string()}}, {"minSizeBytes", 1}}}});
    scan_with(app, "start_storage_breakdown", json::object());
    {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = settings::PrivacyMode::EnhancedAi;
    }

    std::vector<std::string> outputs;
    const logging::ScopedCapture capture([&](std::string_view line) { outputs.emplace_back(line); });
    const auto call = [&](const std::string& command, const json& args) {
        const auto reply = app.invoke(command, args);
        EXPECT_TRUE(reply && reply->ok) << command << ": " << (reply ? reply->json : "");
        outputs.push_back(reply ? reply->json : "");
    };
    const json messages{{"messages", {{{"role", "user"}, {"content", "What can I clean?"}}}}};
    call("ai_chat", messages);
    gateway.enqueue(answer(R"({"operations":[]})"));
    call("create_ai_organization_plan", {{"folder", "downloads"}, {"instruction", "by kind"}});

    const auto sent = gateway.requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const GatewayRequest& request : sent) {
        EXPECT_EQ(request.body.find("CONTENTCANARY"), std::string::npos) << request.path;
        EXPECT_EQ(request.body.find(home.string()), std::string::npos) << request.path;
    }
    EXPECT_EQ(sent[0].body.find("NAMECANARY"), std::string::npos);
    EXPECT_NE(sent[0].body.find(R"("smartClean":{)"), std::string::npos);  // the scans did reach the context
    EXPECT_NE(sent[1].body.find("NAMECANARY-c.txt"), std::string::npos);   // a plan sends names by design

    // The own key: set through the command, then one own-key chat.
    const std::string key = "sk-ant-api03-KEYCANARY-" + std::string(24, 'w');
    call("ai_set_provider_key", {{"key", key}});
    {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->ai_provider = settings::AiProvider::Anthropic;
    }
    provider.enqueue(answer(json{{"content", {{{"type", "text"}, {"text", R"({"reply":"Empty the caches.","actions":[]})"}}}}}.dump()));
    call("ai_chat", messages);
    const auto to_provider = provider.requests();
    ASSERT_EQ(to_provider.size(), 1u);
    EXPECT_EQ(to_provider[0].header("x-api-key"), key);
    EXPECT_EQ(to_provider[0].body.find("KEYCANARY"), std::string::npos);
    EXPECT_EQ(to_provider[0].body.find("CONTENTCANARY"), std::string::npos);
    EXPECT_EQ(to_provider[0].body.find("NAMECANARY"), std::string::npos);
    for (const GatewayRequest& request : gateway.requests()) {
        EXPECT_EQ(request.body.find("KEYCANARY"), std::string::npos);
        EXPECT_FALSE(request.has("x-api-key"));
    }

    const std::string database = read_text(support::database_path());
    const std::string wal = read_text(support::database_path() + "-wal");
    ASSERT_FALSE(database.empty() && wal.empty());
    EXPECT_EQ(database.find("KEYCANARY"), std::string::npos);
    EXPECT_EQ(wal.find("KEYCANARY"), std::string::npos);
    for (const std::string& output : outputs) EXPECT_EQ(output.find("KEYCANARY"), std::string::npos) << output;
    const std::lock_guard lock(app.state->db->mutex);
    const auto events = database::query_one(app.state->db->connection, "SELECT COUNT(*) FROM privacy_events",
                                            [](database::Statement& row) { return row.column_int64(0); });
    EXPECT_EQ(events.value_or(0), 3);
}

}  // namespace
}  // namespace velmor::testing
