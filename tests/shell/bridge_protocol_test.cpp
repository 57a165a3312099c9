/*
 * Checks the text that passes between the page and the command dispatcher, in both directions. An
 * incoming message is parsed into a command name and a payload, which is either a JSON value or
 * raw bytes; a reply is wrapped in an envelope that says whether it holds a value or an error. One
 * test sends real dispatcher replies through the envelope to show that the two fit together. The
 * rest cover the order of steps in the script given to the page and the name patterns made for
 * file dialogs.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_protocol.hpp"
#include "state/app_state.hpp"
#include "support/test_state.hpp"

namespace velmor::shell {
namespace {

// The arguments arrive as JSON text inside the JSON message, so they are parsed a second time. The
// escaped text here must come out as an object with a nested list, not as a string.
TEST(ParseBridgeMessage, ReadsTheCommandAndItsArgumentObject) {
    const auto message = parse_bridge_message(R"({"cmd":"get_job_result","args":"{\"jobId\":\"a\",\"extra\":[1,2]}"})");
    ASSERT_TRUE(message) << message.error().message;
    EXPECT_EQ(message->command, "get_job_result");
    const auto* args = std::get_if<nlohmann::json>(&message->payload);
    // get_if gives null when the payload is of the other kind, so this also checks which kind was
    // chosen.
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(*args, nlohmann::json::parse(R"({"jobId":"a","extra":[1,2]})"));
}

// A list under "bytes" takes the place of "args". The values include 0 and 255, the two ends of
// what a byte can hold; 256 and -1 are refused further down.
TEST(ParseBridgeMessage, ReadsARawBytesPayload) {
    const auto message = parse_bridge_message(R"({"cmd":"get_app_info","bytes":[0,127,255]})");
    ASSERT_TRUE(message);
    const auto* bytes = std::get_if<commands::BytesPayload>(&message->payload);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->bytes, (std::vector<std::uint8_t>{0, 127, 255}));
}

// A command without arguments gets an empty object rather than null, so a handler can look up keys
// in the same way in both cases.
TEST(ParseBridgeMessage, WithoutArgumentsTheObjectIsEmpty) {
    const auto message = parse_bridge_message(R"({"cmd":"list_active_jobs"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<nlohmann::json>(message->payload), nlohmann::json::object());
}

// Each kind of mistake has its own message. Arguments sent as an object are refused even though
// they are good JSON, because only text is accepted there.
TEST(ParseBridgeMessage, RefusesMalformedMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "bridge message is not an object"},
        {"[1]", "bridge message is not an object"},
        {R"({"args":"{}"})", "bridge message has no command name"},
        {R"({"cmd":7})", "bridge message has no command name"},
        {R"({"cmd":"x","args":{"a":1}})", "bridge message arguments are not JSON text"},
        {R"({"cmd":"x","args":"{oops"})", "bridge message arguments are not valid JSON"},
        {R"({"cmd":"x","bytes":[256]})", "bridge message bytes are not bytes"},
        {R"({"cmd":"x","bytes":[-1]})", "bridge message bytes are not bytes"},
        {R"({"cmd":"x","bytes":"abc"})", "bridge message bytes are not a list"},
    };
    for (const auto& [input, text] : cases) {
        const auto message = parse_bridge_message(input);
        ASSERT_FALSE(message) << input;
        EXPECT_EQ(message.error().message, text) << input;
    }
    // Arguments nested past the reader's limit, as text and as the envelope itself.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The brackets are balanced, so only their depth of 5000 can cause the refusal. The caller
    // sees the same error as for broken JSON.
    const auto deep_arguments = parse_bridge_message(nlohmann::json{{"cmd", "ai_chat"}, {"args", deep}}.dump());
    ASSERT_FALSE(deep_arguments);
    EXPECT_EQ(deep_arguments.error().kind, error::ErrorKind::InvalidArgument);
    EXPECT_EQ(deep_arguments.error().message, "bridge message arguments are not valid JSON");
    // Here the nesting is part of the message itself, under a key no command needs, so the first
    // parse must refuse it before any argument is looked at.
    EXPECT_FALSE(parse_bridge_message(R"({"cmd":"x","deep":)" + deep + "}"));
}

TEST(ReplyEnvelope, CarriesTheValueOrTheErrorAsJson) {
    EXPECT_EQ(reply_envelope(true, R"({"version":"1.2.0"})"), R"({"ok":true,"value":{"version":"1.2.0"}})");
    EXPECT_EQ(reply_envelope(false, R"({"kind":"NotFound","message":"","path":null})"),
              R"({"ok":false,"error":{"kind":"NotFound","message":"","path":null}})");
    // A refusal text is a JSON string, escaped, never spliced in raw.
    EXPECT_EQ(error_text_envelope("Command a\"b not found"), R"({"ok":false,"error":"Command a\"b not found"})");
    // The byte 0xFF is never valid in UTF-8 and a raw line break is not allowed in a JSON string.
    // Both must be dealt with for the envelope to remain valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(error_text_envelope("Command \xFF\n not found")));
}

// The shell hands envelopes to the page without parsing them again: every
// kind of reply the dispatcher gives must make a valid one, with the reply's
// value inside unchanged.
TEST(ReplyEnvelope, EveryKindOfDispatcherReplyMakesValidJson) {
    testing::TestApp app;
    // Stored first, so that the "stored" row below finds it. The path holds an accented letter,
    // quotes and a line break, which must come through the envelope unchanged.
    app.state->job_results.store_job_result(
        "stored", nlohmann::json::array({{{"path", "/home/ana/Été \"quoted\"\n.txt"}, {"sizeBytes", 4096}}}));
    struct Row {
        const char* name;
        const char* command;
        nlohmann::json args;
        bool ok;
    };
    // Asking for the result of an unknown job is a successful reply, while cancelling an unknown
    // job is an error. The last row leaves out the job id, so its error concerns the arguments.
    const Row rows[] = {
        {"ordered_record", "get_app_info", nlohmann::json::object(), true},
        {"stored_job_result", "get_job_result", {{"jobId", "stored"}}, true},
        {"missing_job_result", "get_job_result", {{"jobId", "none"}}, true},
        {"error_record", "cancel_job", {{"jobId", "none"}}, false},
        {"argument_error", "pause_job", nlohmann::json::object(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = app.invoke(row.command, row.args);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->ok, row.ok);
        const std::string envelope = reply_envelope(reply->ok, reply->json);
        ASSERT_TRUE(nlohmann::json::accept(envelope)) << envelope;
        const auto parsed = nlohmann::json::parse(envelope);
        EXPECT_EQ(parsed["ok"], row.ok);
        // Both sides are parsed before they are compared, so spacing does not matter but each
        // value does. The key looked up also shows that errors and values are not mixed up.
        EXPECT_EQ(parsed[row.ok ? "value" : "error"], nlohmann::json::parse(reply->json));
    }
}

// Compares positions in the script's text; the script is not run. Code that waits for the marker
// can then count on the prototype being frozen already.
TEST(RuntimeScript, FreezesThePrototypeBeforeDefiningTheMarker) {
    const std::string_view script = runtime_script();
    const std::size_t freeze = script.find("Object.freeze(Object.prototype)");
    const std::size_t marker = script.find("'__VELMOR__', { value: runtime");
    ASSERT_NE(freeze, std::string_view::npos);
    // npos is the largest possible position, so without this check a missing marker would pass the
    // comparison below.
    ASSERT_NE(marker, std::string_view::npos);
    EXPECT_LT(freeze, marker);
}

// Each letter becomes a pair, so "json" turns into *.[jJ][sS][oO][nN] and also matches JSON, while
// digits, underscores and hyphens stay as they are. Entries with a dot, star, space or slash, or
// that are not text, are dropped. A filter left with no extension goes too, while one without a
// name is kept with an empty name, so four entries give two filters.
TEST(FileDialogFilters, MatchEveryLetterCaseAndDropWhatIsNoExtension) {
    const auto options = nlohmann::json::parse(R"({"title":"t","filters":[
        {"name":"Definitions bundle","extensions":["json","tar.gz","*","x y",7,"v_2-b"]},
        {"name":"Nothing usable","extensions":["../a"]},
        {"extensions":["sig"]},
        "not a filter"]})");
    const auto filters = file_dialog_filters(options);
    ASSERT_EQ(filters.size(), 2U);
    EXPECT_EQ(filters[0].name, "Definitions bundle");
    EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.[jJ][sS][oO][nN]", "*.[vV]_2-[bB]"}));
    EXPECT_EQ(filters[1].name, "");
    EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.[sS][iI][gG]"}));
    // Options without filters, or no options at all, give an empty list rather than an error.
    EXPECT_TRUE(file_dialog_filters(nlohmann::json::parse(R"({"title":"t"})")).empty());
    EXPECT_TRUE(file_dialog_filters(nlohmann::json()).empty());
}

}  // namespace
}  // namespace velmor::shell
