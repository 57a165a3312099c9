// The own-key call against a loopback Messages fake: the headers as they go
// over the wire, the exact body, every reply shape and error status, and that
// nothing is sent without a key.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/chat.hpp"
#include "fakes/fake_secret_store.hpp"
#include "logging/log.hpp"
#include "support/fake_gateway.hpp"

namespace velmor::testing {
namespace {

using error::AppError;
using error::ErrorKind;
using nlohmann::json;

const std::string kKey = "sk-ant-api03-OWNKEYCANARY-" + std::string(20, 'q');
const json kContext{{"privacyMode", "metadata_ai"}, {"storage", nullptr}};
const std::vector<ai::ChatMessage> kConversation{{ai::ChatRole::User, "Hi"},
                                                 {ai::ChatRole::Assistant, "Hello"},
                                                 {ai::ChatRole::User, " What fills my disk? "}};

AppError unavailable(std::string message) { return error::make_error(ErrorKind::AIUnavailable, std::move(message)); }
const AppError kInvalid = error::make_error(ErrorKind::AIInvalidResponse);

// A 200 Messages reply whose one text block is `text`.
std::string message_reply(const std::string& text, const json& extra = json::object()) {
    json body{{"id", "msg_1"}, {"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"}};
    body.update(extra);
    return body.dump();
}

GatewayReply reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    GatewayReply out;
    out.status = status;
    out.body = std::move(body);
    out.headers = std::move(headers);
    return out;
}

std::string error_body(const std::string& message) { return json{{"error", {{"message", message}}}}.dump(); }

struct Outcome {
    error::Result<ai::OwnKeyReply> result;
    std::vector<std::string> warnings;
};

class OwnKey : public ::testing::Test {
protected:
    FakeSecretStore secrets;
    FakeGateway provider;

    void SetUp() override { secrets.put_item(ai::kProviderKeyService, ai::kProviderKeyAccount, kKey); }
    Outcome send(const support::HttpEndpoint& endpoint) {
        Outcome out{error::fail(kInvalid), {}};
        const logging::ScopedCapture capture([&](std::string_view line) {
            if (line.find("\"WARN\"") != std::string_view::npos) out.warnings.emplace_back(line);
        });
        out.result = ai::send_own_key_request(secrets, endpoint, kConversation, kContext, "claude-test");
        return out;
    }
};

TEST_F(OwnKey, SendsTheKeyOnlyInItsHeaderAndTheBodyExactly) {
    RawTlsListener listener(message_reply(R"({"reply":"ok","actions":[]})"));
    ASSERT_TRUE(send(listener.endpoint()).result);
    const std::vector<std::string> heads = listener.heads();
    ASSERT_EQ(heads.size(), 1u);
    std::vector<std::string> named;
    std::istringstream lines(heads[0]);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("x-velmor"), std::string::npos) << line;
        if (lower.starts_with("content-type") || lower.starts_with("x-api-key") ||
            lower.starts_with("anthropic-version") || lower.starts_with("user-agent") || lower.starts_with("post")) {
            named.push_back(line);
        }
    }
    EXPECT_EQ(named, (std::vector<std::string>{"POST /v1/messages HTTP/1.1", "User-Agent: velmor-one-linux/1.2.0",
                                               "content-type: application/json", "x-api-key: " + kKey,
                                               "anthropic-version: 2023-06-01"}));

    provider.enqueue(reply(200, message_reply(R"({"reply":"ok"})")));
    const Outcome out = send(provider.endpoint());
    ASSERT_TRUE(out.result) << out.result.error().message;
    std::ifstream file(std::string(VELMOR_TEST_FIXTURES) + "/ai/system_prompt.txt", std::ios::binary);
    std::stringstream prompt;
    prompt << file.rdbuf();
    const std::string expected =
        R"({"max_tokens":8192,"messages":[{"content":"Context for this computer (metadata only):\n)"
        R"({\"privacyMode\":\"metadata_ai\",\"storage\":null}","role":"user"},{"content":"Hi","role":"user"},)"
        R"({"content":"Hello","role":"assistant"},{"content":" What fills my disk? ","role":"user"}],)"
        R"("model":"claude-test","output_config":{"effort":"low","format":{"schema":{"additionalProperties":false,)"
        R"("properties":{"actions":{"items":{"additionalProperties":true,"properties":{"label":{"type":"string"},)"
        R"("route":{"type":"string"},"type":{"enum":["navigate","start_scan","review_cleanup","organize_folder"],)"
        R"("type":"string"}},"required":["type"],"type":"object"},"type":"array"},"reply":{"type":"string"}},)"
        R"("required":["reply","actions"],"type":"object"},"type":"json_schema"}},"system":)" +
        json(prompt.str()).dump() + "}";
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, expected);
    EXPECT_EQ(out.result->bytes_sent, expected.size());
    EXPECT_EQ(requests[0].body.find(kKey), std::string::npos);
}

