// A user application installed by hand in a home folder: its desktop entry
// in ~/.local/share/applications, its AppImage in ~/Applications, and what it
// leaves in the XDG folders (their default places under the home folder).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <string>

#include "support/temp_home.hpp"

namespace velmor::testing {

struct UserAppFixture {
    std::string home;
    std::string id = "org.example.Tool";
    std::string name = "Tool";

    [[nodiscard]] std::string at(const std::string& relative) const { return home + "/" + relative; }
    [[nodiscard]] std::string entry() const { return at(".local/share/applications/" + id + ".desktop"); }
    [[nodiscard]] std::string appimage() const { return at("Applications/" + name + ".AppImage"); }

    // The entry that starts `program` (the AppImage when empty).
    void write_entry(const std::string& program = "", const std::string& extra_lines = "") const {
        write_file(entry(), "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" +
                                (program.empty() ? appimage() : program) + " %U\nIcon=" + id + "\n" + extra_lines);
    }

    void write_appimage() const {
        write_file(appimage(), std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11) + "runtime and image");
        ::chmod(appimage().c_str(), 0755);
    }

    // One leftover of every kind, and an autostart entry of another program.
    void write_leftovers() const {
        write_file(at(".config/" + id + "/settings.ini"), "[main]\nvalue=1\n");
        write_file(at(".config/" + name + "/recent.txt"), "a");
        write_file(at(".local/share/" + id + "/library.db"), "documents");
        write_file(at(".cache/" + id + "/blob.bin"), std::string(5000, 'c'));
        ::symlink("/nonexistent/velmor-cache", at(".cache/" + name).c_str());  // a dangling link counts
        write_file(at(".local/state/" + name + "/history"), "h");
        write_file(at(".config/autostart/" + id + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=tool-helper\n");
        write_file(at(".config/autostart/tray.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Tray\nExec=" + appimage() + " --tray\n");
        write_file(at(".config/autostart/other.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/true\n");
        write_file(at(".local/share/icons/hicolor/48x48/apps/" + id + ".png"), "png");
        write_file(at(".local/share/icons/hicolor/scalable/apps/" + id + ".svg"), "<svg/>");
        write_file(at(".local/share/icons/hicolor/48x48/apps/other.png"), "png");
    }

    void install() const {
        write_appimage();
        write_entry();
        write_leftovers();
    }
};

// A copy of /bin/sleep carrying the AppImage magic, started for a while.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(8);
        file.write("AI\x02", 3);
        file.close();
        ::chmod(path.c_str(), 0755);
        std::string program = path;
        std::string seconds = "60";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Started, and past its exec: its exe link names the program.
    [[nodiscard]] bool started(const std::string& path) const {
        std::error_code failed;
        const auto program = std::filesystem::canonical(path, failed);
        for (int attempt = 0; pid_ > 0 && !failed && attempt < 500; ++attempt) {
            const auto exe = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid_) / "exe", failed);
            if (!failed && exe == program) return true;
            failed.clear();
            ::usleep(10'000);
        }
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace velmor::testing
