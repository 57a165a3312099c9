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
#include "support/tls_server.hpp"

namespace velmor::support {
namespace {

using namespace std::chrono_literals;
using error::ErrorKind;

// What the fake service saw of the last request.
struct SeenRequest {
    std::string method;
    std::string body;
    std::string user_agent;
    std::string custom_header;
    bool has_content_type = false;
    std::string content_type;
    bool has_expect = false;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& routes = server_.server();
        const auto record = [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex_);
            seen_ = SeenRequest{request.method,
                                request.body,
                                request.get_header_value("User-Agent"),
                                request.get_header_value("X-Custom"),
                                request.has_header("Content-Type"),
                                request.get_header_value("Content-Type"),
                                request.has_header("Expect")};
            response.set_header("X-Reply", "yes");
            response.set_content("reply to " + request.method, "text/plain");
        };
        routes.Get("/echo", record);
        routes.Post("/echo", record);
        routes.Delete("/echo", record);
        routes.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", server_.url("/target"));
        });
        routes.Get("/target", [this](const httplib::Request&, httplib::Response& response) {
            ++target_hits_;
            response.set_content("followed", "text/plain");
        });
        routes.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // Replies after 2 s: a client that ignored its 300 ms limit would
            // get this reply (its default limit is longer) and fail the test.
            released_.wait_for(lock, 2s, [this] { return release_slow_; });
            response.set_content("late", "text/plain");
        });
        server_.start();
    }

    void TearDown() override {
        {
            const std::lock_guard lock(mutex_);
            release_slow_ = true;
        }
        released_.notify_all();
    }

    [[nodiscard]] HttpSettings settings() const {
        return HttpSettings{.total_timeout = 20s,
                            .connect_timeout = 2s,
                            .user_agent = "VelmorTest/7 (tests)",
                            .ca_bundle_path = server_.ca_path()};
    }

    // create() fails only without a usable libcurl; value() then throws and
    // the test fails.
    [[nodiscard]] static HttpClient client(const HttpSettings& s) { return HttpClient::create(s).value(); }

    [[nodiscard]] SeenRequest seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

    testing::TlsTestServer server_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_slow_ = false;
    SeenRequest seen_;
    std::atomic<int> target_hits_{0};
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfA200Reply) {
    const auto response =
        client(settings()).request(HttpMethod::Get, server_.url("/echo"), {{"X-Custom", "custom value"}}, std::nullopt);

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "reply to GET");
    EXPECT_EQ(response->header("x-reply"), "yes");
    const SeenRequest request = seen();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.user_agent, "VelmorTest/7 (tests)");
    EXPECT_EQ(request.custom_header, "custom value");
    EXPECT_FALSE(request.has_content_type);
}

struct MethodCase {
    const char* name;
    HttpMethod method;
    std::optional<std::string> body;
    std::vector<HttpHeader> headers;
    const char* wire_method;
    // nullopt: no Content-Type header may reach the server.
    std::optional<std::string> content_type;

    friend void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.name; }
};

class HttpClientMethodTest : public HttpClientTest, public ::testing::WithParamInterface<MethodCase> {};

// curl on its own would label every POST as a form and ask large ones to
// "Expect: 100-continue"; the service must see only what the caller sent.
TEST_P(HttpClientMethodTest, SendsExactlyTheCallersMethodBodyAndContentType) {
    const MethodCase& c = GetParam();
    const auto response = client(settings()).request(c.method, server_.url("/echo"), c.headers, c.body);

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    const SeenRequest request = seen();
    EXPECT_EQ(request.method, c.wire_method);
    EXPECT_EQ(request.body, c.body.value_or(""));
    EXPECT_EQ(request.has_content_type, c.content_type.has_value());
    if (c.content_type) {
        EXPECT_EQ(request.content_type, *c.content_type);
    }
    EXPECT_FALSE(request.has_expect);
}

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

TEST_F(HttpClientTest, ReturnsARedirectWithoutFollowingIt) {
    const auto response = client(settings()).request(HttpMethod::Get, server_.url("/moved"), {}, std::nullopt);

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("Location"), server_.url("/target"));
    EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(HttpClientTest, RefusesAPlainHttpUrlBeforeSendingAnything) {
    testing::PlainTestServer plain;
    std::atomic<int> hits{0};
    plain.server().Get("/echo", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.set_content("in clear", "text/plain");
    });
    plain.start();
    std::vector<std::string> lines;
    const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });

    const auto response = client(settings()).request(HttpMethod::Get, plain.url("/echo"), {}, std::nullopt);

    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Internal);
    EXPECT_EQ(hits.load(), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("https request failed"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Unsupported protocol"), std::string::npos) << lines[0];
}

// A port that was just free: bound by us, then closed without listening.
int unused_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(HttpClientTest, MapsFailuresToReachTheServiceToNetworkUnavailable) {
    HttpSettings short_timeout = settings();
    short_timeout.total_timeout = 300ms;
    HttpSettings system_trust = settings();
    system_trust.ca_bundle_path.reset();

    struct Case {
        const char* name;
        HttpSettings settings;
        std::string url;
    };
    const std::vector<Case> cases{
        {"whole-request time-out", short_timeout, server_.url("/slow")},
        {"connection refused", settings(), "https://127.0.0.1:" + std::to_string(unused_local_port()) + "/echo"},
        {"certificate not trusted", system_trust, server_.url("/echo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = client(c.settings).request(HttpMethod::Get, c.url, {}, std::nullopt);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, ErrorKind::NetworkUnavailable);
    }
}

TEST_F(HttpClientTest, RefusesAHeaderThatWouldStartAnotherHeaderLine) {
    const std::vector<HttpHeader> injected{{"X-Custom", "token\r\nX-Admin: 1"}};

    const auto response = client(settings()).request(HttpMethod::Get, server_.url("/echo"), injected, std::nullopt);

    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Internal);
    EXPECT_EQ(response.error().message.find("token"), std::string::npos);
    EXPECT_EQ(seen().method, "");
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
