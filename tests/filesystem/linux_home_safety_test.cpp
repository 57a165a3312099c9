// The safety profile of a Linux home, on an English home and on one that
// user-dirs.dirs localizes: the desktop's own folders themselves are blocked,
// mail and browser profiles are protected, live session state and sockets are
// blocked, caches stay regenerable, and each XDG user folder is blocked
// itself wherever the user's language put it. evaluate_safety says the same.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filesystem/safety.hpp"
#include "support/temp_home.hpp"

namespace velmor::filesystem {
namespace {

namespace fs = std::filesystem;

constexpr auto kSafe = SafetyLevel::Safe;
constexpr auto kReview = SafetyLevel::Review;
constexpr auto kProtected = SafetyLevel::Protected;
constexpr auto kBlocked = SafetyLevel::Blocked;
constexpr std::string_view kPersonal = "Personal data \u2014 requires your review";
constexpr std::string_view kRegenerable = "Regenerable cache, log or temporary data";
constexpr std::string_view kBrowser = "Browser profile: bookmarks, history, passwords and sign-ins";
constexpr std::string_view kSpecial = "A socket, pipe or device file of a running program";

// The names xdg-user-dirs gives the eight folders in each language.
struct Language {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* user_dirs;  // empty: no file, the default names
    // The second name of each pair must be spelled exactly as in user_dirs, because the same name
    // builds the folder on disk, the path to classify and the expected reason.
    std::vector<std::pair<std::string, std::string>> folders;  // {desktop} -> Bureau ...
};

// With an empty user_dirs, make_home writes no file, so these rows check the names that apply
// without any configuration.
const Language kEnglish{"english", "",
                        {{"{desktop}", "Desktop"},
                         {"{download}", "Downloads"},
                         {"{templates}", "Templates"},
                         {"{public}", "Public"},
                         {"{documents}", "Documents"},
                         {"{music}", "Music"},
                         {"{pictures}", "Pictures"},
                         {"{videos}", "Videos"}}};
const Language kFrench{"french",
                       "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                       "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n"
                       "XDG_TEMPLATES_DIR=\"$HOME/Mod\u00e8les\"\n"
                       "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                       "XDG_MUSIC_DIR=\"$HOME/Musique\"\n"
                       "XDG_PICTURES_DIR=\"$HOME/Images\"\n"
                       "XDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n",
                       {{"{desktop}", "Bureau"},
                        {"{download}", "T\u00e9l\u00e9chargements"},
                        {"{templates}", "Mod\u00e8les"},
                        {"{public}", "Public"},
                        {"{documents}", "Documents"},
                        {"{music}", "Musique"},
                        {"{pictures}", "Images"},
                        {"{videos}", "Vid\u00e9os"}}};

// One location with its verdict. Both path and reasons are patterns that go through
// LinuxHomeSafety::named, so a single table serves both languages.
struct Row {
    const char* name;
    // Has no leading slash, because the home folder and a "/" are put in front of it.
    std::string_view path;  // below the home folder
    SafetyLevel level;
    // The full list in the order the engine gives it; a missing, extra or swapped reason fails the
    // row.
    std::vector<std::string_view> reasons;
};

// Point by point what a Linux home holds. {folder} stands for a user folder's name.
const std::vector<Row> kRows = {
    // The XDG base folders, ~/.local and the Trash themselves.
    {"cache_itself", ".cache", kBlocked, {"The ~/.cache folder itself"}},
    {"config_itself", ".config", kBlocked, {"The ~/.config folder itself"}},
    {"local_itself", ".local", kBlocked, {"The ~/.local folder itself"}},
    {"data_itself", ".local/share", kBlocked, {"The ~/.local/share folder itself"}},
    {"state_itself", ".local/state", kBlocked, {"The ~/.local/state folder itself"}},
    {"trash_itself", ".local/share/Trash", kBlocked, {"The ~/.local/share/Trash folder itself"}},
    {"trash_files_itself", ".local/share/Trash/files", kBlocked, {"The ~/.local/share/Trash/files folder itself"}},
    {"trash_info_itself", ".local/share/Trash/info", kBlocked, {"The ~/.local/share/Trash/info folder itself"}},
    // Each user folder itself; what is inside is the user's own.
    {"desktop_itself", "{desktop}", kBlocked, {"The ~/{desktop} folder itself"}},
    {"download_itself", "{download}", kBlocked, {"The ~/{download} folder itself"}},
    {"templates_itself", "{templates}", kBlocked, {"The ~/{templates} folder itself"}},
    {"public_itself", "{public}", kBlocked, {"The ~/{public} folder itself"}},
    {"documents_itself", "{documents}", kBlocked, {"The ~/{documents} folder itself"}},
    {"music_itself", "{music}", kBlocked, {"The ~/{music} folder itself"}},
    {"pictures_itself", "{pictures}", kBlocked, {"The ~/{pictures} folder itself"}},
    {"videos_itself", "{videos}", kBlocked, {"The ~/{videos} folder itself"}},
    {"download_file", "{download}/setup.deb", kReview, {kPersonal}},
    {"video_file", "{videos}/holiday.mkv", kReview, {kPersonal}},
    // Mail stores and browser profiles.
    {"thunderbird_mail", ".thunderbird/k3x9.default-release/Mail/Local Folders/Inbox", kProtected,
     {kPersonal, "Mail data"}},
    {"thunderbird_snap", "snap/thunderbird/common/.thunderbird/a.default/prefs.js", kProtected,
     {kPersonal, "Mail data"}},
    {"evolution_mail", ".local/share/evolution/mail/local/cur/1700000000.M1", kProtected, {kPersonal, "Mail data"}},
    {"firefox_profile", ".mozilla/firefox/k3x9.default-release/places.sqlite", kProtected, {kPersonal, kBrowser}},
    {"firefox_flatpak", ".var/app/org.mozilla.firefox/.mozilla/firefox/p.default/logins.json", kProtected,
     {kPersonal, kBrowser}},
    {"chromium_profile", ".config/chromium/Default/Bookmarks", kProtected,
     {"Tool configuration", kPersonal, kBrowser}},
    {"chrome_profile", ".config/google-chrome/Default/Login Data", kProtected,
     {"Tool configuration", kPersonal, kBrowser}},
    // Their caches stay regenerable, as every cache in the cache folder does.
    {"firefox_cache", ".cache/mozilla/firefox/k3x9.default-release/cache2/entries/0A", kSafe, {kRegenerable}},
    {"chromium_cache", ".cache/chromium/Default/Cache/Cache_Data/data_0", kSafe, {kRegenerable}},
    {"thumbnails", ".cache/thumbnails/normal/0f3c.png", kSafe, {kRegenerable}},
    // Secrets.
    {"password_store", ".password-store/mail.gpg", kBlocked, {"Security-sensitive location (~/.password-store)"}},
    {"gnupg", ".gnupg/pubring.kbx", kBlocked, {"Security-sensitive location (~/.gnupg)"}},
    {"keyring", ".local/share/keyrings/login.keyring", kBlocked,
     {"Security-sensitive location (~/.local/share/keyrings)"}},
    {"kwallet", ".local/share/kwalletd/kdewallet.kwl", kBlocked,
     {"Security-sensitive location (~/.local/share/kwalletd)"}},
    // Live session state the services keep in the cache folder without a runtime folder.
    {"at_spi", ".cache/at-spi", kBlocked, {"Live state of a running desktop service (~/.cache/at-spi)"}},
    {"at_spi_socket", ".cache/at-spi/bus_0", kBlocked, {"Live state of a running desktop service (~/.cache/at-spi)"}},
    {"dconf", ".cache/dconf/user", kBlocked, {"Live state of a running desktop service (~/.cache/dconf)"}},
    {"ibus", ".cache/ibus/dbus-Xh2mGqOa", kBlocked, {"Live state of a running desktop service (~/.cache/ibus)"}},
    // Sockets, pipes and devices wherever they are.
    {"socket_in_cache", ".cache/app.sock", kBlocked, {kSpecial}},
    {"fifo_in_download", "{download}/pipe", kBlocked, {kSpecial}},
};

// gtest builds a new fixture object for each language, so the French user-dirs.dirs never lies in
// the home that the English run uses.
class LinuxHomeSafety : public ::testing::TestWithParam<Language> {
protected:
    testing::TempHome home_;

