/*
 * Moves real files to the Trash inside a temporary tree and compares the moved entry, its info
 * file and the folders made with the freedesktop.org rules. The text helpers for encoded paths and
 * entry names are tested first, on strings alone. The later tests mostly go through trash_path,
 * which opens the item's folder without following links and hands the descriptor to move_to_trash.
 * The choice of a volume's Trash folder is tested as a table on an ordinary folder, then once on a
 * mounted tmpfs. That last fixture builds on FreedesktopTrashTest, so it has the same home Trash
 * path to compare against.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "platform/directory.hpp"
#include "platform/freedesktop_trash.hpp"
#include "support/temp_tree.hpp"

namespace velmor::platform {
namespace {

using testing::read_text;
using testing::path_exists;

using test_support::TempTree;

// Uses lstat so that a symbolic link is described itself and not its target. A failure marks the
// test as failed but still returns a zeroed struct, so the caller goes on.
struct stat lstat_of(const std::string& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
    return status;
}

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }
std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Trashes the item at `path` through a descriptor on its folder, as the cleanup does.
error::Result<TrashedItem> trash_path(FreedesktopTrash& trash, const std::string& path) {
    // If the folder cannot be opened, the error is rebuilt with the path of the item, so the
    // caller sees the path it asked about.
    auto parent = open_directory_no_follow(parent_of(path));
    if (!parent) return error::fail(error::app_error_from_io_at_path(parent.error(), path));
    return trash.move_to_trash(parent->get(), parent_of(path), name_of(path));
}

TEST(TrashInfoPath, EncodesEveryByteButUnreservedCharactersAndSlashes) {
    const struct {
        std::string path;
        std::string encoded;
    } cases[] = {
        {"/home/u/a b.txt", "/home/u/a%20b.txt"}, {"/x/100%.log", "/x/100%25.log"},
        {"/d/\u00e9t\u00e9", "/d/%C3%A9t%C3%A9"}, {"/n/line\nbreak=[x]", "/n/line%0Abreak%3D%5Bx%5D"},
        {"/k/A~b-c_d.e9", "/k/A~b-c_d.e9"},       {"relative/to topdir", "relative/to%20topdir"},
    };
    // Each row is checked in both directions and once through a whole info file. In "/x/100%.log"
    // the percent sign is byte 0x25 and becomes "%25"; the newline in the fourth row becomes
    // "%0A", which keeps the Path entry on one line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(encode_trash_info_path(c.path), c.encoded);
        EXPECT_EQ(decode_trash_info_path(c.encoded), c.path);
        EXPECT_EQ(trash_info_path(trash_info_text(c.path, "2024-05-06T07:08:09")), c.path);
    }
    // Decoding accepts lower-case hex digits, although encoding writes upper-case ones.
    EXPECT_EQ(decode_trash_info_path("%c3%a9"), "\u00e9");
    // A percent sign needs two hex digits after it: here there are none, one, two wrong ones, and
    // one good one followed by a wrong one.
    for (const char* malformed : {"/a%", "/a%4", "/a%ZZ", "/a%4g"}) {
        EXPECT_FALSE(decode_trash_info_path(malformed)) << malformed;
    }
    // The Path of another group is passed over even though it comes first, and the keys inside the
    // right group may stand in any order.
    EXPECT_EQ(trash_info_path("[Other]\nPath=/wrong\n[Trash Info]\nDeletionDate=x\nPath=/right\n"), "/right");
    EXPECT_FALSE(trash_info_path("Path=/outside/any/group\n"));
}

TEST(TrashEntryName, NumbersTakenNamesAndFitsTheInfoFileInAName) {
    // The attempt number starts at 0 for the plain name, and a numbered name carries attempt plus
    // one: attempt 1 gives ".2" and attempt 98 gives ".99". By attempt 100 the suffix is eight
    // random hex digits instead.
    EXPECT_EQ(trash_entry_name("report.txt", 0), "report.txt");
    EXPECT_EQ(trash_entry_name("report.txt", 1), "report.txt.2");
    EXPECT_EQ(trash_entry_name("report.txt", 98), "report.txt.99");
    const std::string random_a = trash_entry_name("report.txt", 100);
    const std::string random_b = trash_entry_name("report.txt", 101);
    EXPECT_TRUE(std::regex_match(random_a, std::regex(R"(report\.txt\.[0-9a-f]{8})"))) << random_a;
    EXPECT_NE(random_a, random_b);

    std::string long_name;
    // The name alone fits the 255-byte limit, but ".trashinfo" adds 10 bytes, which leaves 245 for
    // the entry. That is an odd number, so cutting at exactly 245 bytes would split a two-byte
    // character; the longest whole cut is 244 bytes.
    for (int i = 0; i < 127; ++i) long_name += "\u00e9";  // 254 bytes of two-byte characters
    for (const unsigned attempt : {0u, 1u, 50u, 100u}) {
        const std::string entry = trash_entry_name(long_name, attempt);
        SCOPED_TRACE(entry);
        EXPECT_LE(entry.size() + std::strlen(".trashinfo"), 255u);
        EXPECT_EQ(error::display_text(entry), entry) << "no character is cut in half";
    }
}

class FreedesktopTrashTest : public ::testing::Test {
protected:
    // The order of these members matters: each initialiser uses the ones declared above it.
    TempTree tree_;
    // Only the path is built here. The folder does not exist yet, so the first move into it has to
    // create it.
    std::string home_trash_ = tree_.path("home/.local/share/Trash");
    FreedesktopTrash trash_{home_trash_, ::getuid()};
};

TEST_F(FreedesktopTrashTest, MovesTheItemByRenameAndRecordsWhereItCameFrom) {
    const std::string item = tree_.write_file("data/a report.txt", "content");
    // Taken before the move: a rename within one file system keeps the inode number, while a copy
    // would get a new one.
    const ino_t inode = lstat_of(item).st_ino;
    const auto trashed = trash_path(trash_, item);
    ASSERT_TRUE(trashed) << error::format_app_error(trashed.error());

    EXPECT_EQ(trashed->trashed_path, home_trash_ + "/files/a report.txt");
    EXPECT_EQ(trashed->info_path, home_trash_ + "/info/a report.txt.trashinfo");
    EXPECT_FALSE(path_exists(item));
    EXPECT_EQ(lstat_of(trashed->trashed_path).st_ino, inode) << "renamed, never copied";
    EXPECT_EQ(read_text(trashed->trashed_path), "content");
    const std::string info = read_text(trashed->info_path);
    // The encoded path can go into the pattern unescaped. Encoding leaves letters, digits,
    // slashes, percent signs and "-._~", and of these only the dot is special in a regex, where it
    // still matches itself.
    EXPECT_TRUE(
        std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + encode_trash_info_path(item) +
                                          "\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
        << info;
    // The mask drops the file type bits, so just the permissions are compared.
    EXPECT_EQ(lstat_of(trashed->info_path).st_mode & 0777, 0600u);
    EXPECT_EQ(lstat_of(home_trash_).st_mode & 0777, 0700u) << "a missing home Trash is made private";
}

TEST_F(FreedesktopTrashTest, TakenNamesGetNumbersAndAStrayEntryIsNeverReplaced) {
    // A files/ entry without its info file (left by another program) holds "same.3".
    tree_.write_file("home/.local/share/Trash/files/same.3", "stray");
    // Each file is called "same" and contains the name of its folder, so the content shows later
    // which item ended up under which Trash name.
    std::vector<std::string> items;
    for (const char* folder : {"one", "two", "three"})
        items.push_back(tree_.write_file(std::string(folder) + "/same", folder));
    std::vector<std::string> names;
    for (const std::string& item : items) {
        const auto trashed = trash_path(trash_, item);
        ASSERT_TRUE(trashed) << error::format_app_error(trashed.error());
        names.push_back(name_of(trashed->trashed_path));
        // The recorded path must be the item's own origin, even when its entry in the Trash got a
        // number.
        EXPECT_EQ(trash_info_path(read_text(trashed->info_path)), item);
        EXPECT_EQ(read_text(trashed->trashed_path), name_of(parent_of(item)));
    }
    // The third item finds "same" and "same.2" taken by the first two. "same.3" has no info file
    // but its place under files/ is occupied, so the item moves on to "same.4".
    EXPECT_EQ(names, (std::vector<std::string>{"same", "same.2", "same.4"}));
    EXPECT_EQ(read_text(home_trash_ + "/files/same.3"), "stray");
    EXPECT_FALSE(path_exists(home_trash_ + "/info/same.3.trashinfo")) << "the info file of a passed-over name is removed";
}

TEST_F(FreedesktopTrashTest, MovesOutOfTheFolderItOpenedEvenIfItsPathBecameALink) {
    tree_.write_file("work/target.bin", "mine");
    tree_.write_file("decoy/target.bin", "not mine");
    // Opened before the swap, so the descriptor keeps referring to the original folder under its
    // new name.
    auto parent = open_directory_no_follow(tree_.path("work"));
    ASSERT_TRUE(parent);
    // Between the verdict and the move, the folder is swapped for a link elsewhere.
    std::filesystem::rename(tree_.path("work"), tree_.path("work-moved"));
    tree_.make_symlink(tree_.path("decoy"), "work");

    // The path passed here now leads to the decoy. The move has to work from the descriptor,
    // otherwise it would take the file that says "not mine".
    const auto trashed = trash_.move_to_trash(parent->get(), tree_.path("work"), "target.bin");
    ASSERT_TRUE(trashed) << error::format_app_error(trashed.error());
    EXPECT_EQ(read_text(trashed->trashed_path), "mine");
    EXPECT_FALSE(path_exists(tree_.path("work-moved/target.bin")));
    EXPECT_EQ(read_text(tree_.path("decoy/target.bin")), "not mine");
}

TEST_F(FreedesktopTrashTest, RefusesWhatIsAlreadyInTheTrashAndWhatIsMissing) {
    const auto first = trash_path(trash_, tree_.write_file("x/once", "1"));
    ASSERT_TRUE(first);
    // The path given is the entry under files/, so a second move would trash the Trash's own
    // content.
    const auto again = trash_path(trash_, first->trashed_path);
    ASSERT_FALSE(again);
    EXPECT_EQ(error::format_app_error(again.error()), "Invalid path: the item is already in the Trash");
    EXPECT_TRUE(path_exists(first->trashed_path));

    // The folder x exists since the first step, so this error comes from the missing item and not
    // from opening its folder.
    const auto missing = trash_path(trash_, tree_.path("x/never-was"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ(missing.error().path, tree_.path("x/never-was"));
}

TEST_F(FreedesktopTrashTest, ForgetsOnlyTheRecordOfTheItemThatWentBack) {
    const std::string item = tree_.write_file("f/doc", "d");
    const auto trashed = trash_path(trash_, item);
    ASSERT_TRUE(trashed);
    // The item is put back by hand first; forget_trashed_item deals just with the info file that
    // is left behind.
    std::filesystem::rename(trashed->trashed_path, item);
    // The origin must agree with the recorded one. Otherwise a name in the Trash that has since
    // been reused could lose the record of a different item.
    trash_.forget_trashed_item(trashed->trashed_path, tree_.path("f/another-doc"));
    EXPECT_TRUE(path_exists(trashed->info_path)) << "a record naming another origin stays";
    trash_.forget_trashed_item(trashed->trashed_path, item);
    EXPECT_FALSE(path_exists(trashed->info_path));
}

// ---------------------------------------------------------------------------
// The Trash of another volume, by the rules of the freedesktop.org Trash specification, on a folder
// that stands in for the volume's top folder.

struct VolumeCase {
    const char* name;
    // Runs after the folder "volume" exists and before its Trash is opened.
    std::function<void(TempTree&)> prepare;  // makes the top folder's Trash folders
    // The letters UID stand for the user's number, which is not known until the test runs.
    std::optional<std::string> chosen;       // relative to the top folder; nullopt: refused
};

class VolumeTrash : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeTrash, FollowsTheSharedOrPrivateFolderRules) {
    const VolumeCase& c = GetParam();
    TempTree tree;
    const std::string topdir = tree.make_dir("volume");
    c.prepare(tree);
    auto topdir_fd = open_directory_no_follow(topdir);
    ASSERT_TRUE(topdir_fd);
    const uid_t uid = ::getuid();
    // The call gets the descriptor as well as the path; the path must come back unchanged as
    // topdir.
    const auto opened = open_volume_trash(topdir_fd->get(), topdir, uid);
    if (!c.chosen) {
        // The message reads opened->path, which is valid here because it is evaluated only if the
        // expectation fails, that is, when a folder was opened.
        EXPECT_FALSE(opened) << opened->path;
        return;
    }
    ASSERT_TRUE(opened) << opened.error().message();
    // For user 1000, ".Trash/UID" turns into ".Trash/1000" below the top folder.
    const std::string expected = topdir + "/" + std::regex_replace(*c.chosen, std::regex("UID"), std::to_string(uid));
    EXPECT_EQ(opened->path, expected);
    EXPECT_EQ(opened->topdir, topdir);
    const struct stat status = lstat_of(expected);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Holds for the shared and the private variant alike: the user's folder is closed to everybody
    // else.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, VolumeTrash,
    ::testing::Values(VolumeCase{"no_shared_folder", [](TempTree&) {}, ".Trash-UID"},
                      VolumeCase{"shared_with_sticky_bit",
                                 [](TempTree& t) { ::chmod(t.make_dir("volume/.Trash").c_str(), 01777); },
                                 ".Trash/UID"},
                      VolumeCase{"shared_without_sticky_bit",
                                 [](TempTree& t) { ::chmod(t.make_dir("volume/.Trash").c_str(), 0777); }, ".Trash-UID"},
                      VolumeCase{"shared_is_a_link",
                                 [](TempTree& t) {
                                     ::chmod(t.make_dir("elsewhere").c_str(), 01777);
                                     // The link's target has the sticky bit, so being a link is
                                     // the sole reason to turn it down and use the private folder.
                                     t.make_symlink(t.path("elsewhere"), "volume/.Trash");
                                 },
                                 ".Trash-UID"},
                      VolumeCase{"user_folder_in_shared_is_a_link",
                                 [](TempTree& t) {
                                     ::chmod(t.make_dir("volume/.Trash").c_str(), 01777);
                                     t.make_dir("elsewhere");
                                     // The shared folder itself is acceptable here. The link in
                                     // the user's place inside it is what forces the fallback to
                                     // the private folder.
                                     t.make_symlink(t.path("elsewhere"), "volume/.Trash/" + std::to_string(::getuid()));
                                 },
                                 ".Trash-UID"},
                      VolumeCase{"private_folder_is_a_link",
                                 [](TempTree& t) {
                                     t.make_dir("elsewhere");
                                     // With no shared folder and a link in place of the private
                                     // one, there is nothing left to fall back to, so opening must
                                     // fail.
                                     t.make_symlink(t.path("elsewhere"), "volume/.Trash-" + std::to_string(::getuid()));
                                 },
                                 std::nullopt},
                      VolumeCase{"private_folder_of_another_user",
                                 [](TempTree& t) {
                                     const std::string own = t.make_dir("volume/.Trash-" + std::to_string(::getuid()));
                                     ::chmod(own.c_str(), 0700);
                                     // The mode is already the 0700 of an accepted folder, so the
                                     // owner is the one thing wrong. Giving a folder to another
                                     // user needs CAP_CHOWN on Linux.
                                     ASSERT_EQ(::chown(own.c_str(), ::getuid() + 1, ::getgid()), 0);
                                 },
                                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A real second file system: a tmpfs mounted inside the test's tree.
class SecondVolumeTrash : public FreedesktopTrashTest {
protected:
    void SetUp() override {
        mount_point_ = tree_.make_dir("vol");
        // A tmpfs has a device number of its own, and rename cannot cross from one file system to
        // another, so the item needs a Trash on its own volume.
        if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
            // A skip in SetUp leaves out the test body, but TearDown still runs; mounted_ tells it
            // that there is nothing to unmount.
            GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno)
                         << "); the volume rules are covered by VolumeTrash on a stand-in folder";
        }
        mounted_ = true;
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the mount is gone when tree_ goes.
        // MNT_DETACH takes it out of the tree even if something still holds it open.
        if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    std::string mount_point_;
    bool mounted_ = false;
};

TEST_F(SecondVolumeTrash, UsesTheVolumesOwnTrashWithAPathRelativeToItsTop) {
    const std::string item = tree_.write_file("vol/sub/dir/file name", "on tmpfs");
    const struct stat status = lstat_of(item);
    // The search starts at the item's folder and must stop at the highest folder with the item's
    // device number: from vol/sub/dir up to vol.
    EXPECT_EQ(find_volume_topdir(parent_of(item), status.st_dev), mount_point_);

    const auto trashed = trash_path(trash_, item);
    ASSERT_TRUE(trashed) << error::format_app_error(trashed.error());
    // A fresh tmpfs has no .Trash folder, so the private one is expected.
    const std::string volume_trash = mount_point_ + "/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(trashed->trashed_path, volume_trash + "/files/file name");
    EXPECT_EQ(lstat_of(trashed->trashed_path).st_ino, status.st_ino);
    EXPECT_EQ(trash_info_path(read_text(trashed->info_path)), "sub/dir/file name");
    EXPECT_FALSE(path_exists(home_trash_)) << "the home Trash is not made for an item of another volume";

    std::filesystem::rename(trashed->trashed_path, item);
    // The origin is passed as an absolute path although the record holds "sub/dir/file name", so
    // the two must be compared relative to the volume's top.
    trash_.forget_trashed_item(trashed->trashed_path, item);
    EXPECT_FALSE(path_exists(trashed->info_path));

    // Here the item is the root of the tmpfs, while the folder that contains it belongs to the
    // outer file system.
    const auto mount_root = trash_path(trash_, mount_point_);
    ASSERT_FALSE(mount_root);
    EXPECT_EQ(mount_root.error().kind, error::ErrorKind::FileLocked) << "a mount point is never moved";
}

}  // namespace
}  // namespace velmor::platform
