// The user's folders from user-dirs.dirs, and where they fall back to.
#include <gtest/gtest.h>

#include "platform/user_dirs.hpp"
#include "support/temp_home.hpp"

namespace velmor::platform {
namespace {

TEST(UserDirs, ExpandsHomeUndoesQuotingAndFallsBackForMissingOrRelativeEntries) {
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
    EXPECT_EQ(dirs.folder("MUSIC", "Music"), "/srv/music \"live\"");
    EXPECT_EQ(dirs.folder("PICTURES", "Pictures"), "/home/ana");
    EXPECT_EQ(dirs.folder("VIDEOS", "Videos"), "/home/ana/Videos");
    EXPECT_EQ(dirs.folder("TEMPLATES", "Templates"), "/home/ana/Templates");
}

TEST(UserDirs, ReadsTheFileBelowXdgConfigHomeOrTheHomesConfigFolder) {
    testing::TempHome home;
    testing::write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    testing::write_file(home.path() + "/elsewhere/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n");
    {
        const testing::ScopedEnv unset("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(UserDirs::read(home.path()).download(), home.path() + "/Incoming");
    }
    const testing::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/elsewhere");
    EXPECT_EQ(UserDirs::read(home.path()).download(), "/data/dl");
    EXPECT_EQ(UserDirs::read(home.path() + "/nobody").download(), "/data/dl");
    const testing::ScopedEnv missing("XDG_CONFIG_HOME", home.path() + "/absent");
    EXPECT_EQ(UserDirs::read(home.path()).download(), home.path() + "/Downloads");
}

}  // namespace
}  // namespace velmor::platform
