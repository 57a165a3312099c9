// ai_chat through the real dispatcher against loopback fakes: the failure
// table row by row (error, history row, ledger rows, requests sent), the
// successful exchange with both providers, and what is recorded of it.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "database/connection.hpp"
#include "fakes/fake_secret_store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_gateway.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using settings::AiProvider;
using settings::PrivacyMode;

const std::string kKey = "sk-ant-api03-" + std::string(40, 'k');

json conversation(const std::string& last = "What fills my disk?") {
    return {{"messages", {{{"role", "user"}, {"content", "hi"}}, {{"role", "assistant"}, {"content", "hello"}},
                          {{"role", "user"}, {"content", last}}}}};
}

GatewayReply gateway_reply(const json& body, int status = 200) {
    GatewayReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

struct HistoryRow {
    std::string prompt;
    std::optional<std::string> response;
    std::string status;
    std::optional<std::string> error_kind;
};

struct LedgerRow {
    std::string destination;
    std::string fields;
    std::int64_t bytes;
    std::string purpose;
};

class AiChat : public ::testing::Test {
public:  // the failure table's rows arrange through it
    TestApp app;
    FakeGateway gateway;
    FakeGateway provider;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();

    void SetUp() override {
        app.state->ai_secrets = secrets;
        *app.state->ai = ai::make_ai_client(gateway.endpoint()).value();
        app.state->ai->sleep = [](std::chrono::milliseconds) {};
        app.state->ai_provider = provider.endpoint();
        configure(PrivacyMode::MetadataAi, AiProvider::Velmor);
    }
    void configure(PrivacyMode mode, AiProvider ai_provider) {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = mode;
        app.state->settings->ai_provider = ai_provider;
        app.state->settings->ai_model = "claude-test-model";
    }
    void exec(const std::string& sql) {
        const std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.execute(sql)) << sql;
    }
    std::pair<bool, json> chat(const json& args = conversation()) {
        const auto reply = app.invoke("ai_chat", args);
        EXPECT_TRUE(reply.has_value());
        return {reply && reply->ok, reply ? json::parse(reply->json) : json()};
    }
    std::vector<HistoryRow> history() {
        const std::lock_guard lock(app.state->db->mutex);
        return database::query_all(app.state->db->connection,
                                   "SELECT prompt, response_json, status, error_kind FROM ai_history",
                                   [](database::Statement& row) -> error::Result<HistoryRow> {
                                       return HistoryRow{*row.column_text(0), *row.column_optional_text(1),
                                                         *row.column_text(2), *row.column_optional_text(3)};
                                   })
            .value();
    }
    std::vector<LedgerRow> ledger() {
        const std::lock_guard lock(app.state->db->mutex);
        return database::query_all(app.state->db->connection,
                                   "SELECT destination, fields_json, byte_count, purpose FROM privacy_events",
                                   [](database::Statement& row) -> error::Result<LedgerRow> {
                                       return LedgerRow{*row.column_text(0), *row.column_text(1),
                                                        *row.column_int64(2), *row.column_text(3)};
                                   })
            .value();
    }
};

