// The whole-file copy layer: contents, extended attributes with the access
// control list, and times, between two open descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_copy.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"
#include "support/unique_fd.hpp"

namespace velmor::platform {
namespace {

using test_support::TempTree;

// An access-control list in the kernel's xattr form (version 2, then tag,
// permissions and id per entry): owner rw-, user 65534 r--, group r--, mask
// r--, others ---.
std::vector<char> access_control_list() {
    // Two 16-bit fields and one 32-bit field make 8 bytes without padding, so the array can be
    // copied out just as it lies in memory.
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    const std::array<Entry, 5> entries{{{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 65534}, {0x04, 4, 0xFFFFFFFF},
                                        {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}}};
    // 4 bytes of version and 5 entries of 8 bytes give 44 bytes.
    std::vector<char> bytes(4 + entries.size() * sizeof(Entry));
    const std::uint32_t version = 2;
    std::memcpy(bytes.data(), &version, 4);
    std::memcpy(bytes.data() + 4, entries.data(), entries.size() * sizeof(Entry));
    return bytes;
}

std::string attribute(int fd, const char* name) {
    std::array<char, 256> value{};
    const ssize_t size = ::fgetxattr(fd, name, value.data(), value.size());
    return size < 0 ? "<none>" : std::string(value.data(), static_cast<std::size_t>(size));
}

TEST(FileCopy, CopiesTheBytesTheAttributesWithTheAccessListAndTheTimes) {
    TempTree tree;
    std::string content(300'000, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power of two, so a block copied
    // to the wrong offset shows up. Offset 4096, for example, holds 4096 % 251 = 80 and not the 0
    // found at the start.
    for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index % 251);
    const std::string source_path = tree.write_file("source", content);
    const support::UniqueFd source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
    const support::UniqueFd copy(::open(tree.path("copy").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(source && copy);
    const std::vector<char> acl = access_control_list();
    // Support for access lists depends on the file system under the temporary tree, so a refusal
    // here skips the test instead of failing it.
    if (::fsetxattr(source.get(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no access-control lists (" << std::strerror(errno) << ")";
    }
    ASSERT_EQ(::fsetxattr(source.get(), "user.origin", "here", 4, 0), 0);
    struct stat status {};
    ASSERT_EQ(::fstat(source.get(), &status), 0);
    // Only the status in memory is changed, not the source file, so the copy can get these times
    // from nowhere but the struct. The uneven nanoseconds would expose rounding to seconds or
    // microseconds.
    status.st_mtim = {1'500'000'000, 987'654'321};
    status.st_atim = {1'400'000'000, 0};

    // Each call returns an error that converts to false on success. The times come after the data,
    // because writing to the copy sets its modification time to the present.
    EXPECT_FALSE(copy_file_data(source.get(), copy.get()));
    EXPECT_FALSE(copy_extended_attributes(source.get(), copy.get()));
    EXPECT_FALSE(copy_file_times(status, copy.get()));
    EXPECT_FALSE(flush_to_storage(copy.get()));

    struct stat copied {};  // before the read below moves the access time
    ASSERT_EQ(::fstat(copy.get(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1'500'000'000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 987'654'321);
    EXPECT_EQ(copied.st_atim.tv_sec, 1'400'000'000);
    EXPECT_EQ(testing::read_text(tree.path("copy")), content);
    EXPECT_EQ(attribute(copy.get(), "user.origin"), "here");
    // Both sides are read back through the kernel, so the lists are compared in the form it
    // reports them.
    EXPECT_EQ(attribute(copy.get(), "system.posix_acl_access"), attribute(source.get(), "system.posix_acl_access"));
}

}  // namespace
}  // namespace velmor::platform
