// The page responder over the table the generator made from tests/fixtures/ui-dist.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "assets/asset_table.hpp"
#include "assets/serve.hpp"
#include "shell_core/shell_config.hpp"

namespace velmor::assets {
namespace {

// SHA-256 of the fixture scripts, computed with `openssl dgst -sha256 -binary | base64`.
constexpr std::string_view kMainScriptHash = "'sha256-oJBPCV7ilnsOsmYgmej/+uypDPzrVjl6H4AsiLPpPQY='";
// The single quotes belong to the value, since a content security policy writes hash sources in
// quotes. Any edit to a fixture script, even to a line ending, changes its hash.
constexpr std::string_view kChunkScriptHash = "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='";
// Of the inline script "window.about = 1;" in about.html.
constexpr std::string_view kAboutInlineHash = "'sha256-yrd3qw3c3A9aNZqPccdAI3ufV4ri2EaeoJsy76Um/ck='";

// `relative` begins with a slash, like the paths in the asset table. A file that cannot be opened
// gives an empty string and no error, so a missing fixture shows up as a difference in content.
std::string fixture_file(const std::string& relative) {
    std::ifstream in(std::string(VELMOR_TEST_FIXTURES) + "/ui-dist" + relative, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Gives the first header with exactly this name, case included. An absent header is nullopt, which
// differs from one with an empty value.
std::optional<std::string> header(const AssetResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// The whole policy is compared as text, so the order counts: directives by name, and within
// script-src first 'self', then the hashes.
const std::string kIndexPolicy =
    "base-uri 'none'; connect-src ipc: http://ipc.localhost; default-src 'self'; font-src 'self' data:; "
    "form-action 'none'; frame-ancestors 'none'; img-src 'self' data: asset: http://asset.localhost; "
    "object-src 'none'; script-src 'self' " + std::string(kMainScriptHash) + " " + std::string(kChunkScriptHash) +
    "; style-src 'self' 'unsafe-inline'";

struct ServeCase {
    const char* name;
    std::string_view url;
    std::string_view answered;       // the fixture file that must come back
    std::string_view content_type;
    // True for the cases answered with an HTML page; scripts, styles and images carry no policy.
    bool has_csp;
};

class ServeAppAsset : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeAppAsset, AnswersWithTheRightFileTypeAndHeaders) {
    const ServeCase& c = GetParam();
    const AssetResponse response = serve_app_asset(embedded_asset_table(), shell_core::csp_directives(), c.url);
    // Also 200 for unknown paths and foreign origins, because those are answered with the index
    // page.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.answered_path, c.answered);
    EXPECT_EQ(response.body, fixture_file(std::string(c.answered)));
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "velmor://localhost");
    const auto policy = header(response, "Content-Security-Policy");
    EXPECT_EQ(policy.has_value(), c.has_csp);
    // The count rules out further headers. The content type is a field of its own and not one of
    // them.
    EXPECT_EQ(response.headers.size(), c.has_csp ? 2U : 1U);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServeAppAsset, ::testing::Values(
    ServeCase{"bare_origin", "velmor://localhost", "/index.html", "text/html", true},
    ServeCase{"root_slash", "velmor://localhost/", "/index.html", "text/html", true},
    ServeCase{"index_by_name", "velmor://localhost/index.html", "/index.html", "text/html", true},
    ServeCase{"style_sheet", "velmor://localhost/assets/style.css", "/assets/style.css", "text/css", false},
    ServeCase{"script_query_fragment", "velmor://localhost/assets/app-main.js?v=3#top", "/assets/app-main.js", "text/javascript", false},
    ServeCase{"percent_encoded_hyphen", "velmor://localhost/assets/app%2Dmain.js", "/assets/app-main.js", "text/javascript", false},
    ServeCase{"png_by_signature", "velmor://localhost/assets/mark.png", "/assets/mark.png", "image/png", false},
    ServeCase{"unknown_path", "velmor://localhost/no/such/file.js", "/index.html", "text/html", true},
    ServeCase{"client_route", "velmor://localhost/#/clean/smart", "/index.html", "text/html", true},
    ServeCase{"folder_with_slash", "velmor://localhost/assets/", "/index.html", "text/html", true},
    ServeCase{"html_suffix_fallback", "velmor://localhost/about", "/about.html", "text/html", true},
    ServeCase{"folder_index_fallback", "velmor://localhost/docs/", "/docs/index.html", "text/html", true},
    ServeCase{"other_origin", "https://example.com/assets/style.css", "/index.html", "text/html", true},
    ServeCase{"origin_prefix_only", "velmor://localhost.example/assets/style.css", "/index.html", "text/html", true},
    ServeCase{"port_is_another_origin", "velmor://localhost:8080/assets/style.css", "/index.html", "text/html", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs under the suite name "ServeAppAsset", while the cases above run as "Cases/ServeAppAsset"; a
// test filter has to name both.
TEST(ServeAppAsset, IndexPolicyHoldsEveryScriptHashAfterSelf) {
    const AssetResponse response =
        serve_app_asset(embedded_asset_table(), shell_core::csp_directives(), "velmor://localhost/");
    EXPECT_EQ(header(response, "Content-Security-Policy"), kIndexPolicy);
}

TEST(ServeAppAsset, PagePolicyAppendsItsOwnInlineScriptHashesAfterTheGlobalList) {
    const AssetResponse response =
        serve_app_asset(embedded_asset_table(), shell_core::csp_directives(), "velmor://localhost/about.html");
    const auto policy = header(response, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    // The closing ";" is part of the search, so the page's own hash must be the last source of
    // script-src.
    const std::string expected_script_src = "script-src 'self' " + std::string(kMainScriptHash) + " " +
                                            std::string(kChunkScriptHash) + " " + std::string(kAboutInlineHash) + ";";
    EXPECT_NE(policy->find(expected_script_src), std::string::npos) << *policy;
}

TEST(EmbeddedAssetTable, HoldsEveryFixtureFileCompressedWithOneHashPerScript) {
    const AssetTable& table = embedded_asset_table();
    ASSERT_EQ(table.assets.size(), 7U);
    // Compares neighbours by path; the order is a property of the table and not only of this test.
    EXPECT_TRUE(std::is_sorted(table.assets.begin(), table.assets.end(),
                               [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
    for (const EmbeddedAsset& asset : table.assets) {
        SCOPED_TRACE(std::string(asset.path));
        const auto bytes = decompress_asset(asset);
        // Has to hold before *bytes is read.
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, fixture_file(std::string(asset.path)));
    }
    ASSERT_EQ(table.script_hashes.size(), 2U);
    EXPECT_EQ(table.script_hashes[0], kMainScriptHash);
    EXPECT_EQ(table.script_hashes[1], kChunkScriptHash);
    for (std::string_view hash : table.script_hashes) {
        // 53 is two quotes, the 7 characters of "sha256-" and the 44 that base64 needs for 32
        // bytes.
        EXPECT_EQ(hash.size(), 53U);
    }
    // Per-page hashes cover inline scripts only: the index page has none, about.html has one.
    EXPECT_TRUE(table.page_script_hashes("/index.html").empty());
    EXPECT_EQ(table.page_script_hashes("/about.html").size(), 1U);
    // A folder is not an asset, which is why the request for "/assets/" falls back to the index
    // page.
    EXPECT_EQ(table.find("/assets"), nullptr);
}

TEST(BuildContentSecurityPolicy, LeavesScriptSrcAloneWithoutHashesAndAddsSelfWhenMissing) {
    // script-src deliberately lacks 'self'. Without hashes it stays that way; with a hash, 'self'
    // goes to the front and the hash to the end.
    const CspDirective directives[] = {{"default-src", "'self'"}, {"script-src", "'wasm-unsafe-eval'"}};
    EXPECT_EQ(build_content_security_policy(directives, {}, {}),
              "default-src 'self'; script-src 'wasm-unsafe-eval'");
    const std::string_view hashes[] = {kMainScriptHash};
    EXPECT_EQ(build_content_security_policy(directives, hashes, {}),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' " + std::string(kMainScriptHash));
}

TEST(RequestedAssetName, DecodesInvalidUtf8AsReplacementCharacters) {
    // The byte FF never occurs in valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal
    // is split because "b" is a hex digit and would otherwise be read as part of the last escape.
    EXPECT_EQ(requested_asset_name("velmor://localhost/a%FFb"), "a\xEF\xBF\xBD" "b");
    // A "%" without two hex digits after it is kept as it stands.
    EXPECT_EQ(requested_asset_name("velmor://localhost/100%"), "100%");
    EXPECT_EQ(requested_asset_name("velmor://localhost/a%2"), "a%2");
}

}  // namespace
}  // namespace velmor::assets
