// The reader and writer for texts that may hold a secret give what the JSON
// library gives: the same values (number kinds included) for the same texts,
// the same refusals, and the same escaped strings.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"
#include "support/secret_json.hpp"

namespace velmor::support {
namespace {

TEST(ParseStrictSecret, ReadsWhatTheLibraryReadsAndRefusesWhatItRefuses) {
    const std::vector<std::string> texts{
        // Read by both.
        R"({"masterPassword":"p\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t","n":[0,-0,5,-7,1.5,-2.5e-3,1E5,18446744073709551615,)"
        R"(18446744073709551616,-9223372036854775808,-9223372036854775809],"t":true,"f":false,"z":null})",
        " [ ] ", "{}", "\"only a string\"", "0", "-12", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
        std::string(512, '[') + std::string(512, ']'),
        // Refused by both.
        "", " ", "{oops", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":1,\"a\":2}", "{1:2}", "[1 2]", "1 2",
        "01", "1.", ".5", "-", "+1", "1e", "1e+", "tru", "nul", "[", "]", "\"abc", "\"\\x\"", "\"\\u12\"",
        "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"a\x01\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"", "1e400", "-1e400",
        std::string(513, '[') + std::string(513, ']'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const auto expected = parse_strict(text);
        auto read = parse_strict_secret(text);
        ASSERT_EQ(read.has_value(), expected.has_value()) << (read ? std::string("read") : read.error());
        if (!expected) continue;
        EXPECT_EQ(*read, *expected);
        // The binary form tells unsigned, signed and floating numbers apart.
        EXPECT_EQ(nlohmann::json::to_cbor(*read), nlohmann::json::to_cbor(*expected));
    }
}

TEST(ParseStrictSecret, NamesWhatItRefuses) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {std::string(513, '[') + std::string(513, ']'), "nested deeper than 512 levels"},
        {R"({"a":tru})", "syntax error at byte 6"},
        {R"(["x")", "syntax error at byte 5"},
    };
    for (const auto& [text, failure] : cases) {
        const auto read = parse_strict_secret(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), failure) << text;
    }
}

TEST(QuotedJsonText, EscapesAsTheLibraryDumpsAndStaysOnTheHeap) {
    for (const std::string& text : std::vector<std::string>{"", "a", "PwCanary-Hk4Rt8Wm3", "quote \" and \\ slash /", "\b\f\n\r\t\x01\x1F\x7F",
                                   "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "bad \xFF byte", "cut \xC3", "\xC3\x28",
                                   std::string(3, '\0')}) {
        SCOPED_TRACE(text);
        const std::string quoted = quoted_json_text(text);
        EXPECT_EQ(quoted, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        // A string kept inside its own object would leave its bytes behind when moved.
        EXPECT_GT(quoted.capacity(), std::string().capacity());
    }
}

}  // namespace
}  // namespace velmor::support
