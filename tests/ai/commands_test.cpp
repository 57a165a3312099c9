// The AI commands through the real dispatcher: the status by its decision
// table against a loopback gateway, the provider key's checks and storage, the
// installation id's reset, and the history listing.
#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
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
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using settings::AiProvider;
using settings::PrivacyMode;

const std::string kGoodKey = "sk-ant-api03-" + std::string(40, 'k');
const std::string kRefusal = "Invalid request: that does not look like an Anthropic API key (they start with sk-ant-)";

class AiCommands : public ::testing::Test {
protected:
    TestApp app;
    FakeGateway gateway;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    const support::HttpEndpoint provider{"https://127.0.0.1:9/anthropic", std::nullopt};

    void SetUp() override {
        app.state->ai_secrets = secrets;
        *app.state->ai = ai::make_ai_client(gateway.endpoint()).value();
        app.state->ai->health_timeout = 400ms;
        app.state->ai_provider = provider;
    }
    void configure(PrivacyMode mode, AiProvider ai_provider) {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = mode;
        app.state->settings->ai_provider = ai_provider;
        app.state->settings->ai_model = "claude-test-model";
    }
    json call_ok(const std::string& command, const json& args = json::object()) {
        auto reply = app.invoke(command, args);
        EXPECT_TRUE(reply && reply->ok) << command << ": " << (reply ? reply->json : "not taken");
        return reply ? json::parse(reply->json) : json();
    }
    json call_failing(const std::string& command, const json& args = json::object()) {
        auto reply = app.invoke(command, args);
        EXPECT_TRUE(reply && !reply->ok) << command << ": " << (reply ? reply->json : "not taken");
        return reply ? json::parse(reply->json) : json();
    }
    std::optional<std::string> stored_key() const {
        return secrets->item(ai::kProviderKeyService, ai::kProviderKeyAccount);
    }
};

// `plan_reason` (why the organizer's AI plans are refused) is the reason itself unless given.
json status_record(const std::string& mode, bool reachable, const std::string& gateway, const std::string& provider,
                   bool has_key, const json& model, const json& reason,
                   const std::optional<json>& plan_reason = std::nullopt) {
    return {{"privacyMode", mode},        {"reachable", reachable},          {"available", reachable},
            {"gateway", gateway},         {"provider", provider},            {"hasProviderKey", has_key},
            {"model", model},             {"reason", reason},                {"organizerPlanReason", plan_reason.value_or(reason)}};
}

const json kPlansNeedGateway = "AI organization plans use Velmor AI \u2014 choose it in Settings \u2192 AI";