TEST_F(AiChat, AGatewayExchangeIsRepliedAndRecorded) {
    gateway.enqueue(gateway_reply({{"reply", "  Caches take 3 GB.\n"},
                                   {"actions",
                                    {{{"label", "Clean"}, {"type", "navigate"}, {"route", "/clean/smart"}},
                                     {{"type", "navigate"}, {"route", "/nowhere"}, {"label", "x"}}}},
                                   {"provider", "velmor-gpt"}}));
    const auto [ok, reply] = chat();
    ASSERT_TRUE(ok) << reply;
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    const std::string text = reply.dump();
    EXPECT_EQ(reply["reply"], "Caches take 3 GB.");
    EXPECT_EQ(reply["actions"], json::array({{{"type", "navigate"}, {"route", "/clean/smart"}, {"label", "Clean"}}}));
    EXPECT_EQ(reply["discardedActions"], 1);
    EXPECT_EQ(reply["provider"], "velmor-gpt");
    const json& data_sent = reply["dataSent"];
    EXPECT_EQ(data_sent[0], "allowedActions");
    EXPECT_EQ(data_sent.back(), "messages[].role");
    EXPECT_EQ(text.find("header:"), std::string::npos);

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/assistant/chat");
    json sent_context = json::parse(requests[0].body)["context"];
    json preview = json::parse(app.invoke("ai_preview_context")->json);
    EXPECT_TRUE(sent_context["storage"]["totalBytes"].is_number());
    sent_context.erase("storage");  // the free space moves between the two reads
    preview.erase("storage");
    EXPECT_EQ(sent_context, preview);

    const auto events = ledger();
    ASSERT_EQ(events.size(), 1u);
    json fields = json::array({"header:X-Velmor-Install-Id (anonymous)"});
    for (const json& path : data_sent) fields.push_back(path);
    EXPECT_EQ(events[0].fields, fields.dump());
    EXPECT_EQ(events[0].destination, "127.0.0.1");
    EXPECT_EQ(events[0].bytes, static_cast<std::int64_t>(requests[0].body.size()));
    EXPECT_EQ(events[0].purpose, "Velmor AI assistant conversation");

    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "ok");
    EXPECT_EQ(rows[0].error_kind, std::nullopt);
    EXPECT_EQ(rows[0].prompt, "What fills my disk?");
    ASSERT_TRUE(rows[0].response);
    EXPECT_TRUE(rows[0].response->starts_with(
        R"({"actions":[{"label":"Clean","route":"/clean/smart","type":"navigate"}],"dataSent":["allowedActions",)"))
        << *rows[0].response;
    EXPECT_NE(rows[0].response->find(R"(,"discardedActions":1,"id":")" + reply["id"].get<std::string>() +
                                     R"(","provider":"velmor-gpt","reply":"Caches take 3 GB."})"),
              std::string::npos)
        << *rows[0].response;
}

TEST_F(AiChat, AnOwnKeyExchangeRecordsOnlyTheFieldPaths) {
    configure(PrivacyMode::EnhancedAi, AiProvider::Anthropic);
    secrets->put_item(ai::kProviderKeyService, ai::kProviderKeyAccount, kKey);
    provider.enqueue(gateway_reply(
        {{"content", {{{"type", "text"}, {"text", R"({"reply":"Use Smart Clean.","actions":[]})"}}}}}));
    const auto [ok, reply] = chat();
    ASSERT_TRUE(ok) << reply;
    EXPECT_EQ(reply["provider"], nullptr);
    EXPECT_TRUE(gateway.requests().empty());
    ASSERT_EQ(provider.requests().size(), 1u);
    const auto events = ledger();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields, reply["dataSent"].dump());
    EXPECT_EQ(events[0].bytes, static_cast<std::int64_t>(provider.requests()[0].body.size()));
    EXPECT_EQ(history().at(0).status, "ok");
}

struct FailureCase {
    const char* name;
    std::function<void(AiChat&)> arrange;
    json args;
    std::string kind;
    std::optional<std::string> message;
    std::optional<std::string> history_error_kind;  // nullopt: no history row
    std::size_t ledger_rows;
    std::size_t requests;
};

class AiChatFailures : public AiChat, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AiChatFailures, LeaveTheirRowsAndSendWhatTheTableSays) {
    const FailureCase& c = GetParam();
    c.arrange(*this);
    const auto [ok, reply] = chat(c.args);
    ASSERT_FALSE(ok) << reply;
    EXPECT_EQ(reply["kind"], c.kind) << reply;
    if (c.message) {
        EXPECT_EQ(reply["message"], *c.message) << reply;
    }
    const auto rows = history();
    if (c.history_error_kind) {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, "error");
        EXPECT_EQ(rows[0].error_kind, *c.history_error_kind);
        EXPECT_EQ(rows[0].response, std::nullopt);
    } else {
        EXPECT_TRUE(rows.empty());
    }
    EXPECT_EQ(ledger().size(), c.ledger_rows);
    EXPECT_EQ(gateway.requests().size() + provider.requests().size(), c.requests);
}

