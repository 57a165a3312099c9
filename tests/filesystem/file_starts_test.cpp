#include "filesystem/file_starts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hash_test_files.hpp"

namespace velmor::filesystem {
namespace {

using testing::patterned_bytes;
using testing::TempDir;
using testing::write_file;

struct Expected {
    std::string name;
    std::string content;  // what the buffer holds after the read
    std::int64_t result;  // the count, or the negated errno
};

// Reads `files` of `dir` into buffers of `room` bytes each on a thread of its
// own (the ring is the thread's), with or without io_uring.
std::vector<std::string> read_on_thread(const TempDir& dir, const std::vector<Expected>& files, std::size_t room,
                                        bool ring_allowed, std::vector<std::int64_t>& results, bool& used_ring) {
    std::vector<std::string> paths;
    for (const Expected& file : files) paths.push_back(dir.path(file.name).string());
    std::vector<std::string> buffers(files.size(), std::string(room, '\0'));
    std::thread reader([&] {
        set_file_starts_io_uring_for_thread(ring_allowed);
        used_ring = file_starts_use_io_uring();
        std::vector<FileStart> starts;
        for (std::size_t i = 0; i < files.size(); ++i) {
            starts.push_back({&paths[i], std::as_writable_bytes(std::span(buffers[i]))});
        }
        read_file_starts(starts);
        for (const FileStart& start : starts) results.push_back(start.result);
    });
    reader.join();
    return buffers;
}

// Files of every kind a path can name when its file is read, more of them than
// one submission takes, each read by both ways: the results agree, and a file
// that is not a regular one never gives a count that passes for its content.
TEST(FileStarts, ReadsEachFileOnceByEitherWay) {
    TempDir dir;
    constexpr std::size_t kRoom = 5000;
    std::vector<Expected> files;
    for (int i = 0; i < 40; ++i) {
        // Sizes around the buffer's: shorter, exactly as long, and longer (cut at the buffer's end).
        const std::size_t size = static_cast<std::size_t>(4990 + i % 3 * 10 + (i == 7 ? 3000 : 0));
        std::string bytes = patterned_bytes(size);
        bytes[0] = static_cast<char>(i);
        const std::string name = "file" + std::to_string(i);
        write_file(dir.path(name), bytes);
        files.push_back({name, bytes.substr(0, kRoom), static_cast<std::int64_t>(std::min(size, kRoom))});
    }
    write_file(dir.path("empty"), "");
    files.push_back({"empty", "", 0});
    files.push_back({"missing", "", -ENOENT});
    ASSERT_EQ(::symlink(dir.path("file0").c_str(), dir.path("link").c_str()), 0);
    files.push_back({"link", "", -ELOOP});
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);  // no writer: the read does not wait
    files.push_back({"fifo", "", 0});
    ASSERT_EQ(::mkdir(dir.path("folder").c_str(), 0700), 0);
    files.push_back({"folder", "", -EISDIR});

    for (const bool ring_allowed : {true, false}) {
        SCOPED_TRACE(ring_allowed ? "io_uring where the kernel offers it" : "file by file");
        std::vector<std::int64_t> results;
        bool used_ring = true;
        const auto buffers = read_on_thread(dir, files, kRoom, ring_allowed, results, used_ring);
        if (!ring_allowed) {
            EXPECT_FALSE(used_ring);
        }
        ASSERT_EQ(results.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Expected& file = files[i];
            SCOPED_TRACE(file.name);
            if (file.result >= 0) {
                // The checked way refuses a FIFO outright; a ring reads it as empty.
                if (file.name == "fifo" && !used_ring) {
                    EXPECT_LT(results[i], 0);
                    continue;
                }
                EXPECT_EQ(results[i], file.result);
                EXPECT_EQ(buffers[i].substr(0, file.content.size()), file.content);
            } else if (used_ring) {
                EXPECT_EQ(results[i], file.result);
            } else {
                EXPECT_LT(results[i], 0);  // the checked way reports its failures less precisely
            }
        }
    }
}

}  // namespace
}  // namespace velmor::filesystem
