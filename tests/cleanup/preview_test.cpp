/*
 * Sends preview_cleanup requests to the app and checks the JSON that comes back: the order of its
 * keys, the verdict on single items, and the totals drawn from them. Items come back in request
 * order, so the tests pair reply and input by index. The files are real ones the fixture makes on
 * disk, because existence and size are part of the answer. Two tests hold the preview against a
 * second source: the cleanup itself run on the same paths afterwards, and the storage measurement
 * of the same folder.
 */
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cleanup_fixture.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "storage/location_measure.hpp"

namespace velmor::cleanup {
namespace {

using nlohmann::json;
using testing::CleanupTest;

// The result shows the order in which the reply was written only because ordered_json keeps
// insertion order; a plain json object would hand back its keys sorted by name.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST_F(CleanupTest, PreviewAddsUpAllowedItemsAndWarnsAboutTheRest) {
    const std::string safe = make_file(".cache/p/cache.bin", std::string(5000, 'c'));
    const std::string review = make_file("Projects/notes.txt", "n");
    // The folder is selected, not the file in it. The 3000 bytes written below it give the folder
    // something to measure, which the size check in the loop depends on.
    const std::string protected_folder = in_home(".config/tool");
    make_file(".config/tool/settings.ini", std::string(3000, 's'));
    const std::string missing = in_home(".cache/p/missing");
    // Lies below cache.bin, which is itself selected. Were it kept, the reply would hold five
    // items and three exclusions.
    const std::string nested = in_home(".cache/p/cache.bin/inside");

    // The raw reply text is wanted here, so that it can be parsed into ordered_json with its key
    // order intact.
    const auto reply =
        app_.invoke("preview_cleanup", json{{"paths", {safe, review, protected_folder, missing, nested}}});
    ASSERT_TRUE(reply && reply->ok);
    const auto preview = nlohmann::ordered_json::parse(reply->json);
    EXPECT_EQ(keys_of(preview),
              (std::vector<std::string>{"totalBytes", "itemCount", "estimatedRisk", "requiresReviewAcknowledgement",
                                        "reversible", "items", "excludedCount", "warnings"}));
    // An ASSERT, because the loop below indexes four items.
    ASSERT_EQ(preview["items"].size(), 4u) << "the nested path is dropped, not excluded";
    EXPECT_EQ(keys_of(preview["items"][0]),
              (std::vector<std::string>{"path", "sizeBytes", "level", "reasons", "allowed", "exists"}));

    // Same order as the request. The last row shows that level and allowed are separate verdicts:
    // a path that does not exist is still "safe" by level, yet it is not allowed.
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
    // The expected total is added up from the reply's own item sizes, so the test needs no
    // knowledge of how the file system allocates blocks.
    std::uint64_t allowed_bytes = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& item = preview["items"][i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(item["path"], expected[i].path);
        EXPECT_EQ(item["level"], expected[i].level);
        EXPECT_EQ(item["allowed"], expected[i].allowed);
        EXPECT_EQ(item["exists"], expected[i].exists);
        EXPECT_FALSE(item["reasons"].empty());
        // The protected folder is measured although it is not allowed, so a size above zero
        // follows existence, not permission. Its bytes are left out of the total by the next
        // check.
        EXPECT_EQ(item["sizeBytes"].template get<std::uint64_t>() > 0, expected[i].exists)
            << "existing items are measured";
        if (expected[i].allowed) allowed_bytes += item["sizeBytes"].template get<std::uint64_t>();
    }
    EXPECT_EQ(preview["totalBytes"], allowed_bytes);
    // Four items split into two allowed (cache.bin, notes.txt) and two excluded (the protected
    // folder, the absent path). The risk is the highest level among the allowed ones: "review"
    // from notes.txt, not "protected" from the excluded folder.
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
        // The warning is one line for all excluded items together: three absent paths give one
        // warning, not three.
        EXPECT_EQ(preview["warnings"].size(), c.excluded > 0 ? 1u : 0u);
        if (c.items == 0) {
            EXPECT_EQ(preview["totalBytes"], 0);
        }
    }
    // An empty selection is an error, unlike a selection in which nothing exists, which succeeds
    // with zero items.
    const json empty = call_failing("preview_cleanup", {{"paths", json::array()}});
    EXPECT_EQ(empty["message"], "Invalid request: no items selected");
}