void nothing(AiChat&) {}
std::function<void(AiChat&)> replies(json body, int status = 200) {
    return [body, status](AiChat& t) { t.gateway.enqueue(gateway_reply(body, status)); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, AiChatFailures,
    ::testing::Values(
        FailureCase{"offline_only", [](AiChat& t) { t.configure(PrivacyMode::OfflineOnly, AiProvider::Velmor); },
                    conversation(), "AIDisabledByPrivacy", std::nullopt, std::nullopt, 0, 0},
        FailureCase{"context_failure",
                    [](AiChat& t) {
                        t.exec("INSERT INTO scan_history (id, kind, roots_json, status, started_at, finished_at) "
                               "VALUES ('s', 'smart_clean', '[]', 'completed', 'x', 'x')");
                        t.exec("DROP TABLE scan_results");
                    },
                    conversation(), "Database", std::nullopt, std::nullopt, 0, 0},
        FailureCase{"last_turn_from_the_assistant", nothing,
                    json{{"messages", {{{"role", "user"}, {"content", "a"}}, {{"role", "assistant"}, {"content", "b"}}}}},
                    "InvalidArgument", "Invalid request: the last message must be from you", std::nullopt, 0, 0},
        FailureCase{"no_provider_key",
                    [](AiChat& t) { t.configure(PrivacyMode::MetadataAi, AiProvider::Anthropic); }, conversation(),
                    "AIUnavailable", "Velmor AI is unavailable: no API key saved. Add one in Settings \u2192 AI, or switch back to Velmor AI.",
                    "AIUnavailable", 0, 0},
        FailureCase{"gateway_404", replies({{"reply", "x"}}, 404), conversation(), "AIUnavailable",
                    "Velmor AI is unavailable: the request was rejected (404)", "AIUnavailable", 0, 1},
        FailureCase{"ledger_insert_fails",
                    [](AiChat& t) {
                        t.exec("CREATE TRIGGER refuse_events BEFORE INSERT ON privacy_events "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
                    },
                    conversation(), "Database", std::nullopt, std::nullopt, 0, 1},
        FailureCase{"blank_reply", replies({{"reply", " \n\u3000 "}}), conversation(), "AIInvalidResponse",
                    std::nullopt, "AIInvalidResponse", 1, 1},
        FailureCase{"reply_of_20001_bytes", replies({{"reply", " " + std::string(20'001, 'r') + " "}}),
                    conversation(), "AIInvalidResponse", std::nullopt, "AIInvalidResponse", 1, 1},
        FailureCase{"history_insert_fails",
                    [](AiChat& t) {
                        t.exec("CREATE TRIGGER refuse_history BEFORE INSERT ON ai_history "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
                    },
                    conversation(), "Database", std::nullopt, std::nullopt, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiChat, AnUnknownRoleIsTheShellsArgumentError) {
    const auto [ok, reply] = chat(json{{"messages", {{{"role", "system"}, {"content", "a"}}}}});
    ASSERT_FALSE(ok);
    ASSERT_TRUE(reply.is_string()) << reply;
    EXPECT_TRUE(reply.get<std::string>().starts_with("invalid args `messages` for command `ai_chat`: unknown variant"))
        << reply;
    EXPECT_TRUE(history().empty());
}

TEST_F(AiChat, KeepsReplyOf20000BytesAndStoresTheFirst4000CharactersOfThePrompt) {
    gateway.enqueue(gateway_reply({{"reply", std::string(20'000, 'r')}}));
    const std::string prompt = std::string(3999, 'p') + "\u00e9" + std::string(1000, 'q');
    const auto [ok, reply] = chat(conversation(prompt));
    ASSERT_TRUE(ok) << reply.dump().substr(0, 200);
    EXPECT_EQ(reply["reply"].get<std::string>().size(), 20'000u);
    EXPECT_EQ(history().at(0).prompt, std::string(3999, 'p') + "\u00e9");
    EXPECT_EQ(json::parse(gateway.requests().at(0).body)["messages"][2]["content"], prompt);
}

}  // namespace
}  // namespace velmor::testing
