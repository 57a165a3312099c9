#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cleanup_fixture.hpp"

namespace velmor::cleanup {
namespace {

using nlohmann::json;
using testing::CleanupTest;

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST_F(CleanupTest, PreviewAddsUpAllowedItemsAndWarnsAboutTheRest) {
    const std::string safe = make_file(".cache/p/cache.bin", std::string(5000, 'c'));
    const std::string review = make_file("Projects/notes.txt", "n");
    const std::string protected_folder = in_home(".config/tool");
    make_file(".config/tool/settings.ini", std::string(3000, 's'));
    const std::string missing = in_home(".cache/p/missing");
    const std::string nested = in_home(".cache/p/cache.bin/inside");

    const auto reply =
        app_.invoke("preview_cleanup", json{{"paths", {safe, review, protected_folder, missing, nested}}});
    ASSERT_TRUE(reply && reply->ok);
    const auto preview = nlohmann::ordered_json::parse(reply->json);
    EXPECT_EQ(keys_of(preview),
              (std::vector<std::string>{"totalBytes", "itemCount", "estimatedRisk", "requiresReviewAcknowledgement",
                                        "reversible", "items", "excludedCount", "warnings"}));
    ASSERT_EQ(preview["items"].size(), 4u) << "the nested path is dropped, not excluded";
    EXPECT_EQ(keys_of(preview["items"][0]),
              (std::vector<std::string>{"path", "sizeBytes", "level", "reasons", "allowed", "exists"}));

    const struct {
        std::string path;
        std::string level;
        bool allowed;
        bool exists;
    } expected[] = {
        {safe, "safe", true, true},
        {review, "review", true, true},
        {protected_folder, "protected", false, true},
        {missing, "safe", false, false},
    };
    std::uint64_t allowed_bytes = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& item = preview["items"][i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(item["path"], expected[i].path);
        EXPECT_EQ(item["level"], expected[i].level);
        EXPECT_EQ(item["allowed"], expected[i].allowed);
        EXPECT_EQ(item["exists"], expected[i].exists);
        EXPECT_FALSE(item["reasons"].empty());
        EXPECT_EQ(item["sizeBytes"].template get<std::uint64_t>() > 0, expected[i].exists)
            << "existing items are measured";
        if (expected[i].allowed) allowed_bytes += item["sizeBytes"].template get<std::uint64_t>();
    }
    EXPECT_EQ(preview["totalBytes"], allowed_bytes);
    EXPECT_EQ(preview["itemCount"], 2);
    EXPECT_EQ(preview["estimatedRisk"], "review");
    EXPECT_EQ(preview["requiresReviewAcknowledgement"], true);
    EXPECT_EQ(preview["reversible"], true);
    EXPECT_EQ(preview["excludedCount"], 2);
    EXPECT_EQ(preview["warnings"], json::array({"2 item(s) are protected, blocked or missing and will be skipped."}));
    EXPECT_TRUE(std::filesystem::exists(safe)) << "a preview touches nothing";
}

TEST_F(CleanupTest, PreviewOfOnlySafeOrOnlyMissingItemsNeedsNoAcknowledgement) {
    const struct {
        const char* name;
        std::vector<std::string> paths;
        int items;
        int excluded;
    } cases[] = {
        {"only safe", {make_file(".cache/q/a"), make_file(".cache/q/b")}, 2, 0},
        {"only missing", {in_home(".cache/q/x"), in_home(".cache/q/y"), in_home(".cache/q/z")}, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json preview = call("preview_cleanup", {{"paths", c.paths}});
        EXPECT_EQ(preview["itemCount"], c.items);
        EXPECT_EQ(preview["excludedCount"], c.excluded);
        EXPECT_EQ(preview["estimatedRisk"], "safe");
        EXPECT_EQ(preview["requiresReviewAcknowledgement"], false);
        EXPECT_EQ(preview["warnings"].size(), c.excluded > 0 ? 1u : 0u);
        if (c.items == 0) {
            EXPECT_EQ(preview["totalBytes"], 0);
        }
    }
    const json empty = call_failing("preview_cleanup", {{"paths", json::array()}});
    EXPECT_EQ(empty["message"], "Invalid request: no items selected");
}

}  // namespace
}  // namespace velmor::cleanup
