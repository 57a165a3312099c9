/*
 * Tests how a storage breakdown is built, from measuring folders to writing JSON. The assembly
 * tests pass made-up sizes to assemble_storage_breakdown and check the derived categories, their
 * order and the notes. The measuring tests create real files in a temporary home and compare
 * measure_storage_category with what du_bytes reports. The last group joins storage_category_specs
 * with the measuring step, and checks that a Linux home gives the same categories whatever its
 * folders are called.
 */
#include "storage/breakdown.hpp"

#include <unistd.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jobs/progress.hpp"
#include "storage_test_support.hpp"
#include "support/temp_home.hpp"

namespace velmor::storage {

// Lets gtest print a category as JSON when a comparison fails. It is found through the namespace
// of its argument, so it has to stand outside the unnamed namespace below.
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

// Builds categories as the measuring step would deliver them, but without locations. The label is
// made from the id, so a has the label "a label".
std::vector<StorageCategory> measured(const std::vector<std::pair<const char*, std::uint64_t>>& sizes) {
    std::vector<StorageCategory> categories;
    for (const auto& [id, bytes] : sizes) categories.push_back({id, std::string(id) + " label", bytes, {}, "measured"});
    return categories;
}

// Reduces a breakdown to ids and sizes, so a test can compare the order without repeating labels
// and locations.
std::vector<std::pair<std::string, std::uint64_t>> order_of(const StorageBreakdown& breakdown) {
    std::vector<std::pair<std::string, std::uint64_t>> order;
    for (const auto& category : breakdown.categories) order.emplace_back(category.id, category.bytes);
    return order;
}

// The sums in the tests start from 600: without APFS details, System & Other is what remains of
// 600 after the measured sizes are taken off.
const VolumeUsage kVolume{"/", 1000, 400, 300, 600};

// The disk tool was there and did not answer; a system without it has no details to miss.
const ApfsReading kApfsFailed{std::nullopt, true};
const ApfsReading kNoVolumeRoles{std::nullopt, false};

TEST(AssembleStorageBreakdown, WithoutApfsDetailsCombinesSystemAndOther) {
    // The measured sizes add up to 160, which leaves 600 - 160 = 440 for other. Categories are
    // sorted by size with the largest first, and a and d, both 60, keep the order in which they
    // were given.
    const auto breakdown = assemble_storage_breakdown(kVolume, measured({{"a", 60}, {"b", 0}, {"c", 40}, {"d", 60}}),
                                                      kApfsFailed, 0, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(order_of(breakdown), (std::vector<std::pair<std::string, std::uint64_t>>{
                                       {"other", 440}, {"a", 60}, {"d", 60}, {"c", 40}, {"b", 0}}));
    EXPECT_EQ(breakdown.categories.front(), (StorageCategory{"other", "System & Other", 440, {}, "derived"}));
    EXPECT_EQ(breakdown.notes, std::vector<std::string>{kApfsNote});
    EXPECT_EQ(breakdown.measured_at, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(std::tie(breakdown.total_bytes, breakdown.used_bytes, breakdown.available_bytes),
              std::tie(kVolume.total_bytes, kVolume.used_bytes, kVolume.available_bytes));

    // More measured than the volume uses: never negative, and a derived 0 sorts after a measured 0.
    const auto over = assemble_storage_breakdown(kVolume, measured({{"a", 700}, {"b", 0}}), kApfsFailed, 0, "t");
    EXPECT_EQ(order_of(over), (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 700}, {"b", 0}, {"other", 0}}));

    // Nothing failed where there are no volume roles to read: the same categories, no note.
    const auto no_roles = assemble_storage_breakdown(kVolume, measured({{"a", 60}}), kNoVolumeRoles, 0, "t");
    EXPECT_EQ(order_of(no_roles), (std::vector<std::pair<std::string, std::uint64_t>>{{"other", 540}, {"a", 60}}));
    EXPECT_EQ(no_roles.categories.front().label, "System & Other");
    EXPECT_TRUE(no_roles.notes.empty());
}

TEST(AssembleStorageBreakdown, WithApfsDetailsDerivesSystemDataAndOther) {
    const auto breakdown =
        assemble_storage_breakdown(kVolume, measured({{"a", 60}, {"b", 40}}), {ApfsRoleUsage{50, 650}}, 0, "t");
    EXPECT_EQ(order_of(breakdown), (std::vector<std::pair<std::string, std::uint64_t>>{
                                       {"other", 550}, {"a", 60}, {"system", 50}, {"b", 40}}));
    // The label is plain Other here, since the system part now has a category of its own. The
    // locations of a derived category hold an explanation and not a path.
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

    // The measured 100 exceeds the data volume's 80, so other stops at 0 and does not wrap around.
    // Of the three zeros the measured one comes first, then system, then other.
    const auto short_data =
        assemble_storage_breakdown(kVolume, measured({{"a", 0}, {"b", 100}}), {ApfsRoleUsage{0, 80}}, 0, "t");
    EXPECT_EQ(order_of(short_data),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 100}, {"a", 0}, {"system", 0}, {"other", 0}}));
}

