/*
 * Cleans up a file on a separately mounted file system and then undoes it, checking that the file
 * goes to a trash folder at the top of that volume, not to the one in the home folder, and comes
 * back with its content intact. The fixture mounts a small tmpfs before the test and skips the
 * test where mounting is not permitted.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "cleanup_fixture.hpp"
#include "platform/freedesktop_trash.hpp"

namespace velmor::cleanup {
namespace {

using testing::read_text;

using nlohmann::json;

// A tmpfs mounted inside the temporary home stands for a second disk.
class CleanupOnSecondVolume : public testing::CleanupTest {
protected:
    void SetUp() override {
        volume_ = in_home(".cache/volume");
        std::filesystem::create_directories(volume_);
        if (::mount("tmpfs", volume_.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
            GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno)
                         << "); the volume rules are covered on a stand-in folder by VolumeTrash";
        }
        mounted_ = true;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp, so the flag prevents unmounting
        // something that was never mounted. MNT_DETACH succeeds even while files on the volume are
        // still open.
        if (mounted_) ::umount2(volume_.c_str(), MNT_DETACH);
    }
    std::string volume_;
    bool mounted_ = false;
};

TEST_F(CleanupOnSecondVolume, TrashesIntoTheVolumesOwnTrashAndUndoesFromIt) {
    const std::string file = make_file(".cache/volume/sub/big.bin", std::string(70000, 'v'));
    const json result = cleanup({file});
    ASSERT_EQ(result["status"], "completed") << result.dump();
    const std::string volume_trash = volume_ + "/.Trash-" + std::to_string(::getuid());
    const std::string trashed = result["items"][0]["currentPath"];
    EXPECT_EQ(trashed, volume_trash + "/files/big.bin");
    // The record holds the path relative to the top of the volume, so it stays valid if the volume
    // is mounted elsewhere.
    EXPECT_EQ(platform::trash_info_path(read_text(volume_trash + "/info/big.bin.trashinfo")), "sub/big.bin");
    EXPECT_FALSE(std::filesystem::exists(trash_dir() + "/files/big.bin"));

    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    EXPECT_EQ(undone["status"], "undone");
    EXPECT_EQ(read_text(file), std::string(70000, 'v'));
    EXPECT_FALSE(std::filesystem::exists(volume_trash + "/info/big.bin.trashinfo"));
}

}  // namespace
}  // namespace velmor::cleanup
