#include "storage/breakdown.hpp"

#include <unistd.h>

#include <memory>
#include <ostream>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jobs/progress.hpp"
#include "storage_test_support.hpp"
#include "support/temp_home.hpp"

namespace velmor::storage {

void PrintTo(const StorageCategory& category, std::ostream* out) {
    *out << nlohmann::json{{"id", category.id},
                           {"label", category.label},
                           {"bytes", category.bytes},
                           {"locations", category.locations},
                           {"method", category.method}}
                .dump();
}

namespace {

constexpr const char* kApfsNote = "System volume details were unavailable; System Data and Other are combined.";

std::vector<StorageCategory> measured(const std::vector<std::pair<const char*, std::uint64_t>>& sizes) {
    std::vector<StorageCategory> categories;
    for (const auto& [id, bytes] : sizes) categories.push_back({id, std::string(id) + " label", bytes, {}, "measured"});
    return categories;
}

std::vector<std::pair<std::string, std::uint64_t>> order_of(const StorageBreakdown& breakdown) {
    std::vector<std::pair<std::string, std::uint64_t>> order;
    for (const auto& category : breakdown.categories) order.emplace_back(category.id, category.bytes);
    return order;
}

const VolumeUsage kVolume{"/", 1000, 400, 300, 600};

TEST(AssembleStorageBreakdown, WithoutApfsDetailsCombinesSystemAndOther) {
    const auto breakdown = assemble_storage_breakdown(kVolume, measured({{"a", 60}, {"b", 0}, {"c", 40}, {"d", 60}}),
                                                      std::nullopt, 0, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(order_of(breakdown), (std::vector<std::pair<std::string, std::uint64_t>>{
                                       {"other", 440}, {"a", 60}, {"d", 60}, {"c", 40}, {"b", 0}}));
    EXPECT_EQ(breakdown.categories.front(), (StorageCategory{"other", "System & Other", 440, {}, "derived"}));
    EXPECT_EQ(breakdown.notes, std::vector<std::string>{kApfsNote});
    EXPECT_EQ(breakdown.measured_at, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(std::tie(breakdown.total_bytes, breakdown.used_bytes, breakdown.available_bytes),
              std::tie(kVolume.total_bytes, kVolume.used_bytes, kVolume.available_bytes));

    // More measured than the volume uses: never negative, and a derived 0 sorts after a measured 0.
    const auto over = assemble_storage_breakdown(kVolume, measured({{"a", 700}, {"b", 0}}), std::nullopt, 0, "t");
    EXPECT_EQ(order_of(over), (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 700}, {"b", 0}, {"other", 0}}));
}

TEST(AssembleStorageBreakdown, WithApfsDetailsDerivesSystemDataAndOther) {
    const auto breakdown =
        assemble_storage_breakdown(kVolume, measured({{"a", 60}, {"b", 40}}), ApfsRoleUsage{50, 650}, 0, "t");
    EXPECT_EQ(order_of(breakdown), (std::vector<std::pair<std::string, std::uint64_t>>{
                                       {"other", 550}, {"a", 60}, {"system", 50}, {"b", 40}}));
    EXPECT_EQ(breakdown.categories[0],
              (StorageCategory{"other",
                               "Other",
                               550,
                               {"Remaining data volume usage (other users, app data, snapshots, unreadable folders)"},
                               "derived"}));
    EXPECT_EQ(
        breakdown.categories[2],
        (StorageCategory{"system", "System Data", 50, {"APFS System, Preboot, Recovery and VM volumes"}, "derived"}));
    EXPECT_TRUE(breakdown.notes.empty());

    const auto short_data =
        assemble_storage_breakdown(kVolume, measured({{"a", 0}, {"b", 100}}), ApfsRoleUsage{0, 80}, 0, "t");
    EXPECT_EQ(order_of(short_data),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 100}, {"a", 0}, {"system", 0}, {"other", 0}}));
}

