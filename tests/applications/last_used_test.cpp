// Last use from the program's access time, set with utimensat, and the mount
// table rules that decide whether that time means anything.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "applications/last_used.hpp"
#include "support/temp_tree.hpp"

namespace velmor::applications {
namespace {

using std::chrono::days;
using std::chrono::seconds;

// One line in the format of /proc/self/mountinfo: the fifth field is the mount point and the sixth
// holds the mount options.
constexpr std::string_view kRelatimeRoot = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

// Whole seconds, because set_times writes no fraction and the test compares formatted times
// exactly.
support::SystemTime now_seconds() {
    return std::chrono::time_point_cast<seconds>(std::chrono::system_clock::now());
}

// Sets both times with zero nanoseconds. A failed ASSERT leaves only this helper, not the test
// that called it.
void set_times(const std::string& path, support::SystemTime accessed, support::SystemTime modified) {
    const auto spec = [](support::SystemTime time) {
        const auto since = time.time_since_epoch();
        return timespec{static_cast<time_t>(std::chrono::duration_cast<seconds>(since).count()), 0};
    };
    const timespec times[2] = {spec(accessed), spec(modified)};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The text "root" in mountinfo stands for kRelatimeRoot; other text is parsed as it is.
struct TimesCase {
    const char* name;
    int accessed_days_ago;
    int modified_days_ago;
    std::string_view mountinfo;
    bool has_date;
    bool unused;
};

class LastUse : public ::testing::TestWithParam<TimesCase> {};

TEST_P(LastUse, FollowsTheAccessTimeOnlyWhereItMeansAStart) {
    const TimesCase& row = GetParam();
    test_support::TempTree tree;
    const std::string program = tree.write_file("bin/tool", "#!/bin/sh\n");
    const std::string link = tree.make_symlink(program, "link");
    const auto now = now_seconds();
    // Set after the file is written and linked, since writing would replace the modification time.
    set_times(program, now - days(row.accessed_days_ago), now - days(row.modified_days_ago));
    const auto mounts = parse_mountinfo(std::string(row.mountinfo) == "root" ? kRelatimeRoot : row.mountinfo);
    const auto last_used = read_last_used(link, mounts);  // links are followed
    ASSERT_EQ(last_used.has_value(), row.has_date);
    // The cutoff is 90 days ago, so 100 days without a start is unused and 89 is not. Without a
    // date an application is never called unused.
    EXPECT_EQ(is_unused(last_used, now - days(90)), row.unused);
    if (last_used) {
        EXPECT_EQ(*last_used, support::format_rfc3339(now - days(row.accessed_days_ago)));
    }
}

// A date needs an access later than the last write: accessed 100 and modified 200 days ago gives
// one, while equal times or an older access do not. The noatime and read-only rows repeat the good
// times, so only the mount removes the date.
INSTANTIATE_TEST_SUITE_P(
    Table, LastUse,
    ::testing::Values(
        TimesCase{"not_started_for_100_days", 100, 200, "root", true, true},
        TimesCase{"started_89_days_ago", 89, 200, "root", true, false},
        TimesCase{"not_read_since_written", 100, 100, "root", false, false},
        TimesCase{"read_before_written", 150, 100, "root", false, false},
        TimesCase{"noatime_mount", 100, 200, "27 1 254:0 / / rw,noatime - ext4 /dev/vda rw\n", false, false},
        TimesCase{"read_only_mount", 100, 200, "27 1 254:0 / / ro,relatime - squashfs /dev/loop0 ro\n", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MountTable, TheDeepestLastListedMountHoldsAPath) {
    const auto mounts = parse_mountinfo(
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 0:40 / /mnt/with\\040space rw,noatime - tmpfs tmpfs rw\n"
        "41 27 0:41 / /data rw,noatime - ext4 /dev/vdb rw\n"
        "42 41 0:41 / /data rw,relatime - ext4 /dev/vdb rw\n"
        "malformed line\n");
    // The malformed line is skipped without losing the four before it.
    ASSERT_EQ(mounts.size(), 4U);
    // The table writes a space as the octal escape \040, which has to be decoded before paths are
    // compared.
    EXPECT_EQ(mounts[1].mount_point, "/mnt/with space");
    EXPECT_TRUE(records_access_times(mounts, "/usr/bin/ls"));
    EXPECT_FALSE(records_access_times(mounts, "/mnt/with space/app"));
    // This path only shares the letters "/mnt/with" with the noatime mount, so it belongs to the
    // root mount.
    EXPECT_TRUE(records_access_times(mounts, "/mnt/without/app"));
    EXPECT_TRUE(records_access_times(mounts, "/data/app"));  // the later mount on /data is on top
    // With no mount table to consult, access times are taken as recorded.
    EXPECT_TRUE(records_access_times({}, "/anywhere"));
}

TEST(IsUnused, TheCutoffInstantItselfIsNotUnused) {
    const auto cutoff = support::SystemTime(seconds(1'700'000'000));
    EXPECT_FALSE(is_unused(support::format_rfc3339(cutoff), cutoff));
    EXPECT_TRUE(is_unused(support::format_rfc3339(cutoff - seconds(1)), cutoff));
    // The cutoff is 22:13:20 on that day in UTC, so this text is one second before it.
    EXPECT_TRUE(is_unused(std::string("2023-11-14T22:13:19+00:00"), cutoff));
    EXPECT_FALSE(is_unused(std::nullopt, cutoff));
    // Text that is not a date is treated like a missing date.
    EXPECT_FALSE(is_unused(std::string("yesterday"), cutoff));
}

}  // namespace
}  // namespace velmor::applications
