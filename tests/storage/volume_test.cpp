/*
 * Checks how a path is matched to its mount point and how the size figures of that volume are
 * read. The matching is tested on a fixed mountinfo table with made-up device numbers, so it does
 * not depend on the machine. read_volume_usage is tested on real file systems, with findmnt naming
 * the expected mount point. The last test covers the choice of the path to measure.
 */
#include "storage/volume.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor::storage {
namespace {

// /a/b was mounted first and then hidden by a mount on /a; /srv is a bind
// mount of a folder on /home's device; "my disk" has an escaped space.
constexpr const char* kMountinfo =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "22 21 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "23 22 8:3 / /home/u/my\\040disk rw - ext4 /dev/sda3 rw\n"
    "24 21 8:2 /srv /srv rw - ext4 /dev/sda2 rw\n"
    "25 21 8:4 / /homex rw - ext4 /dev/sda4 rw\n"
    "26 21 8:5 / /a/b rw - ext4 /dev/sda5 rw\n"
    "27 21 8:6 / /a rw - ext4 /dev/sda6 rw\n";

TEST(MountPointFromMountinfo, PicksTheMountThatHoldsThePath) {
    struct Row {
        const char* path;
        unsigned major;
        unsigned minor;
        const char* expected;
    };
    // Path and device decide together. /srv/www is on 8:2 like /home, but only /srv contains it;
    // /a/b/c is on 8:6, so the hidden /a/b on 8:5 is passed over although it is the longer prefix.
    // Device 0:99 is not in the table, so the path alone leads to /home.
    for (const Row row :
         {Row{"/home/u/docs", 8, 2, "/home"}, Row{"/home", 8, 2, "/home"}, Row{"/homex/a", 8, 4, "/homex"},
          Row{"/home/u/my disk/x", 8, 3, "/home/u/my disk"}, Row{"/srv/www", 8, 2, "/srv"}, Row{"/a/b/c", 8, 6, "/a"},
          Row{"/etc", 8, 1, "/"}, Row{"/home/u/docs", 0, 99, "/home"}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(mount_point_from_mountinfo(kMountinfo, row.path, row.major, row.minor), row.expected);
    }
    // An empty table still gives an answer, the root.
    EXPECT_EQ(mount_point_from_mountinfo("", "/home/u", 8, 2), "/");
}

std::string findmnt_target(const std::string& path) {
    auto result = testing::run_process({"/usr/bin/findmnt", "-n", "-o", "TARGET", "-T", path});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Folders with stacked mounts are listed once per mount.
    return result.out.substr(0, result.out.find('\n'));
}

TEST(ReadVolumeUsage, ReadsTheFileSystemThatHoldsThePath) {
    testing::TempHome home;
    // /proc may report a size of zero, so the check for a total above zero is made for the home
    // alone, after the loop.
    for (const std::string& path : {home.path(), std::string("/dev/shm"), std::string("/proc/self")}) {
        SCOPED_TRACE(path);
        const auto usage = read_volume_usage(path);
        ASSERT_TRUE(usage) << error::format_app_error(usage.error());
        EXPECT_EQ(usage->mount_point, findmnt_target(path));
        EXPECT_EQ(usage->used_bytes, usage->total_bytes - usage->free_bytes);
        // A file system can reserve free blocks for root, so available may be smaller than free.
        EXPECT_LE(usage->available_bytes, usage->free_bytes);
    }
    const auto usage = read_volume_usage(home.path());
    ASSERT_TRUE(usage);
    EXPECT_GT(usage->total_bytes, 0u);
}

TEST(ReadVolumeUsage, RefusesAPathWithNulAndReportsAMissingOne) {
    // The explicit length 6 keeps the NUL and the x; without it the string would end at "/tmp", an
    // existing folder.
    const auto nul = read_volume_usage(std::string("/tmp\0x", 6));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), error::invalid_path_error("contains NUL"));

    const auto missing = read_volume_usage("/nonexistent/velmor");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), error::make_path_error(error::ErrorKind::FileNotFound, "/nonexistent/velmor"));
}

TEST(DataVolumePath, IsTheHomeFolderOrTheRootWhenItIsMissing) {
    testing::TempHome home;
    EXPECT_EQ(data_volume_path(), home.path());
    ::setenv("HOME", (home.path() + "/gone").c_str(), 1);
    // HOME now names a folder that was never created, and the second call must notice the change.
    EXPECT_EQ(data_volume_path(), "/");
}

}  // namespace
}  // namespace velmor::storage
