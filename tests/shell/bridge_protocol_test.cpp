#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_protocol.hpp"

namespace velmor::shell {
namespace {

TEST(ParseBridgeMessage, ReadsTheCommandAndItsArgumentObject) {
    const auto message = parse_bridge_message(R"({"cmd":"get_job_result","args":"{\"jobId\":\"a\",\"extra\":[1,2]}"})");
    ASSERT_TRUE(message) << message.error().message;
    EXPECT_EQ(message->command, "get_job_result");
    const auto* args = std::get_if<nlohmann::json>(&message->payload);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(*args, nlohmann::json::parse(R"({"jobId":"a","extra":[1,2]})"));
}

TEST(ParseBridgeMessage, ReadsARawBytesPayload) {
    const auto message = parse_bridge_message(R"({"cmd":"get_app_info","bytes":[0,127,255]})");
    ASSERT_TRUE(message);
    const auto* bytes = std::get_if<commands::BytesPayload>(&message->payload);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->bytes, (std::vector<std::uint8_t>{0, 127, 255}));
}

TEST(ParseBridgeMessage, WithoutArgumentsTheObjectIsEmpty) {
    const auto message = parse_bridge_message(R"({"cmd":"list_active_jobs"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<nlohmann::json>(message->payload), nlohmann::json::object());
}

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
}

TEST(ReplyEnvelope, CarriesTheValueOrTheErrorAsJson) {
    EXPECT_EQ(reply_envelope(true, R"({"version":"1.2.0"})"), R"({"ok":true,"value":{"version":"1.2.0"}})");
    EXPECT_EQ(reply_envelope(false, R"({"kind":"NotFound","message":"","path":null})"),
              R"({"ok":false,"error":{"kind":"NotFound","message":"","path":null}})");
    // A refusal text is a JSON string, escaped, never spliced in raw.
    EXPECT_EQ(error_text_envelope("Command a\"b not found"), R"({"ok":false,"error":"Command a\"b not found"})");
    EXPECT_TRUE(nlohmann::json::accept(error_text_envelope("Command \xFF\n not found")));
}

TEST(RuntimeScript, FreezesThePrototypeBeforeDefiningTheMarker) {
    const std::string_view script = runtime_script();
    const std::size_t freeze = script.find("Object.freeze(Object.prototype)");
    const std::size_t marker = script.find("'__VELMOR__', { value: runtime");
    ASSERT_NE(freeze, std::string_view::npos);
    ASSERT_NE(marker, std::string_view::npos);
    EXPECT_LT(freeze, marker);
}

}  // namespace
}  // namespace velmor::shell
