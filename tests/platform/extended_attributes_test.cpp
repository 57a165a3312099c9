// The file system's extended attributes: presence, values of any size and
// bytes, removal, and links left alone.
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/extended_attributes.hpp"
#include "support/temp_home.hpp"

namespace velmor::platform {
namespace {

const std::string kName = "user.xdg.origin.url";

std::vector<std::byte> bytes_of(std::size_t size) {
    std::vector<std::byte> value(size);
    for (std::size_t index = 0; index < size; ++index) value[index] = static_cast<std::byte>(index % 251);
    return value;
}

TEST(FileExtendedAttributes, ReadsEveryValueSizeRemovesAndDoesNotFollowLinks) {
    // ext4 keeps at most about one block of values; tmpfs has no such limit,
    // so values larger than the first 4096-byte read are tried there.
    const std::filesystem::path folder = "/dev/shm";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no /dev/shm on this machine";
    const std::string path = (folder / ("velmor-xattr-" + std::to_string(::getpid()))).string();
    testing::write_file(path, "x");
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove(path); }
    } cleanup{path};
    if (::setxattr(path.c_str(), "user.velmor.probe", "", 0, 0) != 0) {
        GTEST_SKIP() << "this kernel's tmpfs keeps no user attributes: " << std::strerror(errno);
    }

    const auto attributes = new_file_extended_attributes();
    EXPECT_EQ(attributes->read(path, kName).value(), std::nullopt);
    for (const std::size_t size : {std::size_t{0}, std::size_t{17}, std::size_t{4096}, std::size_t{4097},
                                   std::size_t{65536}}) {
        SCOPED_TRACE(size);
        const auto value = bytes_of(size);
        ASSERT_EQ(::setxattr(path.c_str(), kName.c_str(), value.data(), value.size(), 0), 0);
        const auto read = attributes->read(path, kName);
        ASSERT_TRUE(read && *read);
        EXPECT_EQ(**read, value);
    }
    ASSERT_TRUE(attributes->remove(path, kName));
    EXPECT_EQ(attributes->read(path, kName).value(), std::nullopt);
    EXPECT_TRUE(attributes->remove(path, kName));  // already gone

    const std::string link = path + "-link";
    std::filesystem::create_symlink(path, link);
    ASSERT_EQ(::setxattr(path.c_str(), kName.c_str(), "u", 1, 0), 0);
    const auto through_link = attributes->read(link, kName);
    std::filesystem::remove(link);
    EXPECT_FALSE(through_link && *through_link);  // the link's own attribute, never the target's
    EXPECT_FALSE(attributes->read(path + "-absent", kName));
}

}  // namespace
}  // namespace velmor::platform