    // Fills in the folder names of the current language: "{videos}/holiday.mkv" becomes
    // "Videos/holiday.mkv" in English and "Vidéos/holiday.mkv" in French. Text without a
    // placeholder comes back unchanged.
    [[nodiscard]] std::string named(std::string_view pattern) const {
        std::string text(pattern);
        for (const auto& [placeholder, name] : GetParam().folders) {
            // The search goes on at the start of the inserted name. It still ends, because no
            // folder name contains a placeholder.
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
                text.replace(at, placeholder.size(), name);
            }
        }
        return text;
    }

    // The folders each row lies in exist, so parents resolve as on a real home.
    void make_home() {
        // Looks at the first character only: an empty string starts with its terminating NUL, and
        // then no configuration file is written.
        if (*GetParam().user_dirs != '\0') {
            testing::write_file(home_.path() + "/.config/user-dirs.dirs", GetParam().user_dirs);
        }
        // Rows that name a user folder itself would create only its parent, the home, in the loop
        // below, so these folders are made here.
        for (const auto& [placeholder, name] : GetParam().folders) fs::create_directories(home_.path() + "/" + name);
        for (const Row& row : kRows) {
            // Only the parent is created. Files such as holiday.mkv never exist, so their verdicts
            // must come from where they lie. create_directories accepts folders that are already
            // there, which matters because many rows share parents.
            fs::create_directories(fs::path(home_.path() + "/" + named(row.path)).parent_path());
        }
        // The loop above has already made .cache/at-spi, which the socket needs. This socket's row
        // expects the live-state reason and not kSpecial, so the location decides before the file
        // type does.
        ASSERT_TRUE(testing::make_unix_socket(home_.path() + "/.cache/at-spi/bus_0"));
        ASSERT_TRUE(testing::make_unix_socket(home_.path() + "/.cache/app.sock"));
        // The pipe has to be real: {download}/setup.deb in the same folder expects only kReview,
        // so nothing but the file type can make this entry blocked.
        ASSERT_EQ(::mkfifo((home_.path() + "/" + named("{download}/pipe")).c_str(), 0600), 0);
    }
};

// Runs once per language and walks the whole table, asking classify_path_safety and
// evaluate_safety about the same path.
TEST_P(LinuxHomeSafety, EachLocationHasItsLevelAndReasons) {
    make_home();
    // Built after make_home, so that user-dirs.dirs and the folders exist whenever the policy
    // looks at them.
    const SafetyPolicy policy(home_.path(), home_.path() + "/.local/share/ai.velmor.one");
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string path = home_.path() + "/" + named(row.path);
        std::vector<std::string> reasons;
        // Reasons can name a folder too: "The ~/{desktop} folder itself" has to read "The ~/Bureau
        // folder itself" in French.
        for (const std::string_view reason : row.reasons) reasons.push_back(named(reason));
        const PathSafety verdict = classify_path_safety(policy, path, SafetyPurpose::Cleanup);
        EXPECT_EQ(verdict.level, row.level) << safety_level_text(verdict.level);
        EXPECT_EQ(verdict.reasons, reasons);

        // evaluate_safety is given no purpose, yet it has to agree with the Cleanup verdict above
        // for each row.
        const auto reply = evaluate_safety(policy, path);
        // Stops the test on an error, since the next lines dereference the reply.
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["level"], nlohmann::ordered_json(std::string(safety_level_text(row.level))));
        EXPECT_EQ((*reply)["reasons"], nlohmann::ordered_json(reasons));
    }
}