TEST(AssembleStorageBreakdown, NotesUnreadableEntriesLast) {
    const auto one = assemble_storage_breakdown(kVolume, measured({{"a", 1}}), std::nullopt, 1, "t");
    EXPECT_EQ(one.inaccessible_locations, 1u);
    EXPECT_EQ(one.notes, (std::vector<std::string>{
                             kApfsNote, "1 items could not be read. Granting Full Disk Access improves accuracy."}));
    const auto many = assemble_storage_breakdown(kVolume, measured({{"a", 1}}), ApfsRoleUsage{}, 1234, "t");
    EXPECT_EQ(many.notes,
              std::vector<std::string>{"1234 items could not be read. Granting Full Disk Access improves accuracy."});
}

TEST(StorageBreakdownJson, WritesKeysInDeclaredOrder) {
    const StorageBreakdown breakdown{"t", 1, 2, 3, {{"x", "X", 4, {"/p"}, "measured"}}, 5, {"n"}};
    std::string text = "prefix:";
    serialize_storage_breakdown(breakdown, text);
    EXPECT_EQ(
        text,
        R"(prefix:{"measuredAt":"t","totalBytes":1,"usedBytes":2,"availableBytes":3,"categories":[{"id":"x",)"
        R"("label":"X","bytes":4,"locations":["/p"],"method":"measured"}],"inaccessibleLocations":5,"notes":["n"]})");
}

class MeasureStorageCategory : public ::testing::Test {
protected:
    testing::TempHome home;
    jobs::JobProgress progress{"job", "storage", nullptr, std::make_shared<jobs::JobControl>()};

    std::string at(const std::string& relative) const { return home.path() + "/" + relative; }
};

TEST_F(MeasureStorageCategory, MeasuresExistingLocationsWholeAndSkipsMissingOnes) {
    testing::write_file(at("Documents/a"), std::string(100'000, 'a'));
    testing::write_file(at("Documents/sub/.hidden"), std::string(5'000, 'b'));
    ASSERT_EQ(::link(at("Documents/a").c_str(), at("Documents/sub/again").c_str()), 0);
    ASSERT_EQ(::symlink("/usr", at("Documents/usr").c_str()), 0);
    testing::write_file(at("Desktop/c"), std::string(9'000, 'c'));
    // A hard link into another location counts there too: each location is measured whole.
    ASSERT_EQ(::link(at("Documents/a").c_str(), at("Desktop/a").c_str()), 0);

    const StorageCategorySpec spec{"documents", "Documents", {at("Missing"), at("Documents"), at("Desktop")}};
    const auto category = measure_storage_category(spec, progress);
    ASSERT_TRUE(category);
    EXPECT_EQ(category->locations, (std::vector<std::string>{at("Documents"), at("Desktop")}));
    EXPECT_EQ(category->bytes, test::du_bytes(at("Documents")) + test::du_bytes(at("Desktop")));
    EXPECT_EQ(category->method, "measured");
    EXPECT_EQ(progress.files_scanned.load(), 1u);
    EXPECT_EQ(progress.bytes_scanned.load(), category->bytes);
    EXPECT_EQ(progress.errors.load(), 0u);
}

TEST_F(MeasureStorageCategory, CategoryWithoutLocationsIsEmptyAndCancelEndsIt) {
    const StorageCategorySpec missing{"developer", "Developer Data", {at(".cargo"), at("Library/Android")}};
    const auto empty = measure_storage_category(missing, progress);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (StorageCategory{"developer", "Developer Data", 0, {}, "measured"}));

    for (int i = 0; i < 600; ++i) testing::write_file(at("Music/" + std::to_string(i)), "x");
    progress.control().cancel();
    const auto cancelled = measure_storage_category({"music", "Music", {at("Music")}}, progress);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, error::ErrorKind::ScanCancelled);
}

}  // namespace
}  // namespace velmor::storage
