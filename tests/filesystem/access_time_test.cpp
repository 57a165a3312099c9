// Reading never changes "last opened": every scan that reads contents the
// user did not ask to open leaves the access times of a fixture home as they
// were, while a plain read of the same kind of file moves them.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filesystem/file_starts.hpp"
#include "filesystem/read_only_file.hpp"
#include "support/image_fixtures.hpp"
#include "support/scan_job.hpp"
#include "support/test_state.hpp"

namespace velmor::filesystem {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Before the files' modification time, so that even relatime would move it on a read.
constexpr std::time_t kAccessedAt = 1'577'836'800;  // 2020-01-01
constexpr std::time_t kModifiedAt = 1'609'459'200;  // 2021-01-01

void set_times(const std::string& path) {
    const std::array<timespec, 2> times{timespec{kAccessedAt, 0}, timespec{kModifiedAt, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::time_t accessed_at(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_atim.tv_sec : 0;
}

testing::RgbPicture gradient(int shift) {
    return testing::render(64, 48, [shift](double u, double v) {
        const auto level = static_cast<std::uint8_t>(std::min(255.0, u * 200 + v * 40 + shift));
        return testing::Rgb{level, level, level};
    });
}

class AccessTimes : public ::testing::Test {
protected:
    velmor::testing::TestApp app;
    std::vector<std::string> files;

    std::string home(const std::string& relative) const { return app.home.path() + "/" + relative; }
    void add(const std::string& relative, const std::string& content) {
        velmor::testing::write_file(home(relative), content);
        files.push_back(home(relative));
    }

    void SetUp() override {
        const std::string block(200 * 1024, 'd');
        add("Documents/copy-1.bin", block);  // duplicates: partial hash, full hash, byte comparison
        add("Documents/copy-2.bin", block);
        add("Documents/same-size.bin", std::string(block.size(), 'e'));
        add("Downloads/eicar-sized.txt", std::string(70, 'x'));  // the EICAR check opens 68 to 128 bytes
        add("Downloads/tool", std::string("\x7f" "ELF") + std::string(4096, '\0'));  // the download heuristic
        ASSERT_EQ(::setxattr(home("Downloads/tool").c_str(), "user.xdg.origin.url", "https://example.org/t", 21, 0), 0);
        add("Applications/portable", std::string("\x7f" "ELF\x02\x01\x01\0" "AI\x02") + std::string(64, '\0'));
        add(".local/share/applications/editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + home("Applications/portable") + "\n");
        add(".config/autostart/editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + home("Applications/portable") + "\n");
        // As useradd copied it: the startup inventory compares it with the skeleton's, byte by byte.
        add(".bashrc", fs::exists("/etc/skel/.bashrc") ? velmor::testing::read_text("/etc/skel/.bashrc") : "# own\n");
        for (const int shift : {0, 3}) {
            const std::string picture = home("Pictures/picture-" + std::to_string(shift) + ".png");
            fs::create_directories(fs::path(picture).parent_path());
            testing::write_png(picture, gradient(shift));
            files.push_back(picture);
        }
        for (const std::string& file : files) set_times(file);
    }

    // A run of `command` that must complete.
    void run(const std::string& command, const json& arguments) {
        SCOPED_TRACE(command);
        const auto reply = app.invoke(command, arguments);
        ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
        const auto job = velmor::testing::collect_job_run(app, json::parse(reply->json).get<std::string>());
        EXPECT_EQ(job.finished["status"], "completed") << job.finished.dump();
    }
};

TEST_F(AccessTimes, NoScanMovesTheAccessTimeOfAFileItReads) {
    // The control: where the file system keeps no access times, nothing here could fail.
    {
        std::ifstream plain(files.front(), std::ios::binary);
        std::string head(16, '\0');
        plain.read(head.data(), static_cast<std::streamsize>(head.size()));
    }
    if (accessed_at(files.front()) == kAccessedAt) GTEST_SKIP() << "this file system does not record access times";
    set_times(files.front());

    const json roots = json::array({app.home.path()});
    run("start_security_scan", {{"scope", "custom"}, {"roots", roots}});
    run("start_security_scan", {{"scope", "quick"}, {"roots", nullptr}});
    run("start_duplicates_scan", {{"options", {{"roots", roots}, {"minSizeBytes", 1}, {"includeHidden", true},
                                               {"includeSimilarImages", true}, {"similarityThreshold", 10}}}});
    run("start_old_files_scan", {{"options", {{"roots", roots}, {"olderThanDays", 30}, {"includeHidden", true}}}});
    run("start_list_applications", json::object());
    run("start_storage_breakdown", json::object());

    for (const std::string& file : files) EXPECT_EQ(accessed_at(file), kAccessedAt) << file;
}

// O_NOATIME belongs to the file's owner: for anyone else the kernel refuses
// it with EPERM and the file is opened plainly instead of not at all.
TEST(OpenForReading, AFileOfAnotherOwnerIsOpenedWithoutO_NOATIME) {
    velmor::testing::TempHome temp;
    const std::string path = temp.path() + "/theirs";
    velmor::testing::write_file(path, "contents");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);  // open to every uid, as the file is
    // Running as root, the thread takes another file-system uid (which drops
    // CAP_FOWNER for that thread alone); else the file is given to root.
    const bool as_root = ::geteuid() == 0;
    if (!as_root && ::chown(path.c_str(), 0, 0) != 0) GTEST_SKIP() << "cannot give a file to another owner";
    int refused_errno = 0;
    bool opened = false;
    std::string read_back;
    std::array<std::byte, 16> start{};
    FileStart file_start{&path, start, 0};
    std::thread reader([&] {
        if (as_root) ::setfsuid(65534);
        const int direct = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
        refused_errno = direct < 0 ? errno : 0;
        if (direct >= 0) ::close(direct);
        auto file = ReadOnlyFile::open(path);
        opened = file.has_value();
        if (file) {
            read_back.resize(8);
            const auto count = file->read_at(0, std::as_writable_bytes(std::span(read_back)));
            if (count) read_back.resize(*count);
        }
        // The batched reader, through io_uring where the kernel offers it.
        read_file_starts(std::span(&file_start, 1));
        if (as_root) ::setfsuid(0);
    });
    reader.join();
    EXPECT_EQ(refused_errno, EPERM);
    EXPECT_TRUE(opened);
    EXPECT_EQ(read_back, "contents");
    ASSERT_EQ(file_start.result, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data()), 8), "contents");
}

}  // namespace
}  // namespace velmor::filesystem
