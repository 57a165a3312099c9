/*
 * Runs whole duplicate scans over small generated pictures and checks which of them are grouped as
 * similar. Each picture is built from a set of flips, so the distance between two hashes is known
 * beforehand and is confirmed before the scan starts. The scan then runs as a job in a test app,
 * and its groups, phases, last progress and history row are compared with the case. A separate
 * test mixes exact copies with a similar picture.
 */
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "duplicates/group.hpp"
#include "filesystem/image_hash.hpp"
#include "support/scan_job.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace velmor::duplicates {
namespace {

using nlohmann::json;
using test_support::TempTree;
using testing::JobRun;

// A 9 by 8 grey picture: the size the difference hash compares, so each bit
// of the hash is one pair of neighbouring pixels. Every row rises from left
// to right; flip k (0 to 31) darkens pixel 2(k % 4) + 1 of row k / 4 below
// its left neighbour, which turns exactly one comparison around. Two
// pictures are then as many bits apart as their flip sets differ.
filesystem::testing::RgbPicture picture_with_flips(const std::set<int>& flips) {
    std::vector<std::vector<std::uint8_t>> rows(8, std::vector<std::uint8_t>(9));
    for (int y = 0; y < 8; ++y) {
        // The values run from 20 to 220 in steps of 25, so they fit a byte and leave room to
        // darken a pixel by more than one step.
        for (int x = 0; x < 9; ++x) rows[y][x] = static_cast<std::uint8_t>(20 + 25 * x);
    }
    for (const int k : flips) {
        const int y = k / 4;
        const int x = 2 * (k % 4);
        // Only odd columns are changed and only even ones are read, so flips never disturb each
        // other and their order is irrelevant. Flip 5 is row 1, x = 2: pixel 3 drops from 95 to
        // 60, below its left neighbour's 70, and the rise to pixel 4 at 120 remains.
        rows[y][x + 1] = static_cast<std::uint8_t>(rows[y][x] - 10);
    }
    return filesystem::testing::grey_picture(rows);
}

// Both ends are included: range(0, 3) gives four flips.
std::set<int> range(int first, int last) {
    std::set<int> flips;
    for (int k = first; k <= last; ++k) flips.insert(k);
    return flips;
}

// Counts the flips found in just one of the two sets. For range(0, 2) and range(0, 5) these are 3,
// 4 and 5, so the result is 3.
std::size_t bits_apart(const std::set<int>& a, const std::set<int>& b) {
    std::size_t count = 0;
    for (const int k : a) count += b.contains(k) ? 0 : 1;
    for (const int k : b) count += a.contains(k) ? 0 : 1;
    return count;
}

struct Picture {
    std::string name;  // also its folder, walked in the order given
    std::set<int> flips;
};

struct SimilarCase {
    const char* name;
    std::vector<Picture> pictures;
    // Has to be a JSON object, empty if need be, because the test adds its own keys to a copy of
    // it.
    json extra_options;
    // The order of the groups counts, the order of names within a group does not.
    std::vector<std::set<std::string>> similar_groups;  // by picture name
};

// GoogleTest builds a new fixture for each case, so neither history rows nor pictures carry over
// to the next.
class SimilarImages : public ::testing::TestWithParam<SimilarCase> {
protected:
    testing::TestApp app;
    TempTree tree;
};

TEST_P(SimilarImages, JoinPicturesWithinTheThresholdTransitively) {
    const SimilarCase& c = GetParam();
    std::vector<std::string> roots;
    std::map<std::string, std::string> name_of_path;
    std::map<std::string, std::string> hash_of_name;
    for (const Picture& picture : c.pictures) {
        const std::string path = tree.path(picture.name + "/picture.png");
        std::filesystem::create_directories(tree.path(picture.name));
        filesystem::testing::write_png(path, picture_with_flips(picture.flips));
        // Each picture's folder is a root of its own, which fixes the walking order and with it
        // the first member of a group.
        roots.push_back(tree.path(picture.name));
        name_of_path[path] = picture.name;
        const auto hash = filesystem::perceptual_hash_file(path);
        ASSERT_TRUE(hash);
        hash_of_name[picture.name] = *hash;
    }
    // The construction above gives the intended distances.
    for (const Picture& a : c.pictures) {
        for (const Picture& b : c.pictures) {
            const auto bytes_a = filesystem::decode_perceptual_hash(hash_of_name[a.name]);
            const auto bytes_b = filesystem::decode_perceptual_hash(hash_of_name[b.name]);
            ASSERT_EQ(filesystem::perceptual_hash_distance(*bytes_a, *bytes_b), bits_apart(a.flips, b.flips))
                << a.name << " " << b.name;
        }
    }

    json options = c.extra_options;
    options["roots"] = roots;
    options["minSizeBytes"] = 1;  // the pictures are tiny
    // Comparison is switched on unless the case itself says otherwise, as the last one does.
    if (!options.contains("includeSimilarImages")) options["includeSimilarImages"] = true;
    const JobRun run = testing::run_job(app, "start_duplicates_scan", options);
    ASSERT_EQ(run.finished["status"], "completed");

    std::vector<std::set<std::string>> similar;
    for (const auto& group : run.result) {
        if (group["kind"] != "similar_image") continue;
        std::set<std::string> names;
        for (const auto& file : group["files"]) names.insert(name_of_path[file["path"]]);
        EXPECT_EQ(group["verified"], false);
        EXPECT_EQ(group["fileKind"], "image");
        // The hash is the first member's, the first member the first one walked.
        const std::string first = name_of_path[group["files"][0]["path"]];
        EXPECT_EQ(group["hash"], hash_of_name[first]);
        EXPECT_EQ(group["id"], duplicate_group_id(DuplicateKind::SimilarImage, hash_of_name[first]));
        const std::string reason = group["recommendationReason"];
        // rfind with position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(reason.rfind("Visually similar images. Recommended to keep because ", 0), 0u) << reason;
        EXPECT_TRUE(reason.ends_with(". Similar images always need your review.")) << reason;
        similar.push_back(std::move(names));
    }
    EXPECT_EQ(similar, c.similar_groups);

    // The phase is expected whenever the option is on, even with a single picture and nothing to
    // pair it with.
    const bool compared = options["includeSimilarImages"] == true;
    const auto phases = testing::phases(run);
    EXPECT_EQ(std::find(phases.begin(), phases.end(), "comparing images") != phases.end(), compared);
    // Similar groups count as groups, but neither as findings nor as reclaimable bytes.
    const auto history = testing::history_row(app, run.id);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->summary["groups"], run.result.size());
    // The exact groups are summed from the result itself. The pictures in each case differ, so
    // both sums should be 0 here, and a similar group counted by mistake would show.
    std::uint64_t exact_groups = 0;
    std::uint64_t exact_bytes = 0;
    for (const auto& group : run.result) {
        if (group["kind"] == "exact") {
            ++exact_groups;
            exact_bytes += group["reclaimableBytes"].get<std::uint64_t>();
        }
    }
    EXPECT_EQ(history->summary["reclaimableBytes"], exact_bytes);
    EXPECT_EQ(run.progress.back()["findings"], exact_groups);
}

