// The gateway procedure against loopback HTTPS fakes over real sockets: the
// attempts, pauses and fallback header, the status table, Retry-After, the
// reply cap and the strict reply parse, transport failures, the headers as
// they go over the wire, and the installation id kept in the secret store.
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/client.hpp"
#include "fakes/fake_secret_store.hpp"
#include "logging/log.hpp"
#include "support/fake_gateway.hpp"
#include "support/uuid.hpp"

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;
using error::AppError;
using error::ErrorKind;
using ms = std::chrono::milliseconds;

// The third group must start with the version digit 4 and the fourth with 8, 9, a or b. Used with
// regex_match, so nothing may stand before or after the id, and upper case fails.
const std::regex kLowerV4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// Lets a test compare the whole error, so that the wording is checked and not just the kind.
AppError unavailable(std::string message) { return error::make_error(ErrorKind::AIUnavailable, std::move(message)); }
const AppError kInvalid = error::make_error(ErrorKind::AIInvalidResponse);

// The reply record the tests read: {"reply": text, "actions": array}.
ai::ReplyReader chat_reader(std::string& reply) {
    // The reader keeps a reference to the caller's string, which must outlive it. Both fields are
    // read before the first refusal is picked, so the string may already be filled when the reply
    // is refused for its actions.
    return [&reply](const nlohmann::json& value) -> support::ReadResult<void> {
        static constexpr std::array<std::string_view, 2> kFields{"reply", "actions"};
        auto record = support::RecordReader::open(value, "ChatResponseWire", kFields);
        if (!record) return tl::unexpected(record.error());
        nlohmann::json actions;
        return support::first_refusal(
            {support::read_required(*record, "reply", reply, support::read_string),
             support::read_required(*record, "actions", actions,
                                    [](const nlohmann::json& v) -> support::ReadResult<nlohmann::json> {
                                        // Null is refused like any other value that is not an
                                        // array; the "actions null" case depends on it. The array
                                        // itself is checked and then dropped.
                                        if (!v.is_array()) return tl::unexpected(support::invalid_type(v, "a sequence"));
                                        return v;
                                    })});
    };
}

// What one call leaves behind: its result, the pauses it asked for in order, the reply text, and
// the log lines at WARN level.
struct Outcome {
    error::Result<void> result;
    std::vector<ms> pauses;
    std::string reply;
    std::vector<std::string> warnings;
};

class Gateway : public ::testing::Test {
protected:
    FakeSecretStore secrets;
    // ordered_json keeps the members as listed, so dump() gives the very bytes a request should
    // carry. The accented letter puts a character of more than one byte into the body.
    const nlohmann::ordered_json request_body{{"messages", {{{"role", "user"}, {"content", "Hé, what fills my disk?"}}}},
                                      {"context", {{"privacyMode", "metadata_ai"}}}};

    // Starts from the real client's settings and changes just the two time-outs, then builds a new
    // HTTP client from them. The replaced sleep notes each pause without waiting, so a 10 s pause
    // costs the test nothing. It holds a reference to the vector, which must outlive the client.
    static ai::AiClient client_for(const support::HttpEndpoint& endpoint, std::vector<ms>& pauses,
                                   ms total = 20s, ms connect = 2s) {
        ai::AiClient client = ai::make_ai_client(endpoint).value();
        support::HttpSettings settings = client.http.settings();
        settings.total_timeout = total;
        settings.connect_timeout = connect;
        client.http = support::HttpClient::create(settings).value();
        client.sleep = [&pauses](ms pause) { pauses.push_back(pause); };
        return client;
    }

    Outcome send(const support::HttpEndpoint& endpoint, ms total = 20s, ms connect = 2s) {
        Outcome out;
        // The capture has to exist before the call and stay until it ends, or warnings would be
        // missed. It writes into out, which is declared first and so is destroyed after it.
        const logging::ScopedCapture capture([&](std::string_view line) {
            if (line.find("\"WARN\"") != std::string_view::npos) {
                out.warnings.emplace_back(line);
            }
        });
        const ai::AiClient client = client_for(endpoint, out.pauses, total, connect);
        out.result = ai::send_gateway_request(client, secrets, "/v1/assistant/chat", request_body, chat_reader(out.reply));
        return out;
    }
};

