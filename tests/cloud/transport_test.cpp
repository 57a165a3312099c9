// The cloud client's requests over real TLS to the loopback fake, and how
// each way a request can fail reaches the caller.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cloud/client.hpp"
#include "cloud_harness.hpp"
#include "support/fake_gateway.hpp"
#include "support/tls_server.hpp"

namespace velmor::cloud {
namespace {

using error::ErrorKind;
using namespace std::chrono_literals;
using support::HttpMethod;

// A client with short limits, so that stalls are seen in a fraction of a second.
std::unique_ptr<CloudClient> quick_client(const support::HttpEndpoint& endpoint) {
    // Starts from the settings the real client uses and changes only the two limits, so the other
    // rules under test stay in force.
    support::HttpSettings settings = cloud_http_settings(endpoint.ca_bundle_path);
    // Below the 1500 ms stalls used by the failure cases, so the client gives up before the fake
    // goes on.
    settings.total_timeout = 700ms;
    settings.connect_timeout = 500ms;
    // The token store is empty and separate from everything else: a bearer token reaches a request
    // only as an argument.
    return std::make_unique<CloudClient>(
        endpoint.base_url, support::HttpClient::create(settings).value(),
        std::make_unique<KeychainRefreshTokenStore>(std::make_shared<testing::FakeSecretStore>()));
}

TEST(CloudTransport, SendsJsonAndTheBearerTokenOnlyWhenGiven) {
    testing::FakeCloudService service;
    const support::HttpEndpoint endpoint = service.endpoint();
    // The two extra slashes must not end up in the path; the logged targets below start with a
    // single one.
    const auto client = quick_client({endpoint.base_url + "//", endpoint.ca_bundle_path});

    // The blanks around the address are deliberate: the transport has to send the body as given,
    // without trimming.
    const auto posted = send_cloud_request(*client, HttpMethod::Post, "/v1/auth/resend-verification",
                                           nlohmann::ordered_json{{"email", " a@example.test "}}, std::nullopt);
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(posted->status, 200);
    const auto read = send_cloud_request(*client, HttpMethod::Get, "/v1/account", std::nullopt, "at-secret");
    ASSERT_TRUE(read);
    // At this level a 401 is still a reply and not an error; turning a status into an error is
    // left to map_cloud_error and the callers above.
    EXPECT_EQ(read->status, 401);
    const auto put = send_cloud_request(*client, HttpMethod::Put, "/v1/vault/envelope",
                                        nlohmann::ordered_json{{"k", 1}}, "at-secret");
    ASSERT_TRUE(put);

    const auto log = service.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].target, "/v1/auth/resend-verification");
    EXPECT_EQ(log[0].body, R"({"email":" a@example.test "})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    // No token was passed, so the header must be missing altogether, not sent empty.
    EXPECT_FALSE(log[0].headers.contains("Authorization"));
    EXPECT_EQ(log[0].header("User-Agent"), "velmor-one-linux/" VELMOR_VERSION);
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].target, "/v1/account");
    EXPECT_EQ(log[1].header("Authorization"), "Bearer at-secret");
    // A GET without a body carries no Content-Type either.
    EXPECT_FALSE(log[1].headers.contains("Content-Type"));
    EXPECT_TRUE(log[1].body.empty());
    EXPECT_EQ(log[2].method, "PUT");
    EXPECT_EQ(log[2].body, R"({"k":1})");
}

// One way for a reply to fail, with the error the caller must then see. The message is compared in
// full, so an empty one means that the error has no text.
struct FailureCase {
    const char* name;
    testing::CloudFault fault;
    ErrorKind kind;
    std::string message;
};

// What matters is whether the reply had begun. A stall before the status looks like a missing
// network and gives NetworkUnavailable. Once a status has arrived, a stalled or cut body means the
// service was reached, so it gives CloudUnavailable, even though the status was 200.
TEST(CloudTransport, ClassifiesEveryWayAReplyCanFail) {
    const std::string body = R"({"id":"u1","email":"a@example.test","emailVerified":true})";
    const std::vector<FailureCase> cases{
        {"stalls_before_the_status", {.status = 200, .body = body, .delay = 1500ms}, ErrorKind::NetworkUnavailable, ""},
        {"stalls_during_the_body", {.status = 200, .body = body, .stall_body = 1500ms}, ErrorKind::CloudUnavailable,
         "the response was interrupted"},
        {"cut_body", {.status = 200, .body = body, .cut_body = true}, ErrorKind::CloudUnavailable,
         "the response was interrupted"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service and client for each case, so no fault or half-read connection carries over
        // into the next.
        testing::FakeCloudService service;
        service.inject(c.fault);
        const auto client = quick_client(service.endpoint());
        const auto reply = send_cloud_request(*client, HttpMethod::Get, "/v1/account", std::nullopt, std::nullopt);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, c.kind);
        EXPECT_EQ(reply.error().message, c.message);
    }
}

