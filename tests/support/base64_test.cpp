// Standard Base64: the RFC 4648 vectors both ways, and a decoder that accepts
// exactly one text per byte string.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/base64.hpp"

namespace velmor::support {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    // RFC 4648 section 10, plus bytes that use "+" and "/".
    const std::vector<std::pair<std::string, std::string>> vectors{
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(encode_base64(plain), encoded);
        EXPECT_EQ(decode_base64(encoded), bytes(plain));
    }
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(decode_base64(encode_base64(all)), all);
}

TEST(Base64, UrlSafeFormSwapsTheTwoSymbolsAndDropsPadding) {
    const std::vector<std::pair<std::string, std::string>> vectors{
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(encode_base64url(bytes(plain)), encoded);
    }
}

TEST(Base64, RefusesEverythingButTheCanonicalText) {
    const char* refused[] = {
        "Zg",        // padding missing
        "Zg=",       // length not a multiple of 4
        "Zh==",      // stray bits in the last symbol
        "Zm9=",      // the same with one "="
        "Zg==Zg==",  // padding inside
        "Z===",      "====", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9-", "Zm9_",  // URL alphabet is not standard
        "Zm=v",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode_base64(text), std::nullopt);
    }
}

}  // namespace
}  // namespace velmor::support