// One scripted exchange: the replies the fake gives in turn, then the error, the number of
// requests and the exact pauses expected. An empty {} among the replies is the fake's default
// answer, which counts as a success.
struct ScriptCase {
    const char* name;
    std::vector<GatewayReply> replies;
    std::optional<AppError> error;  // nullopt: the call succeeds
    std::size_t requests;
    std::vector<ms> pauses;
};

// The body "{}" has neither reply nor actions, so it could not pass the reader; whatever comes out
// was decided by the status.
GatewayReply status(int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
    GatewayReply reply;
    reply.body = "{}";
    reply.status = code;
    reply.headers = std::move(headers);
    return reply;
}
GatewayReply retry_after(std::string value) { return status(429, {{"Retry-After", std::move(value)}}); }
GatewayReply reply_body(std::string text) {
    GatewayReply reply;
    reply.body = std::move(text);
    return reply;
}
// Everything but the delay stays at the fake's default, so an attempt that fails with this reply
// fails for its lateness.
GatewayReply delayed(ms delay) {
    GatewayReply reply;
    reply.delay = delay;
    return reply;
}
GatewayReply cut_short(std::string text) {
    GatewayReply reply = reply_body(std::move(text));
    reply.cut_short = true;
    return reply;
}
GatewayReply error_page(int code, std::string text) {
    GatewayReply reply = reply_body(std::move(text));
    reply.status = code;
    return reply;
}

// A valid reply of exactly `size` bytes: the reply text fills the rest.
std::string reply_of_size(std::size_t size) {
    const std::string shell = R"({"reply":"","actions":[]})";
    std::string text = shell;
    // Offset 10 is just past the opening quote of the reply value. The shell is 25 bytes long, so
    // a size of 2000 inserts 1975 letters; a size below 25 would make the unsigned subtraction
    // wrap.
    text.insert(10, std::string(size - shell.size(), 'x'));
    return text;
}

