// The session: the access token on the client's clock, refreshes, the one
// repeat after a 401, and what ends a session and what does not.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/client.hpp"
#include "cloud_harness.hpp"
#include "support/tls_server.hpp"

namespace velmor::cloud {
namespace {

using error::ErrorKind;
using namespace std::chrono_literals;
using support::HttpMethod;

constexpr const char* kRefresh = "/v1/auth/refresh";

// Sends the plain authorized GET most tests use to drive the session; the reply comes back with
// its status, so a test can check it directly.
error::Result<CloudResponse> get_account(CloudClient& client) {
    return send_authorized_request(client, HttpMethod::Get, "/v1/account", std::nullopt);
}

// With nothing to refresh from, the call fails before any request leaves, which the empty request
// list proves.
TEST(CloudSession, WithoutAStoredTokenAsksTheUserToSignInAndSendsNothing) {
    testing::CloudHarness cloud;
    const auto reply = get_account(*cloud.client);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), error::make_error(ErrorKind::CloudAuth, "Sign in to velmor one."));
    EXPECT_TRUE(cloud.service.requests().empty());
}

TEST(CloudSession, ReusesTheAccessTokenUntilThirtySecondsBeforeItsAnnouncedEnd) {
    testing::CloudHarness cloud;
    cloud.sign_in_as("ada@example.test");
    // An announced 900 s less the margin of 30 s gives an end at 870 s on the client's clock.
    cloud.service.set_access_token_lifetime(900, 3600s);

    ASSERT_EQ(get_account(*cloud.client).value().status, 200);
    // At 869 s the token is still good, so the refresh count stays at the 1 made by the first
    // request.
    cloud.clock->advance(869s);
    ASSERT_EQ(get_account(*cloud.client).value().status, 200);
    EXPECT_EQ(cloud.service.count("POST", kRefresh), 1u);
    cloud.clock->advance(1s);  // 870 s: no longer strictly before the expiry
    ASSERT_EQ(get_account(*cloud.client).value().status, 200);
    EXPECT_EQ(cloud.service.count("POST", kRefresh), 2u);
    // The account is cached although fetch_cloud_account was not called here.
    ASSERT_NE(cloud.client->cached_account(), std::nullopt);
    EXPECT_EQ(cloud.client->cached_account()->email, "ada@example.test");
}

// A lifetime of 30 s less the 30 s margin leaves nothing, so the token is over as soon as it
// arrives. The request that fetched it must still use it, or it would refresh forever; the next
// one refreshes again. Two requests therefore cost two refreshes and two GETs, with the clock
// standing still.
TEST(CloudSession, ALifetimeOfThirtySecondsOrLessIsUsedOnceAndRefreshedBeforeTheNextRequest) {
    testing::CloudHarness cloud;
    cloud.sign_in_as("ada@example.test");
    cloud.service.set_access_token_lifetime(30, 3600s);
    ASSERT_EQ(get_account(*cloud.client).value().status, 200);
    ASSERT_EQ(get_account(*cloud.client).value().status, 200);
    EXPECT_EQ(cloud.service.count("POST", kRefresh), 2u);
    EXPECT_EQ(cloud.service.count("GET", "/v1/account"), 2u);
}

