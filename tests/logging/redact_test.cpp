/*
 * Runs log lines through the redaction functions and compares the full result, so a value left
 * visible and a harmless character changed both fail. The table covers three shapes of sensitive
 * value: a JSON member, a key=value pair inside text, and the word after Bearer. Two further tests
 * check that a redacted JSON line still parses and that redact_bearer_tokens alone leaves
 * key=value pairs as they are.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"

namespace velmor::logging {
namespace {

struct RedactCase {
    const char* name;
    std::string line;
    std::string expected;
};

// GoogleTest finds this by the argument's type and then prints the case name in place of the
// struct's contents.
void PrintTo(const RedactCase& c, std::ostream* out) { *out << c.name; }

class RedactLogLine : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactLogLine, HidesSensitiveValuesAndKeepsEverythingElse) {
    EXPECT_EQ(redact_log_line(GetParam().line), GetParam().expected);
}

// Where a value ends decides each result. In "ab\\" the two backslashes form a pair, so the next
// quote closes the string and n survives; in a\"b the quote belongs to the value. A bare JSON
// scalar takes its trailing spaces along and comes back as a quoted string, and an unterminated
// string gains a closing quote. In cookie=a=b,next the second equals sign is part of the value and
// the comma ends it. Keys match as whole words: an underscore or digit joins a word, as in
// user_password, but a hyphen does not, as in x-api_key.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedactLogLine,
    ::testing::Values(
        // JSON form.
        RedactCase{"json_string_value",
                   R"({"fields":{"message":"login","password":"hunter2","user":"ann"},"target":"t"})",
                   R"({"fields":{"message":"login","password":"[REDACTED]","user":"ann"},"target":"t"})"},
        RedactCase{"json_escaped_quote_inside_value", R"({"secret":"a\"b,c}d","n":1})",
                   R"({"secret":"[REDACTED]","n":1})"},
        RedactCase{"json_escaped_backslash_before_closing_quote", R"({"secret":"ab\\","n":1})",
                   R"({"secret":"[REDACTED]","n":1})"},
        RedactCase{"json_key_any_case", R"({"Token":"x","TOKEN":"y","ToKeN":"z"})",
                   R"({"Token":"[REDACTED]","TOKEN":"[REDACTED]","ToKeN":"[REDACTED]"})"},
        RedactCase{"json_number_after_colon_and_space", R"({"token": 12345, "a":1})",
                   R"({"token": "[REDACTED]", "a":1})"},
        RedactCase{"json_scalar_with_trailing_spaces_before_brace", R"({"otp": true })", R"({"otp": "[REDACTED]"})"},
        RedactCase{"json_unterminated_string_runs_to_end", R"({"password":"abc)", R"({"password":"[REDACTED]")"},
        RedactCase{"json_key_only_matches_whole", R"({"my_password":"a","passwords":"b"})",
                   R"({"my_password":"a","passwords":"b"})"},
        RedactCase{"json_object_value_hidden_whole", R"({"kek":{"a":"x","b":[1,"}"]},"n":1})",
                   R"({"kek":"[REDACTED]","n":1})"},
        RedactCase{"json_array_value_hidden_whole", R"({"recovery_code":["r1","r2"],"n":1})",
                   R"({"recovery_code":"[REDACTED]","n":1})"},
        // key=value form.
        RedactCase{"assigned_value_followed_by_words", "retry password=hunter2 now please",
                   "retry password=[REDACTED] now please"},
        RedactCase{"assigned_key_inside_longer_word", "user_password=abc x1token=def", "user_password=abc x1token=def"},
        RedactCase{"assigned_key_after_hyphen", "header x-api_key=abc123 sent", "header x-api_key=[REDACTED] sent"},
        RedactCase{"assigned_value_ends_at_ampersand", "GET /cb?code=1&token=abc&state=xyz",
                   "GET /cb?code=1&token=[REDACTED]&state=xyz"},
        RedactCase{"assigned_value_ends_at_comma", "cookie=a=b,next", "cookie=[REDACTED],next"},
        RedactCase{"totp_through_its_own_key", "totp=123456 ok", "totp=[REDACTED] ok"},
        RedactCase{"empty_value_still_marked", "password= next", "password=[REDACTED] next"},
        RedactCase{"value_at_end_of_text", "CVV=123", "CVV=[REDACTED]"},
        RedactCase{"unicode_space_ends_value", "token=abc\u00A0rest token=d\u3000e",
                   "token=[REDACTED]\u00A0rest token=[REDACTED]\u3000e"},
        // Inside a JSON line the value ends at the string's closing quote; an
        // escaped quote in the secret does not end it.
        RedactCase{"assigned_value_in_json_string",
                   R"({"fields":{"message":"login password=hunter2","user":"ann"}})",
                   R"({"fields":{"message":"login password=[REDACTED]","user":"ann"}})"},
        RedactCase{"assigned_value_with_escaped_quote", R"({"message":"secret=ab\"cd ok"})",
                   R"({"message":"secret=[REDACTED] ok"})"},
        // Bearer tokens.
        RedactCase{"authorization_bearer_any_case", R"({"fields":{"message":"sent Authorization: bEaReR abc.def"}})",
                   R"({"fields":{"message":"sent Authorization: bEaReR [REDACTED]"}})"},
        RedactCase{"two_bearers", "bearer a1 then Bearer b2", "bearer [REDACTED] then Bearer [REDACTED]"},
        RedactCase{"bearer_token_ends_at_tab", "Bearer tok\tnext", "Bearer [REDACTED]\tnext"},
        RedactCase{"bearer_alone_at_end", "auth scheme is Bearer", "auth scheme is Bearer"},
        // The camelCase argument names, in both forms.
        RedactCase{"camel_case_json_keys",
                   R"({"masterPassword":"m","newPassword":"n","currentPassword":"c",)"
                   R"("accessToken":"a","refreshToken":"r","apiKey":"k"})",
                   R"({"masterPassword":"[REDACTED]","newPassword":"[REDACTED]","currentPassword":"[REDACTED]",)"
                   R"("accessToken":"[REDACTED]","refreshToken":"[REDACTED]","apiKey":"[REDACTED]"})"},
        RedactCase{"camel_case_assigned", "newPassword=abc refreshToken=def masterPassword=g",
                   "newPassword=[REDACTED] refreshToken=[REDACTED] masterPassword=[REDACTED]"},
        // Nothing to hide.
        RedactCase{"untouched_line",
                   "{\"timestamp\":\"2025-03-01T12:00:00.000000Z\",\"level\":\"INFO\",\"fields\":{\"message\":\"scan "
                   "done \u00e9 = , &\",\"files\":12,\"tokens_seen\":3},\"target\":\"velmor_one_lib::jobs\"}",
                   "{\"timestamp\":\"2025-03-01T12:00:00.000000Z\",\"level\":\"INFO\",\"fields\":{\"message\":\"scan "
                   "done \u00e9 = , &\",\"files\":12,\"tokens_seen\":3},\"target\":\"velmor_one_lib::jobs\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedactLogLine, LeavesAJsonLineValidJson) {
    // One line mixes the shapes that could break the JSON: an assignment that runs up to a closing
    // quote, an object as value, an escaped quote inside a secret and a bare number.
    const std::string line =
        R"({"fields":{"message":"token=abc","password":{"a":[1,2]},"note":"api_key=x\"y","otp":7},"target":"t"})";
    const std::string redacted = redact_log_line(line);
    // Stops the test here, because parse would throw on invalid text and hide the line that caused
    // it.
    ASSERT_TRUE(nlohmann::json::accept(redacted)) << redacted;
    const auto fields = nlohmann::json::parse(redacted)["fields"];
    EXPECT_EQ(fields["message"], "token=[REDACTED]");
    // The whole object gives way to one string. Replacing just its inner values would still show
    // how the secret was built.
    EXPECT_EQ(fields["password"], "[REDACTED]");
    // The value x\"y goes as a unit. Ending it at the escaped quote would leave a stray y, or a
    // lone backslash that swallows the closing quote.
    EXPECT_EQ(fields["note"], "api_key=[REDACTED]");
    // The number 7 becomes a string, since the marker without quotes would not be valid JSON.
    EXPECT_EQ(fields["otp"], "[REDACTED]");
}

TEST(RedactBearerTokens, ReplacesEveryTokenAndOnlyTokens) {
    // This function knows the Bearer form alone; the password pair is left for redact_log_line to
    // handle.
    EXPECT_EQ(redact_bearer_tokens("password=abc"), "password=abc");
    EXPECT_EQ(redact_bearer_tokens("BEARER x BeArEr  y"), "BEARER [REDACTED] BeArEr [REDACTED] y");
    // A quote ends the token, which keeps a surrounding JSON string closed. The last bearer has no
    // token after it, so no marker is added.
    EXPECT_EQ(redact_bearer_tokens("\"Bearer abc\" bearer"), "\"Bearer [REDACTED]\" bearer");
}

}  // namespace
}  // namespace velmor::logging