TEST_F(Gateway, FollowsTheStatusTableRetryAfterAndReplyRules) {
    // Shared by 401 and 403, neither of which is tried again.
    const AppError declined = unavailable("Velmor AI declined requests from this installation \u2014 try again later");
    // Reached in two ways: the gateway asks for a longer wait than the client accepts, or the last
    // attempt also ends in 429.
    const AppError usage_limit = unavailable("you've reached the Velmor AI usage limit \u2014 try again shortly");
    // Shown once the third attempt has failed with a 5xx status; the 502, 504, 599 row shows that
    // the exact code does not matter.
    const AppError service = unavailable("the service had an error");
    // Pauses of 800 ms and 1600 ms precede the second and third attempts. A 429 puts its own wait
    // in front: two replies asking for 1 s give 1 s, 800 ms, 1 s, 1600 ms. Retry-After is honored
    // up to 10, while 11 ends the call at once, and an absent or unreadable value counts as 2 s. A
    // reply that arrives with status 200 but is too long, malformed or cut short is final and is
    // not tried again.
    const std::vector<ScriptCase> cases{
        {"503 then 200", {status(503), {}}, std::nullopt, 2, {800ms}},
        {"500 three times", {status(500), status(500), status(500)}, service, 3, {800ms, 1600ms}},
        {"502, 504, 599", {status(502), status(504), status(599)}, service, 3, {800ms, 1600ms}},
        {"401", {status(401)}, declined, 1, {}},
        {"403", {status(403)}, declined, 1, {}},
        {"426", {status(426)}, unavailable("update velmor one to keep using Velmor AI"), 1, {}},
        {"404", {status(404)}, unavailable("the request was rejected (404)"), 1, {}},
        {"302 not followed", {status(302, {{"Location", "/v1/assistant/chat"}})},
         unavailable("the request was rejected (302)"), 1, {}},
        {"429 retry after 10", {retry_after("10"), {}}, std::nullopt, 2, {10s, 800ms}},
        {"429 retry after 11", {retry_after("11")}, usage_limit, 1, {}},
        {"429 without retry after", {status(429), {}}, std::nullopt, 2, {2s, 800ms}},
        {"429 retry after +5", {retry_after("+5"), {}}, std::nullopt, 2, {5s, 800ms}},
        {"429 retry after 0", {retry_after("0"), {}}, std::nullopt, 2, {0s, 800ms}},
        {"429 retry after -1", {retry_after("-1"), {}}, std::nullopt, 2, {2s, 800ms}},
        {"429 retry after a date", {retry_after("Wed, 21 Oct 2026 07:28:00 GMT"), {}}, std::nullopt, 2, {2s, 800ms}},
        {"429 retry after 2^64", {retry_after("18446744073709551616"), {}}, std::nullopt, 2, {2s, 800ms}},
        {"429 on the third attempt", {status(500), status(503), retry_after("1")}, usage_limit, 3, {800ms, 1600ms}},
        {"429 twice then 500", {retry_after("1"), retry_after("1"), status(500)}, service, 3,
         {1s, 800ms, 1s, 1600ms}},
        {"body of exactly the cap", {reply_body(reply_of_size(ai::kMaxGatewayReplyBytes))}, std::nullopt, 1, {}},
        {"body one byte past the cap", {reply_body(reply_of_size(ai::kMaxGatewayReplyBytes + 1))}, kInvalid, 1, {}},
        {"error page past the cap is decided by status", {error_page(500, std::string(3'000'000, 'e')), {}},
         std::nullopt, 2, {800ms}},
        {"not JSON", {reply_body("<html>busy</html>")}, kInvalid, 1, {}},
        {"reply given twice", {reply_body(R"({"reply":"a","reply":"b","actions":[]})")}, kInvalid, 1, {}},
        {"actions null", {reply_body(R"({"reply":"a","actions":null})")}, kInvalid, 1, {}},
        {"trailing data", {reply_body(R"({"reply":"a","actions":[]} {})")}, kInvalid, 1, {}},
        {"trailing white space", {reply_body("{\"reply\":\"a\",\"actions\":[]} \n")}, std::nullopt, 1, {}},
        {"unknown member ignored", {reply_body(R"({"reply":"a","actions":[],"model":"m"})")}, std::nullopt, 1, {}},
        {"body cut short", {cut_short(reply_of_size(2000))},
         unavailable("the response was interrupted"), 1, {}},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new gateway for each case keeps the request count and leftover replies of one case out
        // of the next.
        FakeGateway gateway;
        for (const GatewayReply& reply : c.replies) gateway.enqueue(reply);
        const Outcome out = send(gateway.endpoint());
        if (c.error) {
            ASSERT_FALSE(out.result);
            EXPECT_EQ(out.result.error(), *c.error);
        } else {
            // The streamed message is evaluated only if the expectation fails, so error() is not
            // read on a successful result.
            EXPECT_TRUE(out.result) << out.result.error().message;
        }
        // The count shows what the result alone cannot: that a redirect was not followed and that
        // a final status caused no second attempt.
        EXPECT_EQ(gateway.requests().size(), c.requests);
        EXPECT_EQ(out.pauses, c.pauses);
    }
}

// The 503 switches the fallback header on for the second request. The 500 that follows would not
// be a reason of its own, so the header on the third request shows that the setting lasts.
TEST_F(Gateway, RetriesWithTheSameBodyAndIdAndAFallbackHeaderAfterA503) {
    FakeGateway gateway;
    gateway.enqueue(status(503));
    gateway.enqueue(status(500));
    gateway.enqueue(reply_body(R"({"reply":"Your caches.","actions":[]})"));
    const Outcome out = send(gateway.endpoint());
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.reply, "Your caches.");

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    // A set drops duplicates, so three entries at the end mean that each attempt had its own
    // request id, while the install id stays the same.
    std::set<std::string> request_ids;
    for (const GatewayRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1/assistant/chat");
        // Compared as bytes: the body must not be reordered or changed between attempts.
        EXPECT_EQ(request.body, request_body.dump());
        EXPECT_EQ(request.header("X-Velmor-Install-Id"), requests[0].header("X-Velmor-Install-Id"));
        EXPECT_TRUE(std::regex_match(request.header("X-Velmor-Request-Id"), kLowerV4));
        request_ids.insert(request.header("X-Velmor-Request-Id"));
    }
    EXPECT_EQ(request_ids.size(), 3u);
    EXPECT_FALSE(requests[0].has("X-Velmor-Provider-Fallback"));
    EXPECT_EQ(requests[1].header("X-Velmor-Provider-Fallback"), "1");
    EXPECT_EQ(requests[2].header("X-Velmor-Provider-Fallback"), "1");  // never cleared within the call
    // The store was empty at the start, so this also shows that the id made for the call was
    // saved.
    EXPECT_EQ(requests[0].header("X-Velmor-Install-Id"), secrets.item(ai::kInstallIdService, ai::kInstallIdAccount));
}

