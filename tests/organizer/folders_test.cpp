// The four folders as user-dirs.dirs names them, and the listing a plan starts from.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "organizer/folders.hpp"
#include "platform/user_dirs.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor::organizer {
namespace {

using testing::write_file;

// Checks how the four organizer folders are resolved from user-dirs.dirs and how one folder is
// listed for a plan. The table test writes a configuration into a temporary home, points
// XDG_CONFIG_HOME at it and compares every resolved path, with xdg-user-dir as a second opinion on
// some of them. The later tests parse folder arguments and list real directories, with the order
// readdir gives as the reference for which files a capped listing keeps. Each path is built from
// the temporary home, so that home has to exist before the environment is set or a file is
// written.
enum class ConfigHome { Absolute, Relative };

// An expected name equal to the fallback covers two situations that look the same in the result:
// the file does not mention the folder, or it gives a value that has to be refused.
struct FoldersCase {
    const char* name;
    std::optional<std::string> file;  // user-dirs.dirs with @HOME@ for the home folder; nullopt: no file
    ConfigHome config_home;
    std::array<const char*, 4> expected;  // below home, in the enum's order
    bool plain;  // no escapes or repeated names: xdg-user-dir must agree
};

// The search resumes at the offset of the replacement, not after it, so the loop ends only because
// a home path does not itself contain the marker. The 6 is the length of @HOME@.
std::string with_home(std::string text, const std::string& home) {
    for (std::size_t at = text.find("@HOME@"); at != std::string::npos; at = text.find("@HOME@", at)) {
        text.replace(at, 6, home);
    }
    return text;
}

// Both arrays run parallel to kOrganizerFolders: one index picks the folder, its fallback name and
// the key that xdg-user-dir takes as its argument. Reordering one of them alone would compare
// different folders.
constexpr std::array<const char*, 4> kFallbacks{"Downloads", "Desktop", "Documents", "Pictures"};
constexpr std::array<const char*, 4> kUserDirsKeys{"DOWNLOAD", "DESKTOP", "DOCUMENTS", "PICTURES"};

class OrganizerFolders : public ::testing::TestWithParam<FoldersCase> {};

TEST_P(OrganizerFolders, FollowUserDirsInsideHomeAndFallBackOtherwise) {
    const FoldersCase& row = GetParam();
    testing::TempHome home;
    // In the relative case the file goes to ~/.config while the variable says "conf", so finding
    // Fotos there shows that a relative XDG_CONFIG_HOME was ignored.
    const std::string config = row.config_home == ConfigHome::Absolute ? home.path() + "/conf" : home.path() + "/.config";
    const testing::ScopedEnv config_home("XDG_CONFIG_HOME",
                                         row.config_home == ConfigHome::Absolute ? config : std::string("conf"));
    if (row.file) write_file(config + "/user-dirs.dirs", with_home(*row.file, home.path()));
    for (std::size_t at = 0; at < kOrganizerFolders.size(); ++at) {
        SCOPED_TRACE(kFallbacks[at]);
        const std::string path = organizer_folder_path(kOrganizerFolders[at]);
        EXPECT_EQ(path, home.path() + "/" + row.expected[at]);
        // The tool's own answer for an unset or refused entry need not be this code's fallback, so
        // only names that differ from the fallback are compared. The string_view makes this a
        // comparison of text, not of pointers.
        if (!row.plain || std::string_view(row.expected[at]) == kFallbacks[at]) continue;
        // Where the file names a folder inside home, the desktop's own reader finds the same one.
        const auto printed = testing::run_process(
            {"/usr/bin/xdg-user-dir", kUserDirsKeys[at]},
            {{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config, "PATH=/usr/bin:/bin"}, {}});
        ASSERT_EQ(printed.exit_status, 0) << printed.err;
        EXPECT_EQ(printed.out, path + "\n");
    }
}

// In the accented names the letter c is written \x63 because a hex escape swallows every hex digit
// after it: \xa9c would be one number too large for a char. In the repeated-name row the second
// desktop entry is relative, and the expected Desktop shows that the last entry counts even when
// it is refused, instead of Desk surviving from the first.
INSTANTIATE_TEST_SUITE_P(
    Table, OrganizerFolders,
    ::testing::Values(
        FoldersCase{"absolute", "XDG_DOWNLOAD_DIR=\"@HOME@/Incoming\"\n", ConfigHome::Absolute,
                    {"Incoming", "Desktop", "Documents", "Pictures"}, true},
        FoldersCase{"home_relative",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9\x63hargements\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/Documents pro\"\n"
                    "XDG_PICTURES_DIR=\"$HOME/Images\"\n",
                    ConfigHome::Absolute,
                    {"T\xc3\xa9l\xc3\xa9\x63hargements", "Bureau", "Documents pro", "Images"}, true},
        FoldersCase{"quoted_with_escapes", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"  \\$x\"\n", ConfigHome::Absolute,
                    {"Downloads", "Desktop", "My \"Docs\"  $x", "Pictures"}, false},
        FoldersCase{"repeated_name_last_wins",
                    "XDG_DOWNLOAD_DIR=\"$HOME/First\"\nXDG_DOWNLOAD_DIR=\"$HOME/Second\"\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DESKTOP_DIR=\"Desk\"\n",
                    ConfigHome::Absolute, {"Second", "Desktop", "Documents", "Pictures"}, false},
        FoldersCase{"home_alone_switches_off", "XDG_DOWNLOAD_DIR=\"$HOME\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n",
                    ConfigHome::Absolute, {"Downloads", "Desktop", "Documents", "Pictures"}, true},
        FoldersCase{"outside_home", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\nXDG_PICTURES_DIR=\"@HOME@/../pics\"\n",
                    ConfigHome::Absolute, {"Downloads", "Desktop", "Documents", "Pictures"}, true},
        FoldersCase{"garbage",
                    "XDG_DOWNLOAD_DIR=$HOME/unquoted\nnonsense\nXDG_DESKTOP_DIR=\"relative\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/unterminated\nXDG_PICTURES_DIR=\"~/pics\"\n",
                    ConfigHome::Absolute, {"Downloads", "Desktop", "Documents", "Pictures"}, false},
        FoldersCase{"no_file", std::nullopt, ConfigHome::Absolute,
                    {"Downloads", "Desktop", "Documents", "Pictures"}, true},
        FoldersCase{"relative_config_home_reads_dot_config", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n",
                    ConfigHome::Relative, {"Downloads", "Desktop", "Documents", "Fotos"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrganizerFolderArgument, AcceptsTheFourExactTextsOnly) {
    for (const OrganizerFolder folder : kOrganizerFolders) {
        const auto parsed = parse_organizer_folder(organizer_folder_text(folder));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, folder);
    }
    // Wrong case, an unknown word, a leading space and the empty text: matching neither trims nor
    // folds case. The error quotes the input as given, so the empty text shows up as an empty pair
    // of backticks.
    for (const char* refused : {"Downloads", "movies", " downloads", ""}) {
        const auto parsed = parse_organizer_folder(refused);
        ASSERT_FALSE(parsed) << refused;
        EXPECT_EQ(parsed.error(), fmt::format("unknown variant `{}`, expected one of `downloads`, `desktop`, "
                                              "`documents`, `pictures`",
                                              refused));
    }
}

// The regular files readdir gives, in its order.
std::vector<std::string> regular_files_in_directory_order(const std::string& folder) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        // symlink_status looks at the link itself, so a link to a regular file is left out here
        // too. The dot test also drops the "." and ".." entries.
        if (!name.starts_with('.') && std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/" + name))) {
            names.push_back(name);
        }
    }
    ::closedir(stream);
    // Left unsorted on purpose of the caller: which files fall within the limit depends on this
    // order.
    return names;
}

TEST(ListFolderForPlan, KeepsTopLevelFilesAndFolderNamesAndSkipsTheRest) {
    testing::TempHome home;
    const std::string small = home.path() + "/Desktop";
    for (const char* name : {"b.txt", "B.txt", "a.txt", ".DS_Store", ".hidden.txt", ".git/config",
                             "Invoices/march.pdf", "Tool.app/Contents/Info.plist"}) {
        write_file(small + "/" + name, name);
    }
    // The link points at a regular file and the pipe is no regular file at all, so the listing has
    // to judge the entry itself and not what it leads to.
    ASSERT_EQ(::symlink("a.txt", (small + "/notes.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((small + "/pipe").c_str(), 0600), 0);
    const auto listing = list_folder_for_plan(small);
    ASSERT_TRUE(listing) << listing.error().message;
    std::vector<std::string> names;
    for (const auto& file : listing->files) names.push_back(file.name);
    // The order is by byte value, which puts the capital B (0x42) before a (0x61).
    EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(listing->files[1].path, small + "/a.txt");
    EXPECT_EQ(listing->files[1].extension, "txt");
    // Each file was written with its own relative name as content, and "a.txt" has 5 bytes.
    EXPECT_EQ(listing->files[1].size_bytes, 5u);
    // The hidden .git and the package Tool.app are directories as well, but neither is offered as
    // a subfolder.
    EXPECT_EQ(listing->subfolders, std::vector<std::string>{"Invoices"});

    const auto empty_folder = home.path() + "/Documents";
    std::filesystem::create_directories(empty_folder);
    const auto empty = list_folder_for_plan(empty_folder);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.empty() && empty->subfolders.empty());

    // Pictures was not created in this home. A missing folder is an error that carries its path,
    // unlike the empty folder above, which gives an empty listing.
    const auto missing = list_folder_for_plan(home.path() + "/Pictures");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ(missing.error().path, home.path() + "/Pictures");
}

TEST(ListFolderForPlan, TakesTheFirst2000FilesMetThenSortsThem) {
    testing::TempHome home;
    const std::string folder = home.path() + "/Downloads";
    // 7919 shares no factor with 2500, so the numbers 0 to 2499 each occur once, in scattered
    // order: i = 1 gives 0419-1.bin and i = 2 gives 0838-2.bin. Names are thus not created in
    // sorted order.
    for (int i = 0; i < 2500; ++i) write_file(fmt::format("{}/{:04}-{}.bin", folder, (i * 7919) % 2500, i), "x");
    std::vector<std::string> expected = regular_files_in_directory_order(folder);
    // Cutting has to come before sorting. The other way round this would expect the 2000 smallest
    // names instead of the first 2000 that the directory yields.
    expected.resize(kMaxListedFiles);
    std::sort(expected.begin(), expected.end());
    const auto listing = list_folder_for_plan(folder);
    ASSERT_TRUE(listing);
    std::vector<std::string> names;
    for (const auto& file : listing->files) names.push_back(file.name);
    EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace velmor::organizer