// Covers three connections that must fail before a request is handed over: a closed port, a
// certificate without a trusted issuer and plain HTTP. The last two would otherwise give away a
// token or a password, so the servers' own records are checked too.
TEST(CloudTransport, RefusedUntrustedAndPlainConnectionsSendNothing) {
    const auto refused = quick_client({"https://127.0.0.1:" + std::to_string(testing::closed_loopback_port()), {}});
    const auto no_connection = send_cloud_request(*refused, HttpMethod::Get, "/v1/account", std::nullopt, std::nullopt);
    ASSERT_FALSE(no_connection);
    EXPECT_EQ(no_connection.error().kind, ErrorKind::NetworkUnavailable);

    testing::FakeCloudService service;
    // The same address but without the fake's CA bundle, so the TLS handshake fails and the bearer
    // token is never sent.
    const auto untrusting = quick_client({service.endpoint().base_url, std::nullopt});
    const auto untrusted = send_cloud_request(*untrusting, HttpMethod::Get, "/v1/account", std::nullopt, "at-x");
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, ErrorKind::NetworkUnavailable);
    EXPECT_TRUE(service.requests().empty());

    testing::PlainTestServer plain;
    // Atomic because the handler runs on a thread of the server while the test reads it here.
    std::atomic<int> received = 0;
    // Accepts a POST to any path, so a request that did get out would be counted whatever its
    // target.
    plain.server().Post(".*", [&](const httplib::Request&, httplib::Response&) { ++received; });
    plain.start();
    const auto cleartext = quick_client({plain.url(""), std::nullopt});
    const auto sent = send_cloud_request(*cleartext, HttpMethod::Post, "/v1/auth/login",
                                         nlohmann::ordered_json{{"password", "canary"}}, std::nullopt);
    ASSERT_FALSE(sent);
    // Not NetworkUnavailable as in the two cases above: the client refuses the http address
    // itself, which says nothing about the network.
    EXPECT_EQ(sent.error().kind, ErrorKind::CloudUnavailable);
    EXPECT_EQ(sent.error().message, "network error");
    EXPECT_EQ(received.load(), 0);
}

TEST(CloudTransport, ReturnsARedirectWithoutFollowingIt) {
    testing::FakeCloudService service;
    // The target is the same service, so following the redirect would show up as a second logged
    // request.
    service.inject({.status = 302, .headers = {{"Location", service.endpoint().base_url + "/v1/elsewhere"}}});
    const auto client = quick_client(service.endpoint());
    const auto reply = send_cloud_request(*client, HttpMethod::Get, "/v1/account", std::nullopt, std::nullopt);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(service.requests().size(), 1u);
    // A caller that maps the status gets an error, so a redirect can't pass for success.
    EXPECT_EQ(map_cloud_error(reply->status, reply->body).kind, ErrorKind::CloudUnavailable);
}

// The body must parse as one JSON value with nothing but white space around it. A value of any
// type will do, so null, an array and a string pass, while "{} {}" fails on its second document.
TEST(CloudTransport, JsonRepliesMustBeOneDocument) {
    testing::CloudHarness cloud;
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"empty", "", false},      {"not_json", "ok", false},   {"two_documents", "{} {}", false},
        {"null", " null\n", true}, {"array", "[1,2]", true},     {"string", "\"done\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status is 200 in every case, so only the body decides the outcome.
        cloud.service.inject({.path = "/v1/auth/password/forgot", .status = 200, .body = c.body});
        const auto reply = post_public_json(*cloud.client, "/v1/auth/password/forgot", {{"email", "a@example.test"}});
        EXPECT_EQ(reply.has_value(), c.accepted);
        // The error is read only for refused bodies, because an accepted reply holds none.
        if (!c.accepted) {
            EXPECT_EQ(reply.error().kind, ErrorKind::CloudUnavailable);
            EXPECT_EQ(reply.error().message, "unexpected response");
        }
    }
}

}  // namespace
}  // namespace velmor::cloud
