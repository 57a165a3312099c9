// The user's folders from user-dirs.dirs, and where they fall back to.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/user_dirs.hpp"
#include "support/temp_home.hpp"

namespace velmor::platform {
namespace {

TEST(UserDirs, ExpandsHomeUndoesQuotingAndFallsBackForMissingOrRelativeEntries) {
    // The letter c is written as \x63 because a hex escape takes in every hex digit that follows:
    // "\xa9c" would be read as one escape.
    const UserDirs dirs = UserDirs::parse(
        "# written by xdg-user-dirs-update\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9\x63hargements\"\n"
        "XDG_DESKTOP_DIR=\"Bureau\"\n"
        "  XDG_MUSIC_DIR=\"/srv/music \\\"live\\\"\"\n"
        "XDG_PICTURES_DIR=\"$HOME\"\n"
        "XDG_VIDEOS_DIR=\"$HOMEX/videos\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/unterminated\n",
        "/home/ana");
    EXPECT_EQ(dirs.download(), "/home/ana/T\xc3\xa9l\xc3\xa9\x63hargements");
    EXPECT_EQ(dirs.desktop(), "/home/ana/Desktop");  // relative: not allowed by the format
    // Leading blanks before the key are accepted, and each backslash before a quote is removed.
    EXPECT_EQ(dirs.folder("MUSIC", "Music"), "/srv/music \"live\"");
    // folder() returns the home folder itself when the entry says so; path() in the last test
    // treats the same value as switched off.
    EXPECT_EQ(dirs.folder("PICTURES", "Pictures"), "/home/ana");
    // "$HOMEX" merely begins with the letters of $HOME, so it must not expand to
    // "/home/anaX/videos".
    EXPECT_EQ(dirs.folder("VIDEOS", "Videos"), "/home/ana/Videos");
    // The line has no closing quote, so its value is dropped and the default name is used.
    EXPECT_EQ(dirs.folder("TEMPLATES", "Templates"), "/home/ana/Templates");
}

TEST(UserDirs, ReadsTheFileBelowXdgConfigHomeOrTheHomesConfigFolder) {
    testing::TempHome home;
    testing::write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    testing::write_file(home.path() + "/elsewhere/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n");
    {
        // A relative XDG_CONFIG_HOME does not count, so the file below the home's .config folder
        // is read.
        const testing::ScopedEnv unset("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(UserDirs::read(home.path()).download(), home.path() + "/Incoming");
    }
    const testing::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/elsewhere");
    EXPECT_EQ(UserDirs::read(home.path()).download(), "/data/dl");
    // The file is found through XDG_CONFIG_HOME, so it applies even to a home folder that does not
    // exist; its entry is absolute and needs no expansion.
    EXPECT_EQ(UserDirs::read(home.path() + "/nobody").download(), "/data/dl");
    const testing::ScopedEnv missing("XDG_CONFIG_HOME", home.path() + "/absent");
    // With no file in the configured folder the default name applies. The one in the home's
    // .config, which says Incoming, is not tried as a second choice.
    EXPECT_EQ(UserDirs::read(home.path()).download(), home.path() + "/Downloads");
}

// What every feature asks: each folder normalised, the default name where the
// file names none, nothing where the file switches the folder off.
TEST(UserDirs, PathsOfTheEightFolders) {
    // The home folder is given with a trailing slash and the entries with doubled slashes or a
    // final "/.", so the expected paths show the clean-up: "$HOME//Téléchargements/." becomes
    // "/home/ana/Téléchargements".
    const UserDirs dirs = UserDirs::parse(
        "XDG_DESKTOP_DIR=\"$HOME/Bureau/\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME//T\u00e9l\u00e9chargements/.\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/\"\n"
        "XDG_MUSIC_DIR=\"/srv/music\"\n"
        "XDG_PICTURES_DIR=\"$HOME/../photos\"\n",
        "/home/ana/");
    // The display form replaces the home folder with "~"; a folder elsewhere, such as /srv/music,
    // stays as it is.
    const struct {
        UserFolder folder;
        std::optional<std::string> path;
        std::optional<std::string> display;
    } cases[] = {
        {UserFolder::Desktop, "/home/ana/Bureau", "~/Bureau"},
        {UserFolder::Download, "/home/ana/T\u00e9l\u00e9chargements", "~/T\u00e9l\u00e9chargements"},
        {UserFolder::Templates, std::nullopt, std::nullopt},  // the home folder: switched off
        {UserFolder::PublicShare, "/home/ana/Public", "~/Public"},
        {UserFolder::Documents, "/home/ana/Documents", "~/Documents"},
        {UserFolder::Music, "/srv/music", "/srv/music"},
        {UserFolder::Pictures, "/home/ana/Pictures", "~/Pictures"},  // ".." names no folder
        {UserFolder::Videos, "/home/ana/Videos", "~/Videos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(user_folder_names(c.folder).key);
        EXPECT_EQ(dirs.path(c.folder), c.path);
        EXPECT_EQ(dirs.display_path(c.folder), c.display);
    }
    // Seven paths for eight folders: Templates is switched off and leaves no empty place in the
    // list.
    EXPECT_EQ(dirs.paths(), (std::vector<std::string>{"/home/ana/Bureau", "/home/ana/T\u00e9l\u00e9chargements",
                                                      "/home/ana/Public", "/home/ana/Documents", "/srv/music",
                                                      "/home/ana/Pictures", "/home/ana/Videos"}));
}

}  // namespace
}  // namespace velmor::platform
