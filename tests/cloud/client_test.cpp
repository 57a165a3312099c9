/*
 * Checks the parts of the cloud client that need no server: how the base URL is joined to a path,
 * what a new client holds in memory, and three conversions between service data and the program's
 * types. Failed replies pass through map_cloud_error, which takes the kind mainly from the status
 * and the text from the body. Sign-in replies pass through read_token_response, which rejects
 * incomplete or ambiguous JSON. The device description is built from text handed in by the test,
 * so its fallbacks do not depend on the machine.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ai/client.hpp"
#include "cloud/client.hpp"
#include "fakes/fake_secret_store.hpp"

namespace velmor::cloud {
namespace {

TEST(CloudClient, BuildsRequestUrlsWithExactlyOneSlashBeforeThePath) {
    // None, one and two trailing slashes must all give the same joined URL. Callers append paths
    // that begin with a slash, so one left on the base would be doubled.
    for (const std::string base : {"https://api.example.test", "https://api.example.test/",
                                   "https://api.example.test//"}) {
        SCOPED_TRACE(base);
        const CloudClient client(base, support::HttpClient::create(cloud_http_settings()).value(),
                                 std::make_unique<KeychainRefreshTokenStore>(
                                     std::make_shared<testing::FakeSecretStore>()));
        EXPECT_EQ(client.base_url() + "/v1/account", "https://api.example.test/v1/account");
    }
}

TEST(CloudClient, StartsSignedOutOfMemoryWithTheSameBaseUrlAsTheAiClient) {
    // The client gets an empty fake store, so the checks below do not touch the user's real
    // keyring.
    const auto client =
        new_cloud_client(std::make_unique<KeychainRefreshTokenStore>(std::make_shared<testing::FakeSecretStore>()));
    const CloudClient& cloud = *client;
    const ai::AiClient ai = ai::new_ai_client();

    EXPECT_FALSE(cloud.cached_token().has_value());
    EXPECT_FALSE(cloud.cached_account().has_value());
    EXPECT_FALSE(cloud.base_url().ends_with('/'));
    EXPECT_EQ(cloud.base_url(), ai.base_url);
}

}  // namespace
}  // namespace velmor::cloud

namespace velmor::cloud {
namespace {

using error::ErrorKind;

// An empty message has two sources in the table: kinds whose text is fixed, such as NotFound, drop
// the service's message, while a CloudUnavailable case keeps a message that the service itself
// left empty.
struct MappingCase {
    const char* name;
    std::uint16_t status;
    std::string body;
    ErrorKind kind;
    std::string message;
};

// The arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string error_body(const std::string& code, const std::string& message) {
    return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

TEST(MapCloudError, GivesTheKindOfTheStatusAndTheServiceMessage) {
    // The status picks the kind, except that a 403 also depends on the code in the body. The
    // service's message is used only if the error object can be read strictly: HTML, a missing
    // code or a repeated key all lead to the "returned" text with the status, while unknown keys
    // do no harm. Statuses without a kind of their own, such as 302 and 402, count as
    // CloudUnavailable.
    const std::vector<MappingCase> cases{
        {"unauthorized", 401, error_body("invalid_token", "Session expired."), ErrorKind::CloudAuth, "Session expired."},
        {"unverified", 403, error_body("email_not_verified", "Verify first."), ErrorKind::CloudEmailNotVerified, ""},
        {"forbidden_other_code", 403, error_body("locked", "Account locked."), ErrorKind::CloudRejected,
         "Account locked."},
        {"forbidden_unreadable", 403, "Forbidden", ErrorKind::CloudRejected, "Velmor Cloud returned 403"},
        {"not_found_whatever_the_body", 404, error_body("gone", "Gone."), ErrorKind::NotFound, ""},
        {"conflict", 409, error_body("email_taken", "Taken."), ErrorKind::CloudConflict, "Taken."},
        {"unprocessable", 422, error_body("weak_password", "Too short."), ErrorKind::CloudRejected, "Too short."},
        {"rate_limited", 429, error_body("slow_down", "Try later."), ErrorKind::CloudRateLimited, "Try later."},
        {"redirect", 302, "", ErrorKind::CloudUnavailable, "Velmor Cloud returned 302"},
        {"payment", 402, error_body("x", "Pay."), ErrorKind::CloudUnavailable, "Pay."},
        {"html_bad_gateway", 502, "<html><body>Bad gateway</body></html>", ErrorKind::CloudUnavailable,
         "Velmor Cloud returned 502"},
        {"empty_service_message_kept", 500, error_body("oops", ""), ErrorKind::CloudUnavailable, ""},
        {"detail_without_code", 422, R"({"error":{"message":"No code."}})", ErrorKind::CloudRejected,
         "Velmor Cloud returned 422"},
        {"duplicate_key", 429, R"({"error":{"code":"a","message":"one","message":"two"}})",
         ErrorKind::CloudRateLimited, "Velmor Cloud returned 429"},
        {"unknown_keys_ignored", 409, R"({"error":{"code":"c","message":"Kept.","hint":1},"id":2})",
         ErrorKind::CloudConflict, "Kept."},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const error::AppError mapped = map_cloud_error(c.status, c.body);
        EXPECT_EQ(mapped.kind, c.kind);
        EXPECT_EQ(mapped.message, c.message);
    }
    // The mapped error carries no message here, so the sentence shown comes from its kind alone.
    // In the next check the message is kept and put after the text of the kind.
    EXPECT_EQ(error::format_app_error(map_cloud_error(403, error_body("email_not_verified", "x"))),
              "Verify your email address to finish signing in.");
    EXPECT_EQ(error::format_app_error(map_cloud_error(502, "<html>")), "velmor cloud is unavailable: Velmor Cloud returned 502");
}

TEST(ReadTokenResponse, NeedsAllFourMembersAndAWholeNumberOfSeconds) {
    // Both values are inserted as raw JSON text, which lets the cases pass numbers such as 1.5 or
    // an object with a repeated key that a JSON object in memory could not hold.
    const auto read = [](const std::string& expires_in, const std::string& account) {
        return read_token_response(R"({"accessToken":"at","accessTokenExpiresIn":)" + expires_in +
                                   R"(,"refreshToken":"rt","account":)" + account + "}");
    };
    const auto full = read("900", R"({"id":"u1","email":"a@example.test","emailVerified":true,"plan":"x"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->access_token_expires_in, 900u);
    // The extra parentheses keep the macro from splitting the braced value at its commas. The
    // unknown member "plan" in the input is ignored.
    EXPECT_EQ(full->account, (AccountSummary{"u1", "a@example.test", true}));
    // A missing email and a null one are both accepted, and both are written out as null. Zero
    // seconds is a valid lifetime.
    for (const std::string account : {R"({"id":"u1","emailVerified":false})", R"({"id":"u1","email":null,"emailVerified":false})"}) {
        const auto without_email = read("0", account);
        ASSERT_TRUE(without_email) << account;
        EXPECT_EQ(account_summary_json(without_email->account).dump(), R"({"id":"u1","email":null,"emailVerified":false})");
    }
    EXPECT_FALSE(read("-1", R"({"id":"u1","emailVerified":true})"));
    EXPECT_FALSE(read("1.5", R"({"id":"u1","emailVerified":true})"));
    EXPECT_FALSE(read("900", R"({"emailVerified":true})"));
    // A repeated key is refused instead of letting one of the two ids win.
    EXPECT_FALSE(read("900", R"({"id":"u1","emailVerified":true,"id":"u2"})"));
    EXPECT_FALSE(read_token_response(R"({"accessToken":"at","accessTokenExpiresIn":1,"account":{"id":"u","emailVerified":true}})"));
    EXPECT_FALSE(read_token_response(""));
    EXPECT_FALSE(read_token_response(R"({"accessToken":"at"} {})"));
}

TEST(BuildDeviceInfo, NamesThisComputerOnLinux) {
    // An absent optional stands for a source that could not be had, which is different from one
    // that is there but blank. Both must end in a usable name.
    struct Case {
        const char* name;
        std::optional<std::string> machine_info;
        std::optional<std::string> host;
        std::string expected;
    };
    // The pretty host name comes first, then the host name, then the word "computer". A candidate
    // is trimmed, including the no-break space after "Studio", and is passed over if it is blank
    // or not valid UTF-8. Quotes around the value are removed and escaped ones inside are kept as
    // plain quotes.
    const std::vector<Case> cases{
        {"pretty_name_quoted", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Laptop\\\"\"\n", "ada-host", "Ada's \"Laptop\""},
        {"pretty_name_plain_trimmed", "PRETTY_HOSTNAME=  Studio\u00a0\n", "host", "Studio"},
        {"blank_pretty_name_falls_back", "PRETTY_HOSTNAME=\"  \"\n", " ada-host\n", "ada-host"},
        {"no_machine_info", std::nullopt, "ada-host", "ada-host"},
        {"similar_key_not_taken", "PRETTY_HOSTNAME_OLD=x\n", "ada-host", "ada-host"},
        {"invalid_utf8_everywhere", "PRETTY_HOSTNAME=\xff\xfe\n", "\xc3", "computer"},
        {"nothing_at_all", std::nullopt, std::nullopt, "computer"},
        {"blank_host", std::nullopt, " \t", "computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = build_device_info_from(c.machine_info, c.host);
        // Comparing the text of an ordered object also fixes the order of the members, name before
        // platform.
        EXPECT_EQ(device.dump(), nlohmann::ordered_json({{"name", c.expected}, {"platform", "linux"}}).dump());
    }
    // The real name depends on the machine running the test, so only its presence can be checked.
    const auto real = build_device_info();
    EXPECT_FALSE(real["name"].get<std::string>().empty());
    EXPECT_EQ(real["platform"], "linux");
}

}  // namespace
}  // namespace velmor::cloud