// Preview and execution judge by one rule: what the preview offers, the
// execution moves, and what the execution refuses (an item already in the
// Trash), the preview does not offer.
TEST_F(CleanupTest, PreviewNeverOffersWhatTheCleanupRefuses) {
    // Four places that count as Trash: an entry at the top of files/, a file inside a trashed
    // folder, the record in info/, and the per-user Trash of another volume. The last carries the
    // user id in its name, so it is built from getuid() at run time.
    const std::string trashed_file = make_file(".local/share/Trash/files/old.log", std::string(4000, 'o'));
    const std::string trashed_inner = make_file(".local/share/Trash/files/old folder/inner.txt", "i");
    const std::string trash_info = make_file(".local/share/Trash/info/old.log.trashinfo", "[Trash Info]\n");
    const std::string volume_trash = make_file("mnt/.Trash-" + std::to_string(::getuid()) + "/files/x.bin", "x");
    const std::string cache = make_file(".cache/p/cache.bin", std::string(5000, 'c'));
    // The cache file has to stay last: the loop below stops one short of the end, and back() picks
    // it as the one allowed item.
    const std::vector<std::string> paths = {trashed_file, trashed_inner, trash_info, volume_trash, cache};

    const json preview = call("preview_cleanup", {{"paths", paths}});
    ASSERT_EQ(preview["items"].size(), paths.size());
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const json& item = preview["items"][i];
        EXPECT_EQ(item["level"], "blocked");
        EXPECT_EQ(item["reasons"], json::array({"Already in the Trash"}));
        EXPECT_EQ(item["allowed"], false);
        EXPECT_EQ(item["exists"], true);
    }
    EXPECT_EQ(preview["items"].back()["allowed"], true);
    EXPECT_EQ(preview["itemCount"], 1);

    // Runs after the preview on the same list; the other way round, the cache file would already
    // be gone when previewed.
    const json operation = cleanup(paths);
    ASSERT_EQ(operation["items"].size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const json& item = operation["items"][i];
        // The preview's own flag chooses the expected outcome, so a disagreement between the two
        // commands fails here whichever of them changed.
        const bool offered = preview["items"][i]["allowed"];
        EXPECT_EQ(item["status"], offered ? "done" : "skipped");
        if (!offered) {
            EXPECT_EQ(item["errorKind"], "BlockedPath");
            EXPECT_TRUE(std::filesystem::exists(paths[i]));
        }
    }
}

// A blocked selection is refused whatever its size, so it is not measured (a
// preview of "/" measured the whole disk on the command thread). What is
// measured is measured as the storage job measures a location: a file with
// two names in the folder counts once.
TEST_F(CleanupTest, PreviewMeasuresOnlyWhatItMayOfferAndLikeTheStorageJob) {
    const std::string folder = in_home(".cache/big");
    const std::string blob = make_file(".cache/big/a/blob.bin", std::string(64 * 1024, 'b'));
    // A hard link gives the same 64 KiB a second name without using more blocks, the case in which
    // a plain sum over names is too large.
    ASSERT_EQ(::link(blob.c_str(), (folder + "/a/same-blob.bin").c_str()), 0);
    for (int i = 0; i < 40; ++i) make_file(".cache/big/d" + std::to_string(i) + "/f.bin", std::string(8192, 'f'));
    make_file("Documents/report.txt", "r");

    for (const std::string& whole : {std::string("/"), home()}) {  // one by one: the home lies inside "/"
        SCOPED_TRACE(whole);
        const json blocked = call("preview_cleanup", {{"paths", {whole}}})["items"][0];
        EXPECT_EQ(blocked["level"], "blocked");
        EXPECT_EQ(blocked["exists"], true);
        // Both folders hold data, the home at least the files made above, so zero can only mean
        // that no measuring took place.
        EXPECT_EQ(blocked["sizeBytes"], 0) << "a blocked item is not measured";
    }
    const json preview = call("preview_cleanup", {{"paths", {folder}}});
    ASSERT_EQ(preview["items"].size(), 1u);
    // The storage measurement reports to a progress object, so the test makes one of its own, with
    // no job behind it.
    jobs::JobProgress progress("", "test", nullptr, std::make_shared<jobs::JobControl>());
    const auto measured = storage::measure_location(folder, progress);
    ASSERT_TRUE(measured);
    EXPECT_EQ(preview["items"][0]["sizeBytes"], *measured);
    // The plain directory walk adds the blob under both names. Being strictly below its sum shows
    // that the preview dropped the second name; equality would mean it was counted twice.
    EXPECT_LT(preview["items"][0]["sizeBytes"].get<std::uint64_t>(),
              filesystem::measure_directory(folder).allocated_bytes)
        << "the hard-linked file counts once";
    EXPECT_EQ(preview["totalBytes"], *measured);
}

}  // namespace
}  // namespace velmor::cleanup
