// Signing out, the sessions list, revoking a session and deleting the account.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_app.hpp"
#include "support/tls_server.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The steps share one application and build on each other: nobody signed in, a reachable service,
// a service that is down, and a keyring that refuses the removal. Only the last one makes the
// command fail.
TEST(CloudAccount, LogoutTellsTheServiceWhenItCanAndAlwaysSignsOut) {
    CloudApp app;
    EXPECT_EQ(app.value_of("cloud_logout"), nullptr);  // no session: nothing sent
    EXPECT_TRUE(app.cloud.service.requests().empty());

    app.cloud.sign_in_as("ada@example.test");
    EXPECT_EQ(app.value_of("cloud_logout"), nullptr);
    // sign_in_as stores a refresh token and nothing else, so the client has no access token yet
    // and must obtain one before it can call logout.
    EXPECT_EQ(app.cloud.service.count("POST", "/v1/auth/refresh"), 1u);  // right after start: refresh first
    EXPECT_EQ(app.cloud.service.count("POST", "/v1/auth/logout"), 1u);
    EXPECT_EQ(app.cloud.service.open_session_count(), 0u);
    EXPECT_EQ(app.cloud.stored_token(), std::nullopt);

    app.cloud.sign_in_as("bo@example.test");
    // The new client talks to a port where nobody listens but shares the same secret store, so the
    // local sign-out can still be checked through stored_token().
    app.app.state->cloud =
        app.cloud.make_client({"https://127.0.0.1:" + std::to_string(closed_loopback_port()), std::nullopt});
    // A fresh client has no cached account, so one is set first. Otherwise the check that logout
    // clears it would pass without proving anything.
    app.app.state->cloud->set_cached_account(cloud::AccountSummary{"u", std::nullopt, true});
    EXPECT_EQ(app.value_of("cloud_logout"), nullptr);  // the service is down
    EXPECT_EQ(app.cloud.stored_token(), std::nullopt);
    EXPECT_EQ(app.app.state->cloud->cached_account(), std::nullopt);

    app.cloud.store_token("rt-kept");
    // The token is stored before the removal is made to fail. A token that stays behind would
    // leave the user signed in, so this error has to reach the caller.
    app.cloud.secrets->fail_remove(error::make_error(error::ErrorKind::Internal, "refused"));
    EXPECT_EQ(app.error_of("cloud_logout")["kind"], "Internal");
}

TEST(CloudAccount, LogoutWithNobodySignedInSucceedsWithoutAKeyringService) {
    CloudApp app;
    // No Secret Service: every call to the store fails, as libsecret does then.
    const error::AppError unreachable = error::make_error(error::ErrorKind::Internal, "no keyring service");
    // The read fails as well as the removal, which is the difference from the refused removal in
    // the test above: no token can be found here, so the failing removal is not reported.
    app.cloud.secrets->fail_get(unreachable);
    app.cloud.secrets->fail_remove(unreachable);
    EXPECT_EQ(app.value_of("cloud_logout"), nullptr);
    EXPECT_TRUE(app.cloud.service.requests().empty());
}