TEST(CloudSession, A401IsAnsweredByOneRefreshAndOneRepeat) {
    testing::CloudHarness cloud;
    cloud.sign_in_as("ada@example.test");
    ASSERT_EQ(get_account(*cloud.client).value().status, 200);
    // The machine slept past the token's real end: the clock stood still, the service did not.
    cloud.service.expire_access_tokens();
    const auto repeated = get_account(*cloud.client);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->status, 200);
    // The first request made one refresh and one GET. The second adds a GET answered 401, a
    // refresh and the repeated GET, which gives 2 and 3.
    EXPECT_EQ(cloud.service.count("POST", kRefresh), 2u);
    EXPECT_EQ(cloud.service.count("GET", "/v1/account"), 3u);

    // A second 401 is the caller's answer, mapped with the service's message; the session stays.
    const std::string refused = R"({"error":{"code":"forbidden_device","message":"Device blocked."}})";
    // Each fault answers one request, so two are needed: one for the first attempt and one for the
    // repeat.
    cloud.service.inject({.path = "/v1/account", .status = 401, .body = refused});
    cloud.service.inject({.path = "/v1/account", .status = 401, .body = refused});
    // Uses the JSON variant because it turns an error status into an error with the service's
    // message.
    const auto twice = send_authorized_json(*cloud.client, HttpMethod::Get, "/v1/account", std::nullopt);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), error::make_error(ErrorKind::CloudAuth, "Device blocked."));
    EXPECT_EQ(cloud.service.count("POST", kRefresh), 3u);
    // Two more GETs and one more refresh, then it stops: 3 and 5. A further round would raise both
    // counts.
    EXPECT_EQ(cloud.service.count("GET", "/v1/account"), 5u);
    EXPECT_NE(cloud.stored_token(), std::nullopt);
}

// Only the service's refusal of the refresh token itself ends the session. Stored token, cached
// access token and cached account must then go together, so that nothing of the old account is
// left to show or use.
TEST(CloudSession, ARefreshAnswered401EndsTheSession) {
    testing::CloudHarness cloud;
    cloud.sign_in_as("ada@example.test");
    ASSERT_TRUE(fetch_cloud_account(*cloud.client));
    ASSERT_NE(cloud.client->cached_account(), std::nullopt);
    // Fetching the account already refreshed once and replaced the token from sign-in, so the
    // current one is read from the store.
    cloud.service.revoke_refresh_token(*cloud.stored_token());  // the rotated one
    // Takes the cached access token past its end; otherwise the request would go out with it and
    // need no refresh.
    cloud.clock->advance(3600s);

    const auto reply = get_account(*cloud.client);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), error::make_error(ErrorKind::CloudAuth, "Your session ended. Sign in again."));
    EXPECT_EQ(cloud.stored_token(), std::nullopt);
    EXPECT_EQ(cloud.client->cached_token(), std::nullopt);
    EXPECT_EQ(cloud.client->cached_account(), std::nullopt);
}

// Tries three refresh failures that say nothing about the token: a server error, a 200 with an
// incomplete body and no connection. Dropping the token for one of them would sign the user out
// over a passing fault.
TEST(CloudSession, OtherRefreshFailuresKeepTheTokenAndTheAccount) {
    testing::CloudHarness cloud;
    cloud.sign_in_as("ada@example.test");
    ASSERT_TRUE(fetch_cloud_account(*cloud.client));
    const auto token = cloud.stored_token();
    const auto account = cloud.client->cached_account();
    cloud.clock->advance(3600s);

    cloud.service.inject({.path = kRefresh, .status = 500, .body = "{}"});
    const auto server_error = get_account(*cloud.client);
    ASSERT_FALSE(server_error);
    EXPECT_EQ(server_error.error(), error::make_error(ErrorKind::CloudUnavailable, "Velmor Cloud returned 500"));
    // The failed refresh gave no new access token, so this request has to refresh again without
    // another move of the clock. The body lacks the other fields of a token reply.
    cloud.service.inject({.path = kRefresh, .status = 200, .body = R"({"accessToken":"at"})"});
    const auto unreadable = get_account(*cloud.client);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "unexpected response");
    EXPECT_EQ(cloud.stored_token(), token);
    EXPECT_EQ(cloud.client->cached_account(), account);

    // Port without a listener, so the refresh can't connect. This client has a cache of its own,
    // so the account is put there by hand to see whether it survives.
    const auto offline = cloud.make_client({"https://127.0.0.1:" + std::to_string(testing::closed_loopback_port()), {}});
    offline->set_cached_account(account);
    const auto no_network = get_account(*offline);
    ASSERT_FALSE(no_network);
    EXPECT_EQ(no_network.error().kind, ErrorKind::NetworkUnavailable);
    EXPECT_EQ(cloud.stored_token(), token);
    EXPECT_EQ(offline->cached_account(), account);
}

