/*
 * Drives the HTTPS client against local servers and checks both sides of the exchange: what the
 * client returns and what arrived at the server. The fixture registers its routes, starts a TLS
 * server and hands out settings that trust the server's certificate. One handler records each
 * request for the tests to read; others redirect, stall, cut a body short or send bodies of a
 * chosen size. Handlers and test code run at the same time, so they share the recorded request and
 * the release flag under one mutex. Two further tests cover the URL helpers without a server.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "logging/log.hpp"
#include "support/http.hpp"
#include "support/fake_gateway.hpp"
#include "support/tls_server.hpp"

namespace velmor::support {
namespace {

using namespace std::chrono_literals;

// For assertion messages: what a failed request reported.
std::string describe(const HttpResult& result) {
    // The failure kind is printed as the number of its enumerator, and sent as 0 or 1.
    if (result) return "status " + std::to_string(result->status);
    return "failure kind " + std::to_string(static_cast<int>(result.error().kind)) + ", sent " +
           std::to_string(result.error().request_sent) + ", status " + std::to_string(result.error().status);
}

// What the fake service saw of the last request.
struct SeenRequest {
    std::string method;
    std::string body;
    std::string user_agent;
    std::string custom_header;
    // Kept apart from the value, because a missing header and an empty one both read as an empty
    // string.
    bool has_content_type = false;
    std::string content_type;
    bool has_expect = false;
    int remote_port = 0;  // the client's end of the connection
};

class HttpClientTest : public ::testing::Test {
protected:
    // All routes are registered before the server starts, so a request cannot meet a half-filled
    // table.
    void SetUp() override {
        auto& routes = server_.server();
        const auto record = [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex_);
            // The values are assigned by position, so their order must follow the fields of
            // SeenRequest. Each recorded request replaces the one before.
            seen_ = SeenRequest{request.method,
                                request.body,
                                request.get_header_value("User-Agent"),
                                request.get_header_value("X-Custom"),
                                request.has_header("Content-Type"),
                                request.get_header_value("Content-Type"),
                                request.has_header("Expect"),
                                request.remote_port};
            response.set_header("X-Reply", "yes");
            response.set_content("reply to " + request.method, "text/plain");
        };
        routes.Get("/echo", record);
        routes.Post("/echo", record);
        routes.Delete("/echo", record);
        // Points to /target on the same server, where a counter reveals a client that follows the
        // redirect.
        routes.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", server_.url("/target"));
        });
        routes.Get("/target", [this](const httplib::Request&, httplib::Response& response) {
            ++target_hits_;
            response.set_content("followed", "text/plain");
        });
        routes.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            // The wait gives the mutex back while it sleeps; otherwise TearDown could not set the
            // flag that ends it.
            std::unique_lock lock(mutex_);
            // Replies after 2 s: a client that ignored its 300 ms limit would
            // get this reply (its default limit is longer) and fail the test.
            released_.wait_for(lock, 2s, [this] { return release_slow_; });
            response.set_content("late", "text/plain");
        });
        // Bodies of a size given in the path, with and without a length.
        routes.Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            // The whole body is set at once, so the reply states its length in advance.
            response.set_content(std::string(std::stoul(request.matches[1]), 'b'), "text/plain");
        });
        routes.Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            const std::size_t size = std::stoul(request.matches[1]);
            // Called again with a growing offset until done() is called. Blocks hold at most 4096
            // bytes: 70000 bytes go out as 17 full blocks and one of 368. The client learns the
            // total only by reading to the end.
            response.set_chunked_content_provider("text/plain", [size](std::size_t offset, httplib::DataSink& sink) {
                const std::string block(std::min<std::size_t>(size - offset, 4096), 'c');
                sink.write(block.data(), block.size());
                if (offset + block.size() == size) sink.done();
                return true;
            });
        });
        routes.Get("/error-page", [](const httplib::Request&, httplib::Response& response) {
            // An error status with a body of 4096 bytes, to show that the size cap applies to such
            // replies too.
            response.status = 503;
            response.set_content(std::string(4096, 'e'), "text/html");
        });
        // Promises 1000 bytes, sends 10, then closes the connection.
        routes.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(1000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first call, at offset 0, writes 10 bytes. The next one comes with offset 10,
                // and returning false breaks off the reply with 990 bytes still owed.
                if (offset > 0) return false;
                sink.write("0123456789", 10);
                return true;
            });
        });
        // Sends the status and 10 bytes, then nothing until released.
        routes.Get("/stalled", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(1000, "text/plain", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first 10 bytes are already out, so a client that gives up here has the
                // status and part of the body.
                if (offset > 0) {
                    std::unique_lock lock(mutex_);
                    released_.wait_for(lock, 2s, [this] { return release_slow_; });
                    return false;
                }
                sink.write("0123456789", 10);
                return true;
            });
        });
        server_.start();
    }

    // Lets handlers that are still waiting in /slow or /stalled finish at once, so the end of a
    // test does not have to sit out their 2 s.
    void TearDown() override {
        {
            const std::lock_guard lock(mutex_);
            // Set under the mutex so that a handler cannot check the flag, miss the change and
            // then go to sleep after the notification.
            release_slow_ = true;
        }
        released_.notify_all();
    }

    // The total limit is generous so that only tests which set a shorter one run into it. The CA
    // path is what makes the test server's certificate acceptable.
    [[nodiscard]] HttpSettings settings() const {
        return HttpSettings{.total_timeout = 20s,
                            .connect_timeout = 2s,
                            .user_agent = "VelmorTest/7 (tests)",
                            .ca_bundle_path = server_.ca_path()};
    }

    // create() fails only without a usable libcurl; value() then throws and
    // the test fails.
    [[nodiscard]] static HttpClient client(const HttpSettings& s) { return HttpClient::create(s).value(); }

    // Returns a copy made under the lock, so the caller can examine it while the server goes on.
    [[nodiscard]] SeenRequest seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

    testing::TlsTestServer server_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_slow_ = false;
    SeenRequest seen_;
    // Atomic because the /target handler counts without taking the mutex.
    std::atomic<int> target_hits_{0};
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfA200Reply) {
    const auto response =
        client(settings()).request(HttpMethod::Get, server_.url("/echo"), {{"X-Custom", "custom value"}}, std::nullopt);

    ASSERT_TRUE(response) << describe(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "reply to GET");
    // The server sets "X-Reply"; finding it as "x-reply" shows that the lookup ignores case.
    EXPECT_EQ(response->header("x-reply"), "yes");
    const SeenRequest request = seen();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.user_agent, "VelmorTest/7 (tests)");
    EXPECT_EQ(request.custom_header, "custom value");
    EXPECT_FALSE(request.has_content_type);
}

// body and headers are what the caller passes in; wire_method and content_type are what the server
// must see.
struct MethodCase {
    const char* name;
    HttpMethod method;
    std::optional<std::string> body;
    std::vector<HttpHeader> headers;
    const char* wire_method;
    // nullopt: no Content-Type header may reach the server.
    std::optional<std::string> content_type;

    // Found by GoogleTest when it prints a parameter. Only the name is written, which keeps the
    // body of 1.5 MiB out of the messages.
    friend void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the server fixture with the parameter, so each case runs with its own server.
class HttpClientMethodTest : public HttpClientTest, public ::testing::WithParamInterface<MethodCase> {};

// curl on its own would label every POST as a form and ask large ones to
// "Expect: 100-continue"; the service must see only what the caller sent.
TEST_P(HttpClientMethodTest, SendsExactlyTheCallersMethodBodyAndContentType) {
    const MethodCase& c = GetParam();
    const auto response = client(settings()).request(c.method, server_.url("/echo"), c.headers, c.body);

    ASSERT_TRUE(response) << describe(response);
    EXPECT_EQ(response->status, 200);
    const SeenRequest request = seen();
    EXPECT_EQ(request.method, c.wire_method);
    // The server cannot tell an absent body from an empty one, so both are expected as an empty
    // string.
    EXPECT_EQ(request.body, c.body.value_or(""));
    EXPECT_EQ(request.has_content_type, c.content_type.has_value());
    if (c.content_type) {
        EXPECT_EQ(request.content_type, *c.content_type);
    }
    // Matters most for the large JSON case: its 1,572,864 bytes are of the size for which curl
    // would add this header by itself.
    EXPECT_FALSE(request.has_expect);
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, HttpClientMethodTest,
    ::testing::Values(
        MethodCase{"post_json", HttpMethod::Post, std::string(R"({"refreshToken":"abc"})"),
                   {{"Content-Type", "application/json"}}, "POST", std::string("application/json")},
        MethodCase{"post_large_json", HttpMethod::Post, std::string(1536 * 1024, 'x'),
                   {{"Content-Type", "application/json"}}, "POST", std::string("application/json")},
        MethodCase{"post_without_body", HttpMethod::Post, std::nullopt, {}, "POST", std::nullopt},
        MethodCase{"delete_with_body", HttpMethod::Delete, std::string(R"({"confirm":true})"),
                   {{"Content-Type", "application/json"}}, "DELETE", std::string("application/json")},
        MethodCase{"delete_without_body", HttpMethod::Delete, std::nullopt, {}, "DELETE", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One client (and its copies) keeps its connection from request to request;
// nothing of an earlier request's options reaches a later one, and a GET that
// carried a body does not leave it on the connection for the next request.
TEST_F(HttpClientTest, ReusesItsConnectionWithoutCarryingOverAnEarlierRequest) {
    const HttpClient first = client(settings());
    const HttpClient copy = first;  // NOLINT(performance-unnecessary-copy-initialization): the copy shares the pool
    struct Step {
        const HttpClient* client;
        HttpMethod method;
        std::vector<HttpHeader> headers;
        std::optional<std::string> body;
        std::string wire_method;
        bool same_connection;  // as the step before
    };
    // The first four requests share one connection, whichever of the two client objects sends
    // them. The fourth is a GET with a body, so the fifth must open a new connection. The later
    // steps pass no headers, which makes leftovers from the first one visible.
    const std::vector<Step> steps{
        {&first, HttpMethod::Post, {{"X-Custom", "one"}, {"Content-Type", "application/json"}}, "{\"a\":1}", "POST", false},
        {&copy, HttpMethod::Get, {}, std::nullopt, "GET", true},
        {&first, HttpMethod::Delete, {}, std::nullopt, "DELETE", true},
        {&first, HttpMethod::Get, {}, std::string("{\"ignored\":true}"), "GET", true},
        {&copy, HttpMethod::Post, {}, std::string("after"), "POST", false},
    };
    int previous_port = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const auto response = step.client->request(step.method, server_.url("/echo"), step.headers, step.body);
        ASSERT_TRUE(response) << "step " << i << ": " << describe(response);
        EXPECT_EQ(response->status, 200) << "step " << i;
        EXPECT_EQ(response->body, "reply to " + step.wire_method) << "step " << i;
        const SeenRequest request = seen();
        EXPECT_EQ(request.method, step.wire_method) << "step " << i;
        // Only the first step sends X-Custom and Content-Type; in a later step either of them
        // would be left over from it.
        EXPECT_EQ(request.custom_header, i == 0 ? "one" : "") << "step " << i;
        EXPECT_EQ(request.has_content_type, i == 0) << "step " << i;
        // For a GET the received body is left unchecked; what matters is its effect on the
        // following request.
        if (step.method != HttpMethod::Get) {
            EXPECT_EQ(request.body, step.body.value_or("")) << "step " << i;
        }
        if (i > 0) {
            // The client's port stays the same as long as the TCP connection does, so equal ports
            // mean reuse. The first step has nothing to compare with.
            EXPECT_EQ(request.remote_port == previous_port, step.same_connection) << "step " << i;
        }
        previous_port = request.remote_port;
    }
}

// A redirect counts as a successful reply: the caller gets status 302 and the Location header and
// decides for itself.
TEST_F(HttpClientTest, ReturnsARedirectWithoutFollowingIt) {
    const auto response = client(settings()).request(HttpMethod::Get, server_.url("/moved"), {}, std::nullopt);

    ASSERT_TRUE(response) << describe(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("Location"), server_.url("/target"));
    EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(HttpClientTest, RefusesAPlainHttpUrlBeforeSendingAnything) {
    // A second server without TLS that would answer if it were reached, so a refusal cannot be
    // mistaken for a failed connection.
    testing::PlainTestServer plain;
    std::atomic<int> hits{0};
    plain.server().Get("/echo", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.set_content("in clear", "text/plain");
    });
    plain.start();
    std::vector<std::string> lines;
    // Collects the log lines written while it is in scope, so it has to exist before the request
    // is made.
    const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });

    const auto response = client(settings()).request(HttpMethod::Get, plain.url("/echo"), {}, std::nullopt);

    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpFailureKind::Other);
    // The client's own answer is checked against the server's counter on the next line: nothing
    // was sent and nothing arrived.
    EXPECT_FALSE(response.error().request_sent);
    EXPECT_EQ(hits.load(), 0);
    // Exactly one line is expected, and it must include curl's own reason for the refusal.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("https request failed"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Unsupported protocol"), std::string::npos) << lines[0];
}

using testing::SilentListener;

// kind, request_sent and status are the expected answers; status is 0 where the exchange ended
// before a status arrived.
struct FailureCase {
    const char* name;
    std::string url;
    HttpRequestLimits limits;
    HttpFailureKind kind;
    bool request_sent;
    int status;
};

// Each failure is told apart by how far the exchange got, and whether the
// request left the machine: callers record sent data and choose their errors
// from these two answers.
TEST_F(HttpClientTest, ClassifiesFailuresByHowFarTheExchangeGot) {
    SilentListener silent;
    // With the usual connect limit of 2 s, the unanswered handshake would break the bound of 1.9 s
    // checked for each case.
    HttpSettings quick_connect = settings();
    quick_connect.connect_timeout = 300ms;
    // Without the test CA the certificate cannot be verified, so the connection fails before any
    // request is sent.
    HttpSettings system_trust = settings();
    system_trust.ca_bundle_path.reset();
    const HttpRequestLimits short_time{.max_body_bytes = std::nullopt, .total_timeout = 300ms};
    // Sets only the size cap and leaves the time limit of the client's settings in force.
    const auto capped = [](std::size_t bytes) { return HttpRequestLimits{.max_body_bytes = bytes, .total_timeout = {}}; };
    const std::string refused_port = "https://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/echo";

    // Each case pairs client settings with a request. Once a status has arrived it is reported
    // even though the request failed: 200 for the cut, stalled and oversized bodies, 503 for the
    // error page. The same 300 ms limit gives TimedOut when no status came and BodyInterrupted
    // when the body had begun. The caps are passed narrowly, 1025 bytes against 1024, and also by
    // a chunked body whose length is not announced.
    const std::vector<std::pair<HttpSettings, FailureCase>> cases{
        {settings(), {"connection refused", refused_port, {}, HttpFailureKind::ConnectFailed, false, 0}},
        {system_trust, {"certificate not trusted", server_.url("/echo"), {}, HttpFailureKind::ConnectFailed, false, 0}},
        {quick_connect, {"handshake never answered", silent.url("/echo"), {}, HttpFailureKind::ConnectFailed, false, 0}},
        {settings(), {"no status within the request's own limit", server_.url("/slow"), short_time,
                      HttpFailureKind::TimedOut, true, 0}},
        {settings(), {"body cut short", server_.url("/cut"), {}, HttpFailureKind::BodyInterrupted, true, 200}},
        {settings(), {"body stalled past the limit", server_.url("/stalled"), short_time,
                      HttpFailureKind::BodyInterrupted, true, 200}},
        {settings(), {"one byte past the cap", server_.url("/bytes/1025"), capped(1024), HttpFailureKind::BodyTooLarge,
                      true, 200}},
        {settings(), {"chunked past the cap", server_.url("/chunked/70000"), capped(65536),
                      HttpFailureKind::BodyTooLarge, true, 200}},
        {settings(), {"error page past the cap", server_.url("/error-page"), capped(100), HttpFailureKind::BodyTooLarge,
                      true, 503}},
        {settings(), {"plain http refused", "http://127.0.0.1:1/echo", {}, HttpFailureKind::Other, false, 0}},
    };
    for (const auto& [client_settings, c] : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the client is created, so the measured time includes its setup.
        const auto started = std::chrono::steady_clock::now();
        const auto response = client(client_settings).request(HttpMethod::Get, c.url, {}, std::nullopt, c.limits);
        ASSERT_FALSE(response) << describe(response);
        EXPECT_EQ(response.error().kind, c.kind) << describe(response);
        EXPECT_EQ(response.error().request_sent, c.request_sent);
        EXPECT_EQ(response.error().status, c.status);
        // The slow routes answer after 2 s: a limit that was ignored shows here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1900ms);
    }
}

TEST_F(HttpClientTest, ReadsABodyOfExactlyTheCap) {
    const HttpClient http = client(settings());
    // Counterpart to the cases past the cap: a body that just fills it is accepted, with a stated
    // length as well as in chunks. For the chunked body, 65536 bytes are 16 full blocks of 4096.
    for (const std::string path : {"/bytes/1024", "/chunked/65536"}) {
        SCOPED_TRACE(path);
        // Reads the number after the last slash, so the cap always equals the size that the path
        // asks for: "/bytes/1024" gives 1024.
        const std::size_t size = std::stoul(path.substr(path.rfind('/') + 1));
        const auto response = http.request(HttpMethod::Get, server_.url(path), {}, std::nullopt,
                                           HttpRequestLimits{.max_body_bytes = size, .total_timeout = {}});
        ASSERT_TRUE(response) << describe(response);
        EXPECT_EQ(response->body.size(), size);
    }
}

TEST(UrlHost, GivesTheHostAsCurlParsesIt) {
    EXPECT_EQ(url_host("https://api.example.org"), "api.example.org");
    EXPECT_EQ(url_host("https://127.0.0.1:8443/range"), "127.0.0.1");
    EXPECT_EQ(url_host("https://User@Example.ORG:1/x?y"), "Example.ORG");
    EXPECT_EQ(url_host("not a url"), std::nullopt);
}

TEST_F(HttpClientTest, RefusesAHeaderThatWouldStartAnotherHeaderLine) {
    // Written out as it stands, the line break would end X-Custom and make "X-Admin: 1" a header
    // of its own.
    const std::vector<HttpHeader> injected{{"X-Custom", "token\r\nX-Admin: 1"}};
    std::vector<std::string> lines;
    const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });

    const auto response = client(settings()).request(HttpMethod::Get, server_.url("/echo"), injected, std::nullopt);

    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpFailureKind::Other);
    EXPECT_FALSE(response.error().request_sent);
    // An empty method is the initial state of the record, so no request reached the handler.
    EXPECT_EQ(seen().method, "");
    // A header value may hold a secret, so a refusal must not repeat it in the log. How many lines
    // are written does not matter here.
    for (const std::string& line : lines) EXPECT_EQ(line.find("token"), std::string::npos) << line;
}

TEST(TrimTrailingSlashes, RemovesEverySlashAtTheEndOnly) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    for (const Case& c : std::vector<Case>{{"https://api.velmor.one", "https://api.velmor.one"},
                                           {"https://api.velmor.one/", "https://api.velmor.one"},
                                           {"https://api.velmor.one//", "https://api.velmor.one"},
                                           {"https://host/v1/", "https://host/v1"},
                                           {"https://host//v1", "https://host//v1"},
                                           {"///", ""},
                                           {"", ""}}) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_trailing_slashes(c.input), c.expected);
    }
}

}  // namespace
}  // namespace velmor::support