TEST_F(AiCommands, StatusFollowsTheDecisionTable) {
    const std::string unreachable = "Velmor AI can't be reached \u2014 you may be offline";
    const std::string base = gateway.endpoint().base_url;
    const std::string messages = "https://127.0.0.1:9/anthropic/v1/messages";
    struct StatusCase {
        const char* name;
        PrivacyMode mode;
        AiProvider provider;
        std::optional<std::string> key;
        int health;
        std::chrono::milliseconds delay;
        json expected;
        std::size_t health_requests;
    };
    const std::vector<StatusCase> cases{
        {"offline only, own key stored", PrivacyMode::OfflineOnly, AiProvider::Anthropic, kGoodKey, 204, 0ms,
         status_record("offline_only", false, messages, "anthropic", true, "claude-test-model",
                       "Offline Only privacy mode"), 0},
        {"offline only, gateway", PrivacyMode::OfflineOnly, AiProvider::Velmor, kGoodKey, 204, 0ms,
         status_record("offline_only", false, base, "velmor", true, nullptr, "Offline Only privacy mode"), 0},
        {"gateway healthy", PrivacyMode::MetadataAi, AiProvider::Velmor, std::nullopt, 204, 0ms,
         status_record("metadata_ai", true, base, "velmor", false, nullptr, nullptr), 1},
        {"gateway 503", PrivacyMode::EnhancedAi, AiProvider::Velmor, std::nullopt, 503, 0ms,
         status_record("enhanced_ai", false, base, "velmor", false, nullptr, unreachable), 1},
        {"gateway 404", PrivacyMode::MetadataAi, AiProvider::Velmor, std::nullopt, 404, 0ms,
         status_record("metadata_ai", false, base, "velmor", false, nullptr, unreachable), 1},
        {"gateway redirect not followed", PrivacyMode::MetadataAi, AiProvider::Velmor, std::nullopt, 302, 0ms,
         status_record("metadata_ai", false, base, "velmor", false, nullptr, unreachable), 1},
        {"gateway past the limit", PrivacyMode::MetadataAi, AiProvider::Velmor, std::nullopt, 200, 900ms,
         status_record("metadata_ai", false, base, "velmor", false, nullptr, unreachable), 1},
        {"own key stored", PrivacyMode::MetadataAi, AiProvider::Anthropic, kGoodKey, 204, 0ms,
         status_record("metadata_ai", true, messages, "anthropic", true, "claude-test-model", nullptr, kPlansNeedGateway), 0},
        {"own key missing", PrivacyMode::MetadataAi, AiProvider::Anthropic, std::nullopt, 204, 0ms,
         status_record("metadata_ai", false, messages, "anthropic", false, "claude-test-model",
                       "Add your API key in Settings \u2192 AI", kPlansNeedGateway), 0},
        {"own key not UTF-8", PrivacyMode::MetadataAi, AiProvider::Anthropic, std::string("sk-ant-\xff\xfe-key-bytes"),
         204, 0ms,
         status_record("metadata_ai", false, messages, "anthropic", false, "claude-test-model",
                       "Add your API key in Settings \u2192 AI", kPlansNeedGateway), 0},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = gateway.requests().size();
        configure(c.mode, c.provider);
        secrets->put_item(ai::kProviderKeyService, ai::kProviderKeyAccount, c.key.value_or(""));
        if (!c.key) {
            ASSERT_TRUE(secrets->remove(ai::kProviderKeyService, ai::kProviderKeyAccount));
        }
        gateway.set_health(c.health, c.delay);
        EXPECT_EQ(call_ok("ai_status"), c.expected);
        const auto requests = gateway.requests();
        ASSERT_EQ(requests.size() - before, c.health_requests);
        for (std::size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].method, "GET");
            EXPECT_EQ(requests[i].path, "/v1/health");
            EXPECT_TRUE(requests[i].body.empty());
            for (const char* header : {"X-Velmor-Install-Id", "X-Velmor-Client", "X-Velmor-Request-Id"}) {
                EXPECT_FALSE(requests[i].has(header)) << header;
            }
        }
    }
}

TEST_F(AiCommands, StatusWithTheGatewayGoneIsUnreachable) {
    configure(PrivacyMode::MetadataAi, AiProvider::Velmor);
    *app.state->ai =
        ai::make_ai_client({"https://127.0.0.1:" + std::to_string(closed_loopback_port()), std::nullopt}).value();
    const json status = call_ok("ai_status");
    EXPECT_EQ(status["reachable"], false);
    EXPECT_EQ(status["reason"], "Velmor AI can't be reached \u2014 you may be offline");
}