TEST(AssembleStorageBreakdown, NotesUnreadableEntriesLast) {
    // Both notes apply here, which fixes their order. The wording does not change for a single
    // item.
    const auto one = assemble_storage_breakdown(kVolume, measured({{"a", 1}}), kApfsFailed, 1, "t");
    EXPECT_EQ(one.inaccessible_locations, 1u);
    EXPECT_EQ(one.notes, (std::vector<std::string>{
                             kApfsNote, "1 items could not be read: they belong to other users or to the system."}));
    // An ApfsRoleUsage full of zeros is still an answer, so only the note about unreadable items
    // appears. The count is written without a thousands separator.
    const auto many = assemble_storage_breakdown(kVolume, measured({{"a", 1}}), {ApfsRoleUsage{}}, 1234, "t");
    EXPECT_EQ(many.notes,
              std::vector<std::string>{"1234 items could not be read: they belong to other users or to the system."});
}

// Compares the raw text because parsing it into a nlohmann::json object would sort the keys and
// hide their order. The prefix must survive, which shows that the function appends to the string
// and does not replace it.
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
    // Each test gets a fresh home and fresh progress, but within one test the counters and the
    // cancel state carry over from call to call.
    testing::TempHome home;
    jobs::JobProgress progress{"job", "storage", nullptr, std::make_shared<jobs::JobControl>()};

    std::string at(const std::string& relative) const { return home.path() + "/" + relative; }
};