// Starts eight requests on one client that has a refresh token but no access token. The first
// refresh must serve them all, so the count ends at 1 and not at up to 8.
TEST(CloudSession, ConcurrentRequestsWithoutATokenShareOneRefresh) {
    testing::CloudHarness cloud;
    cloud.sign_in_as("ada@example.test");
    // A slow refresh, so that every request arrives while it runs.
    cloud.service.inject({.path = kRefresh, .status = 0, .delay = 300ms});
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock; -1 stands for a call that failed.
    std::vector<int> statuses(8, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        threads.emplace_back([&, i] {
            const auto reply = get_account(*cloud.client);
            statuses[i] = reply ? reply->status : -1;
        });
    }
    // All threads are joined before the statuses are read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(statuses, std::vector<int>(8, 200));
    EXPECT_EQ(cloud.service.count("POST", kRefresh), 1u);
}

// A refusal counts only for the token that was sent. If the store holds another one by the time
// the 401 arrives, clearing it would end a session that is still good.
TEST(CloudSession, AStaleRefreshAnswered401LeavesANewerTokenInPlace) {
    testing::CloudHarness cloud;
    const std::string old_token = cloud.sign_in_as("ada@example.test");
    const std::string newer_token = cloud.service.open_session("ada@example.test");
    cloud.service.revoke_refresh_token(old_token);
    // Status 0 leaves the service's own answer in place and only delays it. The 500 ms give time
    // to store the newer token before the 401 comes back.
    cloud.service.inject({.path = kRefresh, .status = 0, .delay = 500ms});

    // Empty until the thread fills it; it is read only after join().
    std::optional<error::Result<CloudResponse>> reply;
    // The loop below waits until the refresh has reached the service, so it is sure to carry the
    // old token. Storing the newer one earlier could let the request pick that up instead.
    std::thread request([&] { reply = get_account(*cloud.client); });
    while (cloud.service.count("POST", kRefresh) == 0) std::this_thread::sleep_for(5ms);
    // Another process rotated the token while this refresh was on its way.
    cloud.store_token(newer_token);
    request.join();

    ASSERT_TRUE(reply && !*reply);
    EXPECT_EQ(reply->error().kind, ErrorKind::CloudAuth);
    EXPECT_EQ(cloud.stored_token(), newer_token);
    // The same client recovers by itself, since its next refresh reads the newer token from the
    // store.
    ASSERT_EQ(get_account(*cloud.client).value().status, 200);
}

// Storing the refresh token has to succeed before the caches change. Otherwise the client would
// show an account whose session is lost at the next start.
TEST(CloudSession, AStoreThatRefusesTheTokenChangesNothing) {
    testing::CloudHarness cloud;
    // Differs from the account in the token reply ("u0" against "u1"), so an early overwrite would
    // be seen.
    const AccountSummary before{"u0", std::nullopt, false};
    cloud.client->set_cached_account(before);
    cloud.secrets->fail_set(error::make_error(ErrorKind::Internal, "no Secret Service"));
    const TokenResponse tokens{"at-new", 900, "rt-new", {"u1", "a@example.test", true}};
    const auto stored = store_cloud_tokens(*cloud.client, tokens);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, ErrorKind::Internal);
    EXPECT_EQ(cloud.client->cached_account(), before);
    EXPECT_EQ(cloud.client->cached_token(), std::nullopt);
    EXPECT_EQ(cloud.stored_token(), std::nullopt);

    cloud.secrets->fail_set(std::nullopt);
    // A lifetime past a year is held to a year.
    const TokenResponse lasting{"at-long", UINT64_MAX, "rt-long", {"u1", std::nullopt, true}};
    ASSERT_TRUE(store_cloud_tokens(*cloud.client, lasting));
    // Exactly 365 days, or 31,536,000 s, with no thirty-second margin taken off. Without the
    // limit, UINT64_MAX seconds would not fit into the clock's time.
    EXPECT_EQ(cloud.client->cached_token()->expires_at - cloud.clock->now(), std::chrono::hours(24 * 365));
    EXPECT_EQ(cloud.stored_token(), "rt-long");
}

}  // namespace
}  // namespace velmor::cloud