TEST_F(AiCommands, SetProviderKeyChecksTrimsAndStores) {
    const auto key_of = [](std::size_t bytes) { return "sk-ant-" + std::string(bytes - 7, 'a'); };
    struct KeyCase {
        const char* name;
        std::string given;
        std::optional<std::string> stored;  // nullopt: refused
    };
    const std::vector<KeyCase> cases{
        {"19 bytes", key_of(19), std::nullopt},
        {"20 bytes", key_of(20), key_of(20)},
        {"300 bytes", key_of(300), key_of(300)},
        {"301 bytes", key_of(301), std::nullopt},
        {"surrounded by spaces", "  " + kGoodKey + " ", kGoodKey},
        {"followed by a line feed", kGoodKey + "\n", kGoodKey},
        {"surrounded by U+3000", "\u3000" + kGoodKey + "\u3000", kGoodKey},
        {"space inside", "sk-ant-api03 " + std::string(30, 'k'), std::nullopt},
        {"tab inside", "sk-ant-api03\t" + std::string(30, 'k'), std::nullopt},
        {"U+00A0 inside", "sk-ant-api03\u00a0" + std::string(30, 'k'), std::nullopt},
        {"U+3000 inside", "sk-ant-api03\u3000" + std::string(30, 'k'), std::nullopt},
        {"upper-case prefix", "SK-ANT-api03-" + std::string(30, 'k'), std::nullopt},
        {"another prefix", "sk-abc-api03-" + std::string(30, 'k'), std::nullopt},
        {"C0 control inside", "sk-ant-api03\x01" + std::string(30, 'k'), std::nullopt},
        {"DEL inside", "sk-ant-api03\x7f" + std::string(30, 'k'), std::nullopt},
        {"C1 control inside", "sk-ant-api03\u0080" + std::string(30, 'k'), std::nullopt},
    };
    const std::string earlier = "sk-ant-earlier-" + std::string(20, 'e');
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        secrets->put_item(ai::kProviderKeyService, ai::kProviderKeyAccount, earlier);
        if (c.stored) {
            EXPECT_EQ(call_ok("ai_set_provider_key", {{"key", c.given}}), nullptr);
            EXPECT_EQ(stored_key(), c.stored);
        } else {
            const json refused = call_failing("ai_set_provider_key", {{"key", c.given}});
            EXPECT_EQ(refused, (json{{"kind", "InvalidArgument"}, {"message", kRefusal}, {"path", nullptr}}));
            EXPECT_EQ(stored_key(), earlier);  // a refused key leaves the stored one
        }
    }
}

TEST_F(AiCommands, AFailedStoreWriteIsInternalAndKeepsTheOldItems) {
    const std::string earlier = "sk-ant-earlier-" + std::string(20, 'e');
    const std::string old_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    secrets->put_item(ai::kProviderKeyService, ai::kProviderKeyAccount, earlier);
    secrets->put_item(ai::kInstallIdService, ai::kInstallIdAccount, old_id);
    error::AppError unreachable = error::make_error(error::ErrorKind::Internal, "no Secret Service");
    unreachable.code = static_cast<int>(platform::SecretStoreFailure::Unreachable);
    secrets->fail_set(unreachable);
    std::vector<std::string> lines;
    {
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(call_failing("ai_set_provider_key", {{"key", kGoodKey}})["kind"], "Internal");
        EXPECT_EQ(call_failing("ai_reset_install_id")["kind"], "Internal");
    }
    EXPECT_EQ(stored_key(), earlier);
    EXPECT_EQ(secrets->item(ai::kInstallIdService, ai::kInstallIdAccount), old_id);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_NE(all.find("could not store the AI provider key"), std::string::npos) << all;
    EXPECT_NE(all.find("velmor_one_lib::ai::anthropic"), std::string::npos) << all;
    EXPECT_NE(all.find("keychain write failed"), std::string::npos) << all;
    EXPECT_NE(all.find("\"code\":2"), std::string::npos) << all;
    EXPECT_EQ(all.find(kGoodKey), std::string::npos) << all;
}

TEST_F(AiCommands, ClearAlwaysRepliesNull) {
    EXPECT_EQ(call_ok("ai_clear_provider_key"), nullptr);  // nothing stored
    secrets->put_item(ai::kProviderKeyService, ai::kProviderKeyAccount, kGoodKey);
    EXPECT_EQ(call_ok("ai_clear_provider_key"), nullptr);
    EXPECT_EQ(stored_key(), std::nullopt);
    secrets->put_item(ai::kProviderKeyService, ai::kProviderKeyAccount, kGoodKey);
    secrets->fail_remove(error::make_error(error::ErrorKind::Internal, "no Secret Service"));
    EXPECT_EQ(call_ok("ai_clear_provider_key"), nullptr);
}