// The lambda turns the language's name into the test's suffix, so a failing run shows as english
// or french instead of an index.
INSTANTIATE_TEST_SUITE_P(Languages, LinuxHomeSafety, ::testing::Values(kEnglish, kFrench),
                         [](const auto& info) { return std::string(info.param.name); });

// The XDG folders may live outside the home; their own folders follow them,
// and a user folder switched off (set to the home folder) blocks nothing new.
TEST(LinuxHomeSafetyElsewhere, FollowsTheXdgVariablesAndUserDirs) {
    const testing::TempHome home;
    // A sibling of the home: its path begins with the same characters but is a different
    // component, so it does not count as lying below the home.
    const std::string outside = home.path() + "-xdg";
    fs::create_directories(outside + "/cache/at-spi");
    fs::create_directories(outside + "/data/Trash");
    fs::create_directories(outside + "/config");
    fs::create_directories(outside + "/incoming");
    // The file lies only in the outside config folder, so the download folder below can be
    // recognised only if XDG_CONFIG_HOME is followed.
    testing::write_file(outside + "/config/user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"" + outside + "/incoming\"\nXDG_TEMPLATES_DIR=\"$HOME\"\n");
    // The three variables are set before the policy is built and stay set through the checks
    // below, because the objects live to the end of the test.
    const testing::ScopedEnv cache("XDG_CACHE_HOME", outside + "/cache");
    const testing::ScopedEnv data("XDG_DATA_HOME", outside + "/data");
    const testing::ScopedEnv config("XDG_CONFIG_HOME", outside + "/config");
    const SafetyPolicy policy(home.path(), outside + "/data/ai.velmor.one");

    const auto verdict = [&](const std::string& path) {
        return classify_path_safety(policy, path, SafetyPurpose::Cleanup);
    };
    // A folder outside the home is named by its full path in the reason, where one inside would be
    // shortened to "~/".
    EXPECT_EQ(verdict(outside + "/cache").reasons, std::vector<std::string>{"The " + outside + "/cache folder itself"});
    EXPECT_EQ(verdict(outside + "/data/Trash").reasons,
              std::vector<std::string>{"The " + outside + "/data/Trash folder itself"});
    EXPECT_EQ(verdict(outside + "/incoming").reasons,
              std::vector<std::string>{"The " + outside + "/incoming folder itself"});
    // bus_0 is not created here. The verdict comes from the at-spi folder above it, and the reason
    // names that folder, not the entry.
    EXPECT_EQ(verdict(outside + "/cache/at-spi/bus_0").reasons,
              std::vector<std::string>{"Live state of a running desktop service (" + outside + "/cache/at-spi)"});
    // Templates is the default name and is blocked in the English table; pointing the setting at
    // $HOME takes that away and leaves ordinary personal data.
    EXPECT_EQ(verdict(home.path() + "/Templates").level, kReview);  // switched off
    // This folder stands beside the home, not in it, so it needs its own removal. A failed EXPECT_
    // above does not skip this line.
    fs::remove_all(outside);
}

}  // namespace
}  // namespace velmor::filesystem