TEST_F(MeasureStorageCategory, MeasuresExistingLocationsWholeAndSkipsMissingOnes) {
    testing::write_file(at("Documents/a"), std::string(100'000, 'a'));
    testing::write_file(at("Documents/sub/.hidden"), std::string(5'000, 'b'));
    // A second name for the same file inside one location: its blocks must be counted once there,
    // as du does.
    ASSERT_EQ(::link(at("Documents/a").c_str(), at("Documents/sub/again").c_str()), 0);
    // The link itself is measured, not its target; following it would add the whole of /usr to the
    // result.
    ASSERT_EQ(::symlink("/usr", at("Documents/usr").c_str()), 0);
    testing::write_file(at("Desktop/c"), std::string(9'000, 'c'));
    // A hard link into another location counts there too: each location is measured whole.
    ASSERT_EQ(::link(at("Documents/a").c_str(), at("Desktop/a").c_str()), 0);

    const StorageCategorySpec spec{"documents", "Documents", {at("Missing"), at("Documents"), at("Desktop")}};
    const auto category = measure_storage_category(spec, progress);
    ASSERT_TRUE(category);
    // The missing folder is left out without an error, and the others keep the order of the spec.
    EXPECT_EQ(category->locations, (std::vector<std::string>{at("Documents"), at("Desktop")}));
    // Two separate sums, so the file linked into both folders is counted in each of them.
    EXPECT_EQ(category->bytes, test::du_bytes(at("Documents")) + test::du_bytes(at("Desktop")));
    EXPECT_EQ(category->method, "measured");
    // The counter stands at 1 after a call that covered two locations and several files, so it
    // does not count files here. The bytes grow by the size of the whole category.
    EXPECT_EQ(progress.files_scanned.load(), 1u);
    EXPECT_EQ(progress.bytes_scanned.load(), category->bytes);
    EXPECT_EQ(progress.errors.load(), 0u);
}

TEST_F(MeasureStorageCategory, CategoryWithoutLocationsIsEmptyAndCancelEndsIt) {
    const StorageCategorySpec missing{"developer", "Developer Data", {at(".cargo"), at("Library/Android")}};
    // This part has to come before the cancel below, because both calls share one progress object
    // and a cancelled one would stop it too.
    const auto empty = measure_storage_category(missing, progress);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (StorageCategory{"developer", "Developer Data", 0, {}, "measured"}));

    for (int i = 0; i < 600; ++i) testing::write_file(at("Music/" + std::to_string(i)), "x");
    // Cancelled before the call begins, so the 600 files must not be measured to the end; the call
    // returns an error and no partial size.
    progress.control().cancel();
    const auto cancelled = measure_storage_category({"music", "Music", {at("Music")}}, progress);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, error::ErrorKind::ScanCancelled);
}

// ---------------------------------------------------------------------------
// The categories on a Linux home, in English and localized by user-dirs.dirs:
// the same data at the same places (by role) lands in the same categories.

struct HomeLanguage {
    const char* name;
    const char* user_dirs;  // empty: no file, the default names
    // Pairs of placeholder and real folder name. They must agree with user_dirs, since the files
    // are created under these names and the categories are looked up through that file.
    std::vector<std::pair<std::string, std::string>> folders;
};

class LinuxStorageCategories : public ::testing::TestWithParam<HomeLanguage> {
protected:
    testing::TempHome home;
    jobs::JobProgress progress{"job", "storage", nullptr, std::make_shared<jobs::JobControl>()};

    [[nodiscard]] std::string named(std::string text) const {
        for (const auto& [placeholder, name] : GetParam().folders) {
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
                text.replace(at, placeholder.size(), name);
            }
        }
        return text;
    }
    void file(const std::string& relative) { testing::write_file(home.path() + "/" + named(relative), "data"); }
    // Writes a minimal desktop entry. The Exec value goes in unchanged, so the caller supplies
    // full paths and any field codes.
    void entry(const std::string& name, const std::string& exec) {
        testing::write_file(home.path() + "/.local/share/applications/" + name,
                            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
    }
};

TEST_P(LinuxStorageCategories, FindTheUsersDataWhereLinuxKeepsIt) {
    // Written before storage_category_specs is called below, because the specs must already
    // reflect the localized names.
    if (*GetParam().user_dirs != '\0') {
        testing::write_file(home.path() + "/.config/user-dirs.dirs", GetParam().user_dirs);
    }
    for (const char* relative :
         {"{documents}/report.odt", "{desktop}/todo.txt", "{pictures}/cat.jpg", "{videos}/clip.mkv", "{music}/song.ogg",
          "{download}/setup.deb", ".local/share/flatpak/app/org.example.App/current", "Applications/Tool.AppImage",
          "apps/tool/run", "Android/Sdk/platform-tools/adb", ".local/share/pnpm/store/v3/files/00/a",
          ".cache/thumbnails/normal/a.png", ".thunderbird/k3x9.default/Mail/Local Folders/Inbox",
          ".local/share/evolution/mail/local/cur/1"}) {
        file(relative);
    }
    // Where a Mac keeps the same data: no row reads these on Linux.
    for (const char* relative : {"Library/Caches/com.example/a", "Library/Mail/V10/inbox.mbox", "Movies/clip.mov",
                                 "Library/Developer/Xcode/a", "Library/Mobile Documents/a"}) {
        file(relative);
    }
    // The %U stands for the files a launcher would pass. The expected location is only
    // apps/tool/run, so it must be separated from the program's path.
    entry("tool.desktop", home.path() + "/apps/tool/run %U");
    entry("appimage.desktop", home.path() + "/Applications/Tool.AppImage");  // counted with ~/Applications
    entry("system.desktop", "env");                                           // not a program of the home

    // id -> the locations in the home folder that were measured, below the home
    std::map<std::string, std::vector<std::string>> measured;
    for (const StorageCategorySpec& spec : storage_category_specs(home.path())) {
        const auto category = measure_storage_category(spec, progress);
        ASSERT_TRUE(category) << spec.id;
        // Indexing creates the entry even if no location is found. That is why icloud appears in
        // the expected map with an empty list.
        std::vector<std::string>& places = measured[spec.id];
        for (const std::string& location : category->locations) {
            // Locations outside the home depend on the machine running the test and are left out.
            // The extra 1 drops the slash, so home/Android is noted as Android.
            if (location.starts_with(home.path() + "/")) places.push_back(location.substr(home.path().size() + 1));
        }
    }
    // Lists the folders named by the specs, not the files created above: the adb file makes
    // Android appear. The order inside each list matters, and so does the set of ids, so an
    // additional category or location would fail the comparison as well.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"applications", {"Applications", ".local/share/flatpak", "apps/tool/run"}},
        {"documents", {named("{documents}"), named("{desktop}")}},
        {"photos", {named("{pictures}")}},
        {"videos", {named("{videos}")}},
        {"music", {named("{music}")}},
        {"downloads", {named("{download}")}},
        {"developer", {"Android", ".local/share/pnpm"}},
        {"caches", {".cache"}},
        {"mail", {".thunderbird", ".local/share/evolution"}},
        {"icloud", {}},
    };
    EXPECT_EQ(measured, expected);
}

// Documents has the same name in both cases, while the other five folders differ. The French case
// therefore fails if a default name is used where user-dirs.dirs gives another.
INSTANTIATE_TEST_SUITE_P(
    Languages, LinuxStorageCategories,
    ::testing::Values(HomeLanguage{"english",
                                   "",
                                   {{"{documents}", "Documents"},
                                    {"{desktop}", "Desktop"},
                                    {"{pictures}", "Pictures"},
                                    {"{videos}", "Videos"},
                                    {"{music}", "Music"},
                                    {"{download}", "Downloads"}}},
                      HomeLanguage{"french",
                                   "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                   "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n"
                                   "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n"
                                   "XDG_PICTURES_DIR=\"$HOME/Images\"\nXDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n",
                                   {{"{documents}", "Documents"},
                                    {"{desktop}", "Bureau"},
                                    {"{pictures}", "Images"},
                                    {"{videos}", "Vid\u00e9os"},
                                    {"{music}", "Musique"},
                                    {"{download}", "T\u00e9l\u00e9chargements"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::storage