TEST_F(OwnKey, WithoutAKeyNothingIsSent) {
    ASSERT_TRUE(secrets.remove(ai::kProviderKeyService, ai::kProviderKeyAccount));
    const Outcome out = send(provider.endpoint());
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error(),
              unavailable("no API key saved. Add one in Settings \u2192 AI, or switch back to Velmor AI."));
    EXPECT_TRUE(provider.requests().empty());
}

struct ReplyCase {
    const char* name;
    GatewayReply reply;
    std::optional<AppError> error;  // nullopt: accepted
    const char* warning = nullptr;  // the one warning expected, if any
};

class OwnKeyReplies : public OwnKey, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(OwnKeyReplies, AreReadOnceWithoutRetry) {
    const ReplyCase& c = GetParam();
    provider.enqueue(c.reply);
    const Outcome out = send(provider.endpoint());
    EXPECT_EQ(provider.requests().size(), 1u);
    if (!c.error) {
        ASSERT_TRUE(out.result) << out.result.error().message;
        EXPECT_EQ(out.result->wire.reply, "fine");
    } else {
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), *c.error);
    }
    if (c.warning != nullptr) {
        ASSERT_EQ(out.warnings.size(), 1u);
        EXPECT_NE(out.warnings[0].find(c.warning), std::string::npos) << out.warnings[0];
    } else {
        EXPECT_TRUE(out.warnings.empty()) << out.warnings[0];
    }
}

const std::string kFine = R"({"reply":"fine","actions":[{"type":"navigate","route":"/","label":"Home"}]})";

INSTANTIATE_TEST_SUITE_P(
    Table, OwnKeyReplies,
    ::testing::Values(
        ReplyCase{"json_in_a_text_block", reply(200, message_reply(kFine)), std::nullopt},
        ReplyCase{"blocks_joined_then_trimmed",
                  reply(200, json{{"content",
                                   {{{"type", "text"}, {"text", "  {\"reply\":"}},
                                    {{"type", "thinking"}, {"thinking", "x"}},
                                    {{"type", "text"}, {"text", "\"fine\"}\n"}}}}}
                                 .dump()),
                  std::nullopt},
        ReplyCase{"without_actions", reply(200, message_reply(R"({"reply":"fine"})")), std::nullopt},
        ReplyCase{"fenced_json", reply(200, message_reply("```json\n" + kFine + "\n```")), kInvalid,
                  "structured output did not parse as JSON"},
        ReplyCase{"without_reply", reply(200, message_reply(R"({"actions":[]})")), kInvalid,
                  "direct provider reply did not match the expected shape"},
        ReplyCase{"only_a_non_text_block", reply(200, R"({"content":[{"type":"tool_use","id":"x"}]})"), kInvalid},
        ReplyCase{"max_tokens", reply(200, message_reply(kFine, {{"stop_reason", "max_tokens"}})),
                  unavailable("the reply was too long to finish")},
        ReplyCase{"refusal_explained",
                  reply(200, message_reply(kFine, {{"stop_reason", "refusal"},
                                                   {"stop_details", {{"explanation", "not about computers"}}}})),
                  unavailable("not about computers")},
        ReplyCase{"refusal_unexplained", reply(200, message_reply(kFine, {{"stop_reason", "refusal"}})),
                  unavailable("the model declined this request")},
        ReplyCase{"duplicate_member_of_the_message", reply(200, R"({"content":[],"content":[]})"), kInvalid},
        ReplyCase{"400_with_399_bytes", reply(400, error_body(std::string(399, 'm'))),
                  unavailable(std::string(399, 'm'))},
        ReplyCase{"400_with_400_bytes", reply(400, error_body(std::string(400, 'm'))),
                  unavailable("the provider rejected the request")},
        ReplyCase{"422_without_body", reply(422, "oops"), unavailable("the provider rejected the request")},
        ReplyCase{"401_whatever_it_says", reply(401, error_body("invalid x-api-key")),
                  unavailable("your API key was rejected. Check it in Settings \u2192 AI.")},
        ReplyCase{"402_with_message", reply(402, error_body("Your credit balance is too low")),
                  unavailable("Your credit balance is too low")},
        ReplyCase{"402_without_message", reply(402, R"({"error":{"message":null}})"),
                  unavailable("your API account has no credit left")},
        ReplyCase{"429_retry_after_30", reply(429, "{}", {{"Retry-After", "30"}}),
                  unavailable("your API account is rate limited. Try again in 30s.")},
        ReplyCase{"429_without_retry_after", reply(429, "{}"), unavailable("your API account is rate limited.")},
        ReplyCase{"429_unreadable_retry_after", reply(429, "{}", {{"Retry-After", "abc"}}),
                  unavailable("your API account is rate limited.")},
        ReplyCase{"500", reply(500, "{}"), unavailable("the provider had an error")},
        ReplyCase{"201", reply(201, message_reply(kFine)), unavailable("the request was rejected (201)")},
        ReplyCase{"over_the_cap_with_400", reply(400, std::string(2'097'153, ' ')), kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::testing
