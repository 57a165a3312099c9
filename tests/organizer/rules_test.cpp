// The rules of the offline plan, on file records; one plan made on disk.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "organizer/rules.hpp"
#include "organizer/plan.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::organizer {
namespace {

// Tests the rule-based plan on two levels: as a function over file records, and through the
// application's commands on a temporary home. Each table row becomes one record in a one-file
// listing, goes through propose_rule_moves and is compared with the expected move, or with none.
// The rows touch no disk, so their home is a fixed path that need not exist. The command tests
// write real files and parse the JSON replies, which brings in listing, validation, renaming and
// the plan cache as well.
constexpr std::int64_t k2024May01 = 1714557600;  // 2024-05-01T10:00:00Z
constexpr std::int64_t k2023Jul04 = 1688428800;  // 2023-07-04T00:00:00Z
// One second before the new year in UTC. In a time zone ahead of UTC this is already January 2023,
// so a month taken from local time would show up as 2023-01.
constexpr std::int64_t k2022Dec31Late = 1672531199;  // 2022-12-31T23:59:59Z

// Rows that set both times put them in different months or years, so the destination reveals which
// one was used. Where destination is nullopt, the test returns before it looks at reason and
// confidence.
struct RuleCase {
    const char* name;
    OrganizerFolder folder;
    const char* file_name;
    std::optional<std::uint64_t> created;
    std::int64_t modified;
    std::optional<std::string> destination;  // below home; nullopt: no move
    const char* reason;
    float confidence;
};

class RuleMoves : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleMoves, ProposeTheFolderReasonAndConfidenceOfTheirRule) {
    const RuleCase& row = GetParam();
    const std::string home = "/home/ana";
    // The pictures folder is called Bilder here, so a rule that wrote the name "Pictures" into a
    // path instead of using the folder it was given would fail.
    const std::string folder_path = home + "/" + std::string(row.folder == OrganizerFolder::Pictures ? "Bilder"
                                                             : row.folder == OrganizerFolder::Desktop ? "Desktop"
                                                             : row.folder == OrganizerFolder::Documents ? "Documents"
                                                                                                        : "Downloads");
    filesystem::FileRecord file;
    file.path = folder_path + "/" + row.file_name;
    file.name = row.file_name;
    file.extension = filesystem::file_extension_text(file.path);
    file.created = row.created;
    file.modified = row.modified;
    FolderListing listing;
    listing.files.push_back(file);
    // The pictures folder is passed separately from the listed one because screenshots go there
    // from any of the four folders.
    const auto moves = propose_rule_moves(row.folder, folder_path, home + "/Bilder", listing);
    if (!row.destination) {
        // The message is evaluated only when the expectation fails, that is when moves has an
        // element, so moves[0] is not read from an empty vector.
        EXPECT_TRUE(moves.empty()) << moves[0].destination;
        return;
    }
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].source, file.path);
    EXPECT_EQ(moves[0].destination, home + "/" + *row.destination);
    EXPECT_EQ(moves[0].reason, row.reason);
    EXPECT_EQ(moves[0].confidence, row.confidence);
}

// The bytes spell an em dash in UTF-8. The text says Pictures/Screenshots even though the folder
// in these rows is Bilder: it is fixed wording, not the resolved path.
constexpr const char* kScreenshot = "Screenshot \xe2\x80\x94 filed by month in Pictures/Screenshots";
using enum OrganizerFolder;

