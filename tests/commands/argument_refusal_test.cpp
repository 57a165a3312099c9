// What an argument refusal may say of the value it refuses, and how deep a
// document from outside may nest.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::commands {
namespace {

using nlohmann::json;

// reply is compared with the parsed JSON string, so a row fails on any extra or missing character
// of the refusal.
struct RefusalRow {
    const char* name;
    const char* command;
    json payload;
    const char* reply;   // the whole refusal
};

class ArgumentRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(ArgumentRefusal, QuotesAtMostAShortRedactedPrefixAndNoTypeName) {
    const RefusalRow& row = GetParam();
    // A new app for each row, so no row depends on what an earlier command left behind.
    testing::TestApp app;
    const auto reply = app.invoke(row.command, row.payload);
    ASSERT_TRUE(reply && !reply->ok) << (reply ? reply->json : "no reply");
    EXPECT_EQ(json::parse(reply->json), row.reply);
    // Searches the raw reply apart from the exact comparison, so the rule still holds if someone
    // edits an expected text carelessly. The marker is sent in three ways: as a value, as an
    // object key, and inside a token= text.
    EXPECT_EQ(reply->json.find("hunter2"), std::string::npos);
    EXPECT_EQ(reply->json.find("struct"), std::string::npos);
}

// The rows show what may be quoted. 12345678 sent as masterPassword is reported only as "integer".
// The 26 letters sent as limit are cut after the 16th, p, and end in an ellipsis. The text
// token=hunter2-xyz-long is longer than 16 bytes too, and what is left of it keeps only the token=
// label.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentRefusal,
    ::testing::Values(
        // A password sent where a record belongs comes back as its kind alone.
        RefusalRow{"secret_in_a_record_place", "vault_save_item", json{{"input", "hunter2 and the rest of it"}},
                   "invalid args `input` for command `vault_save_item`: invalid type: string, expected a map"},
        RefusalRow{"secret_of_the_wrong_type", "vault_unlock", json{{"masterPassword", 12345678}},
                   "invalid args `masterPassword` for command `vault_unlock`: invalid type: integer, expected a "
                   "string"},
        RefusalRow{"secret_field_of_a_record", "vault_save_item",
                   json{{"input", {{"kind", "login"}, {"title", "t"}, {"password", {{"hunter2", 1}}}}}},
                   "invalid args `input` for command `vault_save_item`: invalid type: map, expected a string"},
        RefusalRow{"key_the_log_hides", "cloud_delete_account", json{{"password", 20240101}},
                   "invalid args `password` for command `cloud_delete_account`: invalid type: integer, expected a "
                   "string"},
        // An ordinary text is cut to 16 bytes and redacted as the log is.
        RefusalRow{"long_text", "list_cleanup_history", json{{"limit", "abcdefghijklmnopqrstuvwxyz"}},
                   "invalid args `limit` for command `list_cleanup_history`: invalid type: string "
                   "\"abcdefghijklmnop\u2026\", expected u32"},
        RefusalRow{"unknown_variant", "add_exclusion", json{{"kind", "token=hunter2-xyz-long"}, {"value", "v"}},
                   "invalid args `kind` for command `add_exclusion`: unknown variant `token=[REDACTED]\u2026`, "
                   "expected one of `path`, `extension`, `application`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonNesting, IsRefusedPastTheLimitWhereverOutsideJsonIsRead) {
    // Builds a document exactly depth levels deep. For arrays that is depth opening brackets and
    // as many closing ones. For objects each level but the innermost needs a key to hold the next,
    // so depth 2 gives {"a":{}}.
    const auto nested = [](std::size_t depth, char open, char close) {
        std::string text(depth, open);
        if (open == '{') {
            text.clear();
            for (std::size_t level = 0; level < depth; ++level) text += level + 1 < depth ? R"({"a":)" : "{";
        }
        return text + std::string(depth, close);
    };
    // The limit itself is still accepted, for arrays and for objects; the loop below starts one
    // level beyond it.
    EXPECT_TRUE(support::parse_strict(nested(support::kMaxJsonDepth, '[', ']')));
    EXPECT_TRUE(support::parse_strict(nested(support::kMaxJsonDepth, '{', '}')));
    // One level too many tests the edge. 500000 levels test that the reader stops at the limit,
    // since a parser that recursed through them all could run out of stack.
    for (const std::size_t depth : {support::kMaxJsonDepth + 1, std::size_t{500000}}) {
        for (const char open : {'[', '{'}) {
            const auto parsed = support::parse_strict(nested(depth, open, open == '[' ? ']' : '}'));
            ASSERT_FALSE(parsed) << depth << open;
            // The text pins 512 as a literal while the depths follow kMaxJsonDepth, so changing
            // the limit means changing this line and the check on standard error below.
            EXPECT_EQ(parsed.error(), "nested deeper than 512 levels");
        }
    }

    // velmor-invoke reads its argument line with the same limit, and refuses it
    // before start-up (50000 levels: one argument holds at most 128 KiB).
    testing::TempHome home;
    // 50000 levels make 100000 bytes of brackets, plus 13 for the surrounding object, which stays
    // below the 131072 bytes that one argument may hold.
    const auto result = testing::run_process(
        {testing::program_path("velmor-invoke"), "ai_chat", R"({"messages":)" + nested(50000, '[', ']') + "}"},
        {.env_set = {"HOME=" + home.path()}});
    // The refusal goes to standard error with status 2, not to standard output as a command reply.
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("nested deeper than 512 levels"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace velmor::commands