// Four bits join and five do not, which pins the default threshold at 4. In the chain, a and c are
// 6 bits apart but each is 3 from b, so all three join, while "far" is at least 21 from each. With
// a threshold of 50, a and b at 10 bits join, but c, 11 from a and 21 from b, stays out, which
// shows the limit of ten.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimilarImages,
    ::testing::Values(
        SimilarCase{"four_bits_apart", {{"a", {}}, {"b", range(0, 3)}}, json::object(), {{"a", "b"}}},
        SimilarCase{"five_bits_apart", {{"a", {}}, {"b", range(0, 4)}}, json::object(), {}},
        SimilarCase{"two_bits_apart_below_a_threshold_of_one",
                    {{"a", {}}, {"b", range(0, 1)}},
                    {{"similarityThreshold", 1}},
                    {}},
        SimilarCase{"chain_is_joined_transitively",
                    {{"a", {}}, {"b", range(0, 2)}, {"c", range(0, 5)}, {"far", range(10, 30)}},
                    json::object(),
                    {{"a", "b", "c"}}},
        SimilarCase{"threshold_above_ten_acts_as_ten",
                    {{"a", {}}, {"b", range(0, 9)}, {"c", range(10, 20)}},
                    {{"similarityThreshold", 50}},
                    {{"a", "b"}}},
        SimilarCase{"single_picture", {{"a", {}}}, json::object(), {}},
        SimilarCase{"without_the_option_nothing_is_compared",
                    {{"a", {}}, {"b", range(0, 1)}},
                    {{"includeSimilarImages", false}},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimilarImagesWithCopies, LeaveExactCopiesOutOfTheComparison) {
    testing::TestApp app;
    TempTree tree;
    std::filesystem::create_directories(tree.path("a"));
    std::filesystem::create_directories(tree.path("b"));
    filesystem::testing::write_png(tree.path("a/original.png"), picture_with_flips({}));
    std::filesystem::copy_file(tree.path("a/original.png"), tree.path("a/copy.png"));
    // Two bits from the original and so within the default threshold: if either copy took part in
    // the comparison, a second group would appear.
    filesystem::testing::write_png(tree.path("b/close.png"), picture_with_flips({0, 1}));

    const JobRun run = testing::run_job(
        app, "start_duplicates_scan", {{"roots", {tree.root()}}, {"minSizeBytes", 1}, {"includeSimilarImages", true}});
    // The copies form their exact group; the one picture left has nobody to resemble.
    ASSERT_EQ(run.result.size(), 1u) << run.result.dump(1);
    // The size was asserted just before, so reading element 0 here and below is valid.
    EXPECT_EQ(run.result[0]["kind"], "exact");
    EXPECT_EQ(testing::group_paths(run.result)[0],
              (std::set<std::string>{tree.path("a/original.png"), tree.path("a/copy.png")}));
}

}  // namespace
}  // namespace velmor::duplicates
