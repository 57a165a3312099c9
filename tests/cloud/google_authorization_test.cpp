// Google sign-in's pure parts: the PKCE values, the authorization URL and
// the reading of the browser's redirect.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/google_sign_in.hpp"
#include "raw_query.hpp"

namespace velmor::testing {
namespace {

// Looks for one character outside the 64 that URL-safe base64 uses, so `+`, `/` and the padding
// sign `=` each make it false. An empty text passes, which is why the lengths are checked
// separately.
bool is_url_safe_base64(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(GoogleAuthorizationUrl, CarriesFreshSecretsAndTheNineParametersInOrder) {
    const auto request = cloud::build_google_authorization_url("https://accounts.example/o/oauth2/v2/auth",
                                                               "client 1.apps", "http://127.0.0.1:4711");
    ASSERT_TRUE(request);
    // Unpadded base64 writes six bits per character: 86 characters hold 64 bytes (512 / 6, rounded
    // up), 32 hold 24 and 43 hold 32. A change in the number of random bytes shows up here first.
    EXPECT_EQ(request->code_verifier.size(), 86u);
    EXPECT_EQ(request->state.size(), 32u);
    EXPECT_EQ(request->nonce.size(), 43u);
    for (const std::string* secret : {&request->code_verifier, &request->state, &request->nonce}) {
        EXPECT_TRUE(is_url_safe_base64(*secret)) << *secret;  // no "=" either
    }
    // Both digests are worked out again from the secrets handed back to the caller. The comparison
    // with the URL below then proves that the URL carries the digests of the verifier and the
    // nonce, not the values themselves. A SHA-256 digest is 32 bytes, hence 43 characters in
    // base64 and 64 in hex.
    const std::string challenge = cloud::pkce_code_challenge(request->code_verifier);
    const std::string hashed_nonce = cloud::nonce_digest_hex(request->nonce);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(hashed_nonce.size(), 64u);

    ASSERT_TRUE(request->url.starts_with("https://accounts.example/o/oauth2/v2/auth?"));
    // A vector of pairs, not a map, so that a missing, repeated, additional or misplaced parameter
    // fails the comparison. The values stay in their encoded form: the space in the client id is
    // `+` and each colon of the redirect address is `%3A`.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"client_id", "client+1.apps"},
        {"redirect_uri", "http%3A%2F%2F127.0.0.1%3A4711"},
        {"response_type", "code"},
        {"scope", "openid+email+profile"},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"state", request->state},
        {"nonce", hashed_nonce},
        {"prompt", "select_account"},
    };
    EXPECT_EQ(raw_query(request->url), expected);

    const auto again = cloud::build_google_authorization_url("https://a.example", "c", "http://127.0.0.1:1");
    ASSERT_TRUE(again);
    EXPECT_NE(again->code_verifier, request->code_verifier);
    EXPECT_NE(again->state, request->state);
    EXPECT_NE(again->nonce, request->nonce);
}

// Random secrets can't show whether the digests themselves are right, so fixed inputs do. The
// challenge hashes the verifier's characters as they stand, without decoding them first, and
// writes the digest in unpadded URL-safe base64; the nonce digest is lowercase hex.
TEST(GooglePkce, ChallengeAndNonceDigestMatchPublishedVectors) {
    // RFC 7636 appendix B.
    EXPECT_EQ(cloud::pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // FIPS 180-2 "abc".
    EXPECT_EQ(cloud::nonce_digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(cloud::loopback_redirect_uri(8080), "http://127.0.0.1:8080");
}

// One raw request as the listener reads it, and what must come of it. `gives_code` decides how
// `outcome` is read, since both a code and a message are plain text.
struct RedirectCase {
    const char* name;
    std::string request;
    std::string outcome;  // the code, or the CloudAuth message
    bool gives_code;
};

TEST(ParseOauthRedirect, GivesTheCodeOrTheMessageTheUserReads) {
    const std::string no_match = "sign-in response did not match this request";
    const std::string invalid = "invalid sign-in response";
    // The state expected in each row is "S". The rows fix the order of the checks: an unreadable
    // request line fails first, then `error` counts even without a state or beside a good code,
    // then the state must match, and last a code must be there. In `form_decoded_code`,
    // `4%2F0A+b%zz` becomes `4/0A b%zz`: the valid escape is decoded, the plus turns into a space
    // and the broken escape stays as it is.
    const std::vector<RedirectCase> cases{
        {"code", "GET /?state=S&code=C HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", "C", true},
        {"any_path", "GET /anything?state=S&code=C HTTP/1.1\r\n", "C", true},
        {"form_decoded_code", "GET /?code=4%2F0A+b%zz&state=S HTTP/1.1", "4/0A b%zz", true},
        {"unicode_space_between_words", "GET\u3000/?state=S&code=C\u00a0HTTP/1.1", "C", true},
        {"last_state_wins", "GET /?state=T&state=S&code=C HTTP/1.1", "C", true},
        {"last_state_differs", "GET /?state=S&state=T&code=C HTTP/1.1", no_match, false},
        {"favicon_first", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", no_match, false},
        {"empty_query", "GET /? HTTP/1.1", no_match, false},
        {"query_behind_fragment", "GET /#?state=S&code=C HTTP/1.1", no_match, false},
        {"query_in_a_later_line", "GET / HTTP/1.1\r\nReferer: http://x/?state=S&code=C\r\n", no_match, false},
        {"no_state", "GET /?code=C HTTP/1.1", no_match, false},
        {"longer_state", "GET /?state=SS&code=C HTTP/1.1", no_match, false},
        {"access_denied_without_state", "GET /?error=access_denied HTTP/1.1", "Google sign-in was cancelled.", false},
        {"other_error_without_state", "GET /?error=server_error HTTP/1.1", "Google sign-in failed.", false},
        {"error_beside_a_good_code", "GET /?state=S&code=C&error=x HTTP/1.1", "Google sign-in failed.", false},
        {"no_code", "GET /?state=S HTTP/1.1", "sign-in response had no code", false},
        {"one_word", "GARBAGE\r\n", invalid, false},
        {"empty", "", invalid, false},
        {"empty_first_line", "\r\nGET /?state=S&code=C HTTP/1.1", invalid, false},
        {"port_out_of_range", "GET :99999/?state=S&code=C HTTP/1.1", invalid, false},
    };
    for (const RedirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = cloud::parse_oauth_redirect(c.request, "S");
        if (c.gives_code) {
            // An ASSERT leaves the whole test, so the rows after a failing one don't run. It has
            // to come before the dereference, which needs a result that holds a value.
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, c.outcome);
        } else {
            ASSERT_FALSE(result) << *result;
            EXPECT_EQ(result.error().kind, error::ErrorKind::CloudAuth);
            EXPECT_EQ(result.error().message, c.outcome);
        }
    }
}

}  // namespace
}  // namespace velmor::testing
