// Sign-up, verification, login and password reset against the loopback fake.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_app.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The calls below make one request each, and the log checks at the end index them in this order:
// sign-up, refused login, resend, verification, login. A call added in between shifts the indexes.
TEST(CloudSignIn, SignUpVerifyAndLogin) {
    CloudApp app;
    const std::string email = " ada@example.test ";  // sent exactly as typed
    EXPECT_EQ(app.value_of("cloud_signup", {{"email", email}, {"password", "pw one"}}), nullptr);
    // A login refused for an unverified address must leave neither a stored token nor a cached
    // account behind.
    EXPECT_EQ(app.error_of("cloud_login", {{"email", email}, {"password", "pw one"}}),
              error_record("CloudEmailNotVerified", "Verify your email address to finish signing in."));
    EXPECT_EQ(app.cloud.stored_token(), std::nullopt);
    EXPECT_EQ(app.cloud.client->cached_account(), std::nullopt);

    EXPECT_EQ(app.value_of("cloud_resend_verification", {{"email", email}}), nullptr);
    const std::string code = app.cloud.service.verification_code(email);
    ASSERT_FALSE(code.empty());
    // The code is passed with a space before it and a newline after it; log[3] below shows that
    // only the bare code is sent, while the email keeps its spaces.
    EXPECT_EQ(app.value_of("cloud_verify_email", {{"token", " " + code + "\n"}}), nullptr);

    const json account = app.value_of("cloud_login", {{"email", email}, {"password", "pw one"}});
    EXPECT_EQ(account["email"], email);
    EXPECT_EQ(account["emailVerified"], true);
    // Key order is checked on the raw reply text, because a parsed json object sorts its keys. The
    // closing quote in the search text keeps "email" from matching "emailVerified".
    const std::string& written = app.outputs.back();  // keys in declaration order
    EXPECT_TRUE(written.starts_with(R"({"id":")")) << written;
    EXPECT_LT(written.find(R"("email":)"), written.find(R"("emailVerified":)"));
    ASSERT_TRUE(app.cloud.stored_token());
    EXPECT_TRUE(app.cloud.stored_token()->starts_with("rt-"));

    const auto log = app.cloud.service.requests();
    ASSERT_EQ(log.size(), 5u);
    // Compared as text, not parsed: dump() writes compact JSON with sorted keys, so the body must
    // have email before password and no spacing.
    EXPECT_EQ(log[0].body, json({{"email", email}, {"password", "pw one"}}).dump());
    EXPECT_EQ(json::parse(log[3].body), json({{"token", code}}));
    const json login = json::parse(log[4].body);
    // The two size checks pin the login body to three fields and its device to two, so any field
    // added to either fails here.
    EXPECT_EQ(login.size(), 3u);
    EXPECT_EQ(login["email"], email);
    EXPECT_EQ(login["device"]["platform"], "linux");
    EXPECT_EQ(login["device"].size(), 2u);
    for (const CloudRequest& request : log) EXPECT_FALSE(request.headers.contains("Authorization"));
}

TEST(CloudSignIn, ResetsAForgottenPassword) {
    CloudApp app;
    app.cloud.service.add_account("ada@example.test", "old");
    EXPECT_EQ(app.value_of("cloud_forgot_password", {{"email", "ada@example.test"}}), nullptr);
    const std::string code = app.cloud.service.reset_code("ada@example.test");
    // White space around the code, including the non-ASCII space U+3000, must not spoil the reset.
    // The spaces in the new password belong to it and have to survive.
    EXPECT_EQ(app.value_of("cloud_reset_password", {{"token", "\t" + code + " \u3000"}, {"newPassword", " new "}}),
              nullptr);
    EXPECT_EQ(app.cloud.stored_token(), std::nullopt);  // resetting does not sign in
    // "new" is refused and " new " accepted, which proves that the password was set untrimmed.
    EXPECT_EQ(app.error_of("cloud_login", {{"email", "ada@example.test"}, {"password", "new"}})["kind"], "CloudAuth");
    EXPECT_TRUE(app.call("cloud_login", {{"email", "ada@example.test"}, {"password", " new "}}).first);

    // Status 200 alone is not success: with an empty body the command still fails, as an
    // unexpected response.
    app.cloud.service.inject({.path = "/v1/auth/password/forgot", .status = 200, .body = ""});
    EXPECT_EQ(app.error_of("cloud_forgot_password", {{"email", "ada@example.test"}}),
              error_record("CloudUnavailable", "velmor cloud is unavailable: unexpected response"));
    app.cloud.service.inject({.path = "/v1/auth/signup", .status = 422,
                              .body = R"({"error":{"code":"weak_password","message":"Use 12 characters or more."}})"});
    // The message in the 422 body reaches the caller word for word, under the kind CloudRejected.
    EXPECT_EQ(app.error_of("cloud_signup", {{"email", "bo@example.test"}, {"password", "x"}}),
              error_record("CloudRejected", "Use 12 characters or more."));
    EXPECT_EQ(app.error_of("cloud_verify_email", {{"token", "000000"}})["kind"], "CloudRejected");
    // A missing argument is reported as a plain string, not as a record with a kind.
    EXPECT_EQ(app.error_of("cloud_signup", {{"email", "bo@example.test"}}),
              "invalid args `password` for command `cloud_signup`: command cloud_signup missing required key password");
}

TEST(CloudSignIn, ALoginReplacesTheSessionOnThisComputerOnly) {
    CloudApp app;
    app.cloud.service.add_account("ada@example.test", "pa");
    app.cloud.service.add_account("bo@example.test", "pb");
    // The first login has to succeed, or the later comparison of tokens would pass against an
    // empty one.
    ASSERT_TRUE(app.call("cloud_login", {{"email", "ada@example.test"}, {"password", "pa"}}).first);
    const auto first = app.cloud.stored_token();
    const json second = app.value_of("cloud_login", {{"email", "bo@example.test"}, {"password", "pb"}});
    EXPECT_EQ(second["email"], "bo@example.test");
    EXPECT_NE(app.cloud.stored_token(), first);
    EXPECT_EQ(app.cloud.client->cached_account()->email, "bo@example.test");
    // One session per login is still open on the service; signing out the first account during the
    // second login would leave 1.
    EXPECT_EQ(app.cloud.service.open_session_count(), 2u);  // the first session was not signed out
}

TEST(CloudSignIn, ALoginWhoseTokenCannotBeStoredLeavesTheUserSignedOut) {
    CloudApp app;
    app.cloud.service.add_account("ada@example.test", "pa");
    // The service accepts the login, but writing the token to the secret store fails. The caller
    // gets a general message without the store's own text.
    app.cloud.secrets->fail_set(error::make_error(error::ErrorKind::Internal, "no Secret Service is reachable"));
    EXPECT_EQ(app.error_of("cloud_login", {{"email", "ada@example.test"}, {"password", "pa"}}),
              error_record("Internal", "An unexpected error occurred."));
    EXPECT_EQ(app.cloud.stored_token(), std::nullopt);
    EXPECT_EQ(app.cloud.client->cached_account(), std::nullopt);
    // The in-memory token must be empty too, or this run would act as signed in with nothing
    // stored for the next.
    EXPECT_EQ(app.cloud.client->cached_token(), std::nullopt);
}

TEST(CloudSignIn, AccountWithoutEmailRepliesNull) {
    CloudApp app;
    // The reply has no email key at all, and the command must write it as null, not drop it. The
    // false emailVerified is passed on and does not make the login fail.
    app.cloud.service.inject(
        {.path = "/v1/auth/login", .status = 200,
         .body = R"({"accessToken":"at-1","accessTokenExpiresIn":900,"refreshToken":"rt-1","account":{"id":"u1","emailVerified":false}})"});
    EXPECT_EQ(app.value_of("cloud_login", {{"email", "a@example.test"}, {"password", "p"}}),
              json({{"id", "u1"}, {"email", nullptr}, {"emailVerified", false}}));
}

TEST(CloudSignIn, SignInWithAppleIsNotAvailableAndSendsNothing) {
    CloudApp app;
    EXPECT_EQ(app.error_of("cloud_sign_in_apple"),
              error_record("NotYetAvailable",
                           "Sign in with Apple (requires the app's Apple Developer Sign in with Apple capability and a "
                           "signed build) is not yet available."));
    EXPECT_TRUE(app.cloud.service.requests().empty());
}

}  // namespace
}  // namespace velmor::testing