TEST_F(Gateway, WarnsOnceWhenAReplyFailsTheSchema) {
    FakeGateway gateway;
    // Doubles as a marker: the warning must report the failure without quoting the reply.
    gateway.enqueue(reply_body("not json at all"));
    const Outcome out = send(gateway.endpoint());
    ASSERT_FALSE(out.result);
    std::size_t schema_warnings = 0;
    // Other warnings may occur; only those about the schema are counted.
    for (const std::string& line : out.warnings) {
        if (line.find("ai response failed schema validation") != std::string::npos) {
            ++schema_warnings;
            EXPECT_NE(line.find("velmor_one_lib::ai::client"), std::string::npos) << line;
            EXPECT_EQ(line.find("not json at all"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(schema_warnings, 1u);
}

TEST_F(Gateway, MapsTransportFailuresAndRetriesThem) {
    {
        SCOPED_TRACE("connection refused");
        // Nothing listens on this port, so each attempt fails before any request is sent. Two
        // recorded pauses mean three attempts.
        const std::string refused = "https://127.0.0.1:" + std::to_string(closed_loopback_port());
        const Outcome out = send({refused, std::nullopt});
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), error::make_error(ErrorKind::NetworkUnavailable));
        EXPECT_EQ(out.pauses, (std::vector<ms>{800ms, 1600ms}));
    }
    {
        SCOPED_TRACE("handshake never answered");
        SilentListener silent;
        // The 200 ms connect limit has to cover the TLS handshake as well. With a total of 20 s,
        // the connect limit is the one that ends the attempt, and the error is the same as for a
        // refused connection.
        const Outcome out = send({silent.url(""), std::nullopt}, 20s, 200ms);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), error::make_error(ErrorKind::NetworkUnavailable));
    }
    {
        SCOPED_TRACE("no reply within the total time-out");
        FakeGateway gateway;
        // Each reply comes after 700 ms against a total limit of 300 ms. Three are queued because
        // a time-out is retried, so each attempt needs a late answer of its own.
        for (int i = 0; i < 3; ++i) gateway.enqueue(delayed(700ms));
        const Outcome out = send(gateway.endpoint(), 300ms);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), unavailable("the request timed out"));
        EXPECT_EQ(gateway.requests().size(), 3u);
        EXPECT_EQ(out.pauses, (std::vector<ms>{800ms, 1600ms}));
    }
    {
        SCOPED_TRACE("closed right after the handshake");
        // The connection is made but no response arrives, which is retried. That differs from the
        // body cut short in the table above, where the response had begun and one request was all.
        RawTlsListener closing("", true);
        const Outcome out = send(closing.endpoint());
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error(), unavailable("network error"));
        EXPECT_EQ(out.pauses, (std::vector<ms>{800ms, 1600ms}));
    }
}

TEST_F(Gateway, SendsItsHeadersInOrderOnTheWire) {
    // Records the raw request head, so order and spelling can be checked as sent and not as a
    // parser reports them.
    RawTlsListener listener(R"({"reply":"ok","actions":[]})");
    const Outcome out = send(listener.endpoint());
    ASSERT_TRUE(out.result) << out.result.error().message;
    const auto heads = listener.heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads[0];
    EXPECT_TRUE(head.starts_with("POST /v1/assistant/chat HTTP/1.1\r\n")) << head;
    // Read after the call because the call itself creates and stores the id.
    const std::string install_id = *secrets.item(ai::kInstallIdService, ai::kInstallIdAccount);
    // Each text includes the line breaks around the header, so a match covers a whole line. The
    // request id is random and is matched by its name alone.
    const std::vector<std::string> in_order{"\r\nContent-Type: application/json\r\n",
                                            "\r\nX-Velmor-Install-Id: " + install_id + "\r\n",
                                            "\r\nX-Velmor-Client: velmor-one-linux/1.2.0\r\n",
                                            "\r\nX-Velmor-Request-Id: "};
    std::size_t at = 0;
    for (const std::string& line : in_order) {
        const auto found = head.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after position " << at << " in\n" << head;
        // Neighboring headers share one line break: it ends the first text and begins the second.
        // Moving on by a single character leaves that break in reach; skipping the whole match
        // would miss a header that follows directly.
        at = found + 1;
    }
    EXPECT_NE(head.find("\r\nUser-Agent: VelmorOne/1.2.0 (macOS)"), std::string::npos) << head;
    EXPECT_EQ(head.find("X-Velmor-Provider-Fallback"), std::string::npos) << head;
}