TEST_F(AiCommands, AfterAResetTheNextGatewayRequestCarriesANewId) {
    const std::string old_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    secrets->put_item(ai::kInstallIdService, ai::kInstallIdAccount, old_id);
    EXPECT_EQ(call_ok("ai_reset_install_id"), nullptr);
    const auto stored = secrets->item(ai::kInstallIdService, ai::kInstallIdAccount);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(std::regex_match(
        *stored, std::regex(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")));
    EXPECT_NE(*stored, old_id);

    std::string reply;
    const auto sent = ai::send_gateway_request(*app.state->ai, *secrets, "/v1/assistant/chat", {{"messages", json::array()}},
                                               [&](const json& value) -> support::ReadResult<void> {
                                                   reply = value.dump();
                                                   return {};
                                               });
    ASSERT_TRUE(sent);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].header("X-Velmor-Install-Id"), *stored);
}

class AiHistory : public AiCommands {
protected:
    void insert(const std::string& id, const std::string& created_at, const std::string& response_sql,
                const std::string& error_kind_sql = "NULL", const std::string& prompt_sql = "'what is big?'") {
        const std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.execute(
            "INSERT INTO ai_history (id, kind, prompt, response_json, status, error_kind, created_at) VALUES ('" + id +
            "', 'chat', " + prompt_sql + ", " + response_sql + ", 'ok', " + error_kind_sql + ", '" + created_at +
            "')"));
    }
    void insert_many(int count) {
        for (int i = 0; i < count; ++i) {
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02dZ", i / 60 % 60, i % 60);
            insert("row-" + std::to_string(i), std::string(stamp) + std::to_string(i / 3600), "NULL");
        }
    }
};

TEST_F(AiHistory, ListsNewestFirstWithItsNullRules) {
    EXPECT_EQ(call_ok("ai_history"), json::array());
    insert("a", "2026-03-01T10:00:00Z", R"('{"reply":"caches","actions":[]}')", "NULL");
    insert("b", "2026-03-02T10:00:00Z", "'{not json'", "'AIUnavailable'");
    insert("c", "2026-02-28T10:00:00Z", "NULL");
    const auto reply = app.invoke("ai_history", json{{"limit", nullptr}});
    ASSERT_TRUE(reply && reply->ok);
    const json listed = json::parse(reply->json);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(reply->json.starts_with(
              R"([{"id":"b","kind":"chat","prompt":"what is big?","response":null,"status":"ok","errorKind":"AIUnavailable","createdAt":"2026-03-02T10:00:00Z"},)"))
        << reply->json;
    EXPECT_EQ(listed[1]["id"], "a");
    EXPECT_EQ(listed[1]["response"], (json{{"reply", "caches"}, {"actions", json::array()}}));
    EXPECT_EQ(listed[1]["errorKind"], nullptr);
    EXPECT_EQ(listed[2]["id"], "c");
    EXPECT_EQ(listed[2]["response"], nullptr);
}

TEST_F(AiHistory, BoundsItsLimit) {
    insert_many(501);
    EXPECT_EQ(call_ok("ai_history").size(), 100u);
    EXPECT_EQ(call_ok("ai_history", {{"limit", 0}}).size(), 1u);
    EXPECT_EQ(call_ok("ai_history", {{"limit", 7}}).size(), 7u);
    EXPECT_EQ(call_ok("ai_history", {{"limit", 100000}}).size(), 500u);
    EXPECT_TRUE(call_failing("ai_history", {{"limit", -1}}).is_string());
}

TEST_F(AiHistory, AnUnreadableRowFailsTheWholeCall) {
    insert("a", "2026-03-01T10:00:00Z", "NULL");
    insert("b", "2026-03-02T10:00:00Z", "NULL", "NULL", "x'ff00'");
    EXPECT_EQ(call_failing("ai_history")["kind"], "Database");
}

}  // namespace
}  // namespace velmor::testing