TEST(CloudAccount, ListsAndRevokesSessions) {
    CloudApp app;
    EXPECT_EQ(app.error_of("cloud_sessions"), error_record("CloudAuth", "Sign in to velmor one."));
    app.cloud.sign_in_as("ada@example.test");
    app.cloud.service.open_session("ada@example.test", "laptop");
    const json sessions = app.value_of("cloud_sessions");
    // The two are the session opened by sign_in_as and the laptop.
    ASSERT_EQ(sessions.size(), 2u);

    const auto plain_digits = [](const std::string& id) {
        std::string digits;
        for (const char c : id) {
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF.
            if (c != '-') digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        return digits;
    };
    const std::vector<std::string> devices{"one", "two", "three"};
    for (const std::string& device : devices) app.cloud.service.open_session("ada@example.test", device);
    std::vector<std::string> ids;
    for (const json& session : app.value_of("cloud_sessions")) {
        // Five sessions are open by now. Leaving out the current one and the laptop keeps the
        // three that may be revoked, and the current one must survive for the later calls to work.
        if (session["current"] == false && session["deviceName"] != "laptop") ids.push_back(session["id"]);
    }
    ASSERT_EQ(ids.size(), 3u);
    // A UUID is accepted without hyphens in capitals, in braces, or as a URN. It is sent as it was
    // written and only percent-encoded for the path: "{" becomes %7B, "}" becomes %7D and ":"
    // becomes %3A.
    const std::vector<std::pair<std::string, std::string>> cases{
        {plain_digits(ids[0]), "/v1/account/sessions/" + plain_digits(ids[0])},
        {"{" + ids[1] + "}", "/v1/account/sessions/%7B" + ids[1] + "%7D"},
        {"urn:uuid:" + ids[2], "/v1/account/sessions/urn%3Auuid%3A" + ids[2]},
    };
    for (const auto& [id, target] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(app.value_of("cloud_revoke_session", {{"id", id}}), nullptr);
        EXPECT_EQ(app.cloud.service.requests().back().target, target);
    }
    // Five sessions less the three revoked leaves two, so the service recognised each of the
    // spellings.
    EXPECT_EQ(app.value_of("cloud_sessions").size(), 2u);

    const std::size_t before = app.cloud.service.requests().size();
    EXPECT_EQ(app.error_of("cloud_revoke_session", {{"id", "nope"}}),
              error_record("InvalidArgument", "Invalid request: invalid session id"));
    // An unchanged request count shows that the malformed id was refused before anything was sent.
    // The next id is well formed but belongs to no session, which gives NotFound instead.
    EXPECT_EQ(app.cloud.service.requests().size(), before);
    EXPECT_EQ(app.error_of("cloud_revoke_session", {{"id", "00000000-0000-4000-8000-000000000000"}}),
              error_record("NotFound", "The requested item was not found."));
}

TEST(CloudAccount, DeletingTheAccountSignsOutAndUnlinksTheVault) {
    // A missing password and an explicit null must lead to the same request body, with the
    // password sent as null.
    for (const json& args : {json::object(), json({{"password", nullptr}})}) {
        SCOPED_TRACE(args.dump());
        CloudApp app;
        app.cloud.sign_in_as("ada@example.test");
        for (const char* key : {"account_id", "envelope_revision", "last_revision", "last_sync_at", "envelope_dirty"}) {
            app.put_meta(key, "1");
        }
        EXPECT_EQ(app.value_of("cloud_delete_account", args), nullptr);
        // Looking at the last request also shows that nothing was sent after the deletion.
        EXPECT_EQ(json::parse(app.cloud.service.requests().back().body),
                  json({{"confirm", "DELETE"}, {"password", nullptr}}));
        EXPECT_FALSE(app.cloud.service.account_exists("ada@example.test"));
        EXPECT_EQ(app.cloud.stored_token(), std::nullopt);
        // Four of the five keys tie the vault to the account and are removed, while envelope_dirty
        // stays.
        EXPECT_EQ(app.meta_keys(), std::vector<std::string>{"envelope_dirty"});
    }
}

TEST(CloudAccount, ARefusedDeletionKeepsTheSessionAndTheLink) {
    CloudApp app;
    app.cloud.sign_in_as("ada@example.test");
    app.put_meta("account_id", "u1");
    EXPECT_EQ(app.error_of("cloud_delete_account", {{"password", "wrong"}}),
              error_record("CloudRejected", "The password is not correct."));

    const std::string refused = R"({"error":{"code":"reauth","message":"Sign in again to delete."}})";
    app.cloud.service.inject({.method = "DELETE", .path = "/v1/account", .status = 401, .body = refused});
    // The refusal is queued twice because a client may answer a 401 by refreshing its token and
    // trying again. With one refusal, that second attempt could get through and delete the
    // account, since the password given below is the right one.
    app.cloud.service.inject({.method = "DELETE", .path = "/v1/account", .status = 401, .body = refused});
    EXPECT_EQ(app.error_of("cloud_delete_account", {{"password", "correct horse"}}),
              error_record("CloudAuth", "Sign in again to delete."));
    EXPECT_NE(app.cloud.stored_token(), std::nullopt);
    EXPECT_EQ(app.meta_keys(), std::vector<std::string>{"account_id"});
    EXPECT_TRUE(app.cloud.service.account_exists("ada@example.test"));
}

}  // namespace
}  // namespace velmor::testing