// Every spelling accepted here is sent exactly as stored, not rewritten to the lower-case
// hyphenated form. An unusable value is replaced by a new id, which also overwrites it in the
// store.
TEST_F(Gateway, SendsTheStoredInstallIdOrReplacesAnUnusableOne) {
    struct IdCase {
        const char* name;
        std::optional<std::string> stored;
        bool kept;
    };
    // The refused rows are near misses: one digit short, a hyphen one place late at the right
    // length, and 36 bytes of which the last two are not valid UTF-8.
    const std::vector<IdCase> cases{
        {"none", std::nullopt, false},
        {"hyphenated", "0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"braced", "{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"urn", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"32 digits", "0f8fad5bd9cb469fa16570867728950e", true},
        {"junk", "not-an-install-id", false},
        {"31 digits", "0f8fad5bd9cb469fa16570867728950", false},
        {"hyphen misplaced", "0f8fad5bd-9cb-469f-a165-70867728950e", false},
        {"not UTF-8", std::string("0f8fad5b-d9cb-469f-a165-7086772895\xff\xfe"), false},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSecretStore store;
        // The "none" row leaves the store empty, which is the state of a first start.
        if (c.stored) store.put_item(ai::kInstallIdService, ai::kInstallIdAccount, *c.stored);
        const std::string id = ai::load_or_create_install_id(store);
        if (c.kept) {
            EXPECT_EQ(id, *c.stored);
        } else {
            EXPECT_TRUE(std::regex_match(id, kLowerV4)) << id;
            EXPECT_EQ(store.item(ai::kInstallIdService, ai::kInstallIdAccount), id);
        }
    }
}

TEST_F(Gateway, AnIdThatCannotBeStoredIsUsedOnceWithAWarning) {
    FakeGateway gateway;
    // A usable id is present but cannot be read, so the client must take a new one without
    // touching the stored one.
    secrets.put_item(ai::kInstallIdService, ai::kInstallIdAccount, "0f8fad5b-d9cb-469f-a165-70867728950e");
    secrets.fail_get(error::make_error(ErrorKind::Internal, "the keyring is locked"));
    secrets.fail_set(error::make_error(ErrorKind::Internal, "the keyring is locked"));
    // Neither call has a queued reply; the fake's default answer makes both succeed. A locked
    // keyring must not stop a request.
    const Outcome first = send(gateway.endpoint());
    const Outcome second = send(gateway.endpoint());
    ASSERT_TRUE(first.result && second.result);

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(std::regex_match(requests[0].header("X-Velmor-Install-Id"), kLowerV4));
    // Nothing could be saved, so the second call makes another id instead of reusing the first.
    EXPECT_NE(requests[0].header("X-Velmor-Install-Id"), requests[1].header("X-Velmor-Install-Id"));
    EXPECT_NE(requests[0].header("X-Velmor-Install-Id"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(secrets.item(ai::kInstallIdService, ai::kInstallIdAccount), "0f8fad5b-d9cb-469f-a165-70867728950e");
    for (const Outcome* out : {&first, &second}) {
        // Exactly one warning for each call, although both reading and writing the store fail.
        ASSERT_EQ(out->warnings.size(), 1u);
        EXPECT_NE(out->warnings[0].find("could not persist install id; using an ephemeral id"), std::string::npos);
    }
}

// A leading plus is accepted, but white space, signs, fractions and dates are not. The largest
// 64-bit value is read, and one more gives nullopt instead of a clamped number; the status table
// above shows such a header leading to the 2 s wait.
TEST(RetryAfter, ReadsOnlyPlainUnsignedDecimals) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
        {"0", 0}, {"10", 10}, {"+5", 5}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"5 ", std::nullopt}, {"1.5", std::nullopt},
        {"5\x7f", std::nullopt}, {"\xc3\xa9", std::nullopt}, {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ai::parse_retry_after(text), expected) << text;
    }
}

}  // namespace
}  // namespace velmor::testing