// The screenshot rule comes before the others: in Pictures such a file is filed by month, not by
// year. Its prefix is matched with the trailing space and in exact case, so "Screenshot.png" and
// "screenshot 2024.png" count as plain images. The date comes from the file times and not from the
// name: "CleanShot 2024-01-02.PNG" goes to 2022-12. A time of 2 to the power of 62 seconds lies
// more than a hundred billion years ahead, so no year can be given and the folder is Unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, RuleMoves,
    ::testing::Values(
        RuleCase{"screenshot_by_creation_month", Desktop, "Screenshot 2024-05-01 at 10.00.00.png", k2024May01,
                 k2023Jul04, "Bilder/Screenshots/2024-05/Screenshot 2024-05-01 at 10.00.00.png", kScreenshot, 0.97F},
        RuleCase{"screenshot_without_creation_time_by_modification", Downloads, "Screen Shot 1.png", std::nullopt,
                 k2023Jul04, "Bilder/Screenshots/2023-07/Screen Shot 1.png", kScreenshot, 0.97F},
        RuleCase{"month_in_utc", Documents, "CleanShot 2024-01-02.PNG", k2022Dec31Late, k2024May01,
                 "Bilder/Screenshots/2022-12/CleanShot 2024-01-02.PNG", kScreenshot, 0.97F},
        RuleCase{"screenshot_in_pictures", Pictures, "Screenshot 2.png", k2024May01, 0,
                 "Bilder/Screenshots/2024-05/Screenshot 2.png", kScreenshot, 0.97F},
        RuleCase{"no_space_is_no_screenshot", Downloads, "Screenshot.png", k2024May01, 0,
                 "Downloads/Images/Screenshot.png", "Images are grouped together", 0.9F},
        RuleCase{"lower_case_prefix_is_no_screenshot", Desktop, "screenshot 2024.png", k2024May01, 0,
                 "Desktop/Images/screenshot 2024.png", "Images are grouped together", 0.9F},
        RuleCase{"photo_by_year", Pictures, "IMG_0001.jpg", k2023Jul04, k2024May01, "Bilder/2023/IMG_0001.jpg",
                 "Filed by year taken (2023)", 0.8F},
        RuleCase{"video_by_year_of_modification", Pictures, "clip.mov", std::nullopt, k2024May01,
                 "Bilder/2024/clip.mov", "Filed by year taken (2024)", 0.8F},
        RuleCase{"time_beyond_any_date", Pictures, "far.jpg", std::nullopt, std::int64_t{1} << 62,
                 "Bilder/Unknown/far.jpg", "Filed by year taken (Unknown)", 0.8F},
        RuleCase{"pdf_in_pictures_stays", Pictures, "scan.pdf", k2023Jul04, 0, std::nullopt, "", 0},
        RuleCase{"pdf_in_documents_stays", Documents, "invoice.pdf", std::nullopt, 0, std::nullopt, "", 0},
        RuleCase{"code_in_documents", Documents, "notes.py", std::nullopt, 0, "Documents/Code/notes.py",
                 "Code are grouped together", 0.9F},
        RuleCase{"pdf_on_desktop", Desktop, "invoice.pdf", std::nullopt, 0, "Desktop/Documents/invoice.pdf",
                 "Documents are grouped together", 0.9F},
        RuleCase{"disk_image", Downloads, "tool.dmg", std::nullopt, 0, "Downloads/Installers/tool.dmg",
                 "Installers are grouped together", 0.9F},
        RuleCase{"installer_package", Downloads, "setup.pkg", std::nullopt, 0, "Downloads/Installers/setup.pkg",
                 "Installers are grouped together", 0.9F},
        RuleCase{"debian_package", Downloads, "tool_1.0_amd64.deb", std::nullopt, 0,
                 "Downloads/Installers/tool_1.0_amd64.deb", "Installers are grouped together", 0.9F},
        RuleCase{"appimage", Desktop, "Editor-2.1-x86_64.AppImage", std::nullopt, 0,
                 "Desktop/Installers/Editor-2.1-x86_64.AppImage", "Installers are grouped together", 0.9F},
        RuleCase{"code", Desktop, "script.py", std::nullopt, 0, "Desktop/Code/script.py", "Code are grouped together",
                 0.9F},
        RuleCase{"audio", Downloads, "song.mp3", std::nullopt, 0, "Downloads/Audio/song.mp3",
                 "Audio are grouped together", 0.9F},
        RuleCase{"archive", Downloads, "backup.zip", std::nullopt, 0, "Downloads/Archives/backup.zip",
                 "Archives are grouped together", 0.9F},
        RuleCase{"application_stays", Downloads, "Tool.app", std::nullopt, 0, std::nullopt, "", 0},
        RuleCase{"no_extension_stays", Downloads, "README", std::nullopt, 0, std::nullopt, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

class RulePlanCommand : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with its own application,
    // home folder and plan cache.
    testing::TestApp app_;

    // For calls that must succeed: a refusal fails the test here with the reply's text. Tests that
    // expect an error use app_.invoke directly.
    nlohmann::json call(const nlohmann::json& payload) {
        const auto reply = app_.invoke("create_rule_organization_plan", payload);
        EXPECT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
        return reply ? nlohmann::json::parse(reply->json) : nlohmann::json();
    }
};

TEST_F(RulePlanCommand, ValidatesTheProposalsAndCountsOnlyProposedMoves) {
    const std::string home = app_.home.path();
    // No rule applies to a name without an extension. The file yields no operation at all, not a
    // rejected one, which is why two operations are expected from three files.
    testing::write_file(home + "/Downloads/README", "stays");
    testing::write_file(home + "/Downloads/a.pdf", "a");
    testing::write_file(home + "/Downloads/b.dmg", "b");
    // Lies in a subfolder, so it is not listed itself. It only occupies the name that a.pdf is
    // headed for, which turns that destination into "a 2.pdf".
    testing::write_file(home + "/Downloads/Documents/a.pdf", "taken");
    const nlohmann::json plan = call({{"folder", "downloads"}});
    EXPECT_EQ(plan["origin"], "rules");
    EXPECT_EQ(plan["folder"], "downloads");
    ASSERT_EQ(plan["operations"].size(), 2u);
    EXPECT_EQ(plan["operations"][0]["destination"], home + "/Downloads/Documents/a 2.pdf");
    EXPECT_EQ(plan["operations"][0]["renamed"], true);
    EXPECT_EQ(plan["operations"][1]["index"], 1);
    EXPECT_EQ(plan["operations"][1]["destination"], home + "/Downloads/Installers/b.dmg");
    EXPECT_EQ(plan["validCount"], 2);
    // The plan is also kept in the application's state under the id in the reply, so a later
    // command can refer to it by that id.
    EXPECT_EQ(app_.state->organizer_plans->find(plan["id"].get<std::string>())->operations.size(), 2u);

    // The folder has to exist for an empty plan to be the answer; Pictures, which is not created,
    // gives FileNotFound below.
    std::filesystem::create_directories(home + "/Desktop");
    const nlohmann::json empty = call({{"folder", "desktop"}});
    EXPECT_EQ(empty["operations"], nlohmann::json::array());
    EXPECT_EQ(empty["validCount"], 0);
    EXPECT_EQ(empty["rejectedCount"], 0);

    const auto missing = app_.invoke("create_rule_organization_plan", nlohmann::json{{"folder", "pictures"}});
    ASSERT_TRUE(missing && !missing->ok);
    EXPECT_EQ(nlohmann::json::parse(missing->json)["kind"], "FileNotFound");
    EXPECT_EQ(nlohmann::json::parse(missing->json)["path"], home + "/Pictures");

    const auto refused = app_.invoke("create_rule_organization_plan", nlohmann::json{{"folder", "Downloads"}});
    ASSERT_TRUE(refused && !refused->ok);
    // A bad argument is answered with a plain JSON string, whereas the missing folder above gave
    // an object with kind and path.
    EXPECT_EQ(nlohmann::json::parse(refused->json),
              "invalid args `folder` for command `create_rule_organization_plan`: unknown variant `Downloads`, "
              "expected one of `downloads`, `desktop`, `documents`, `pictures`");
}

TEST_F(RulePlanCommand, FolderListNamesTheResolvedFoldersInOrder) {
    const std::string home = app_.home.path();
    // Only the download folder is configured, so the other three show the fallback names. None of
    // the four is created, and the list still names them.
    testing::write_file(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9\x63hargements\"\n");
    const auto reply = app_.invoke("get_organizer_folders");
    ASSERT_TRUE(reply && reply->ok);
    // Comparing parsed values makes the order of the four entries count but not the order of keys
    // within an entry.
    EXPECT_EQ(nlohmann::json::parse(reply->json),
              nlohmann::json::parse(nlohmann::json::array({
                  {{"folder", "downloads"}, {"path", home + "/T\xc3\xa9l\xc3\xa9\x63hargements"}},
                  {{"folder", "desktop"}, {"path", home + "/Desktop"}},
                  {{"folder", "documents"}, {"path", home + "/Documents"}},
                  {{"folder", "pictures"}, {"path", home + "/Pictures"}},
              }).dump()));
}

}  // namespace
}  // namespace velmor::organizer
