// The URL parser against Node's WHATWG URL: every corpus input is accepted or
// refused alike, with the same serialized host (fixtures/url/record.mjs).
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/url.hpp"

namespace velmor::support {
namespace {

// Node 20 (ada) lets a label that starts with Arabic-Indic digits through;
// UTS #46 with CheckBidi, which the URL Standard asks for, refuses it (RFC 5893
// rule 1: an RTL label starts with R or AL), and so do we.
// Only special schemes run IDNA; an opaque host keeps the digits as they are.
bool node_skips_the_bidi_rule(const std::string& input) {
    return input.find("://\u0661\u0662.com") != std::string::npos && !input.starts_with("foo:");
}

TEST(ParseAbsoluteUrl, AgreesWithNodeOverTheCorpus) {
    std::ifstream file(std::string(VELMOR_TEST_FIXTURES) + "/url/expected.jsonl");
    ASSERT_TRUE(file) << "missing fixtures/url/expected.jsonl";
    std::size_t rows = 0;
    for (std::string line; std::getline(file, line); ++rows) {
        const auto row = nlohmann::json::parse(line);
        const std::string input = row.at("input").get<std::string>();
        SCOPED_TRACE(::testing::Message() << "input " << nlohmann::json(input).dump());
        const auto url = parse_absolute_url(input);
        if (node_skips_the_bidi_rule(input)) {
            EXPECT_FALSE(url);
            continue;
        }
        EXPECT_EQ(url.has_value(), row.at("ok").get<bool>());
        if (url && row.at("ok").get<bool>()) {
            EXPECT_EQ(url->host.value_or(""), row.at("host").get<std::string>());
        }
    }
    EXPECT_GT(rows, 500u);
}

TEST(ParseAbsoluteUrl, GivesSchemeAndPortWithoutTheDefault) {
    const auto url = parse_absolute_url("HTTPS://WWW.Example.COM:8443/x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "www.example.com");
    EXPECT_EQ(url->port, 8443);
    const auto default_port = parse_absolute_url("http://h:80");
    ASSERT_TRUE(default_port);
    EXPECT_EQ(default_port->port, std::nullopt);
    const auto mail = parse_absolute_url("mailto:a@b");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->host, std::nullopt);
}

}  // namespace
}  // namespace velmor::support
