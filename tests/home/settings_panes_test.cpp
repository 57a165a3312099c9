/*
 * Opens desktop settings pages through a replaceable process runner, with temporary folders in
 * place of the system's program folder. Most tests use a runner that notes the request and starts
 * nothing, so program, argument and environment can be compared directly. One uses the real runner
 * with a shell script, to show that the reply does not wait for the program and that no dead child
 * is left behind.
 */
#include "home/settings_panes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process_runner.hpp"
#include "support/temp_tree.hpp"
#include "support/test_state.hpp"

namespace velmor::home {
namespace {

using error::ErrorKind;
using namespace std::chrono_literals;

// Records what would have been started; starts nothing.
class RecordingRunner final : public support::ProcessRunner {
public:
    bool fail_start = false;
    std::vector<support::ProcessRequest> started;

    // Pane code is expected to start programs detached; waiting for one through run() fails here,
    // so such a change would show.
    error::Result<support::ProcessOutcome> run(const support::ProcessRequest&) override {
        return error::fail(error::make_error(ErrorKind::Internal));
    }
    // A refused start is not recorded. Its error carries a system reason, which a test below
    // expects to be absent from the text shown to the user.
    error::Result<void> start_detached(const support::ProcessRequest& request) override {
        if (fail_start) return error::fail(error::make_error(ErrorKind::Internal, "spawn failed: exec (os error 13)"));
        started.push_back(request);
        return {};
    }
};

// A folder standing in for /usr/bin, holding executable stand-ins of the named programs.
class ProgramFolder {
public:
    explicit ProgramFolder(const std::vector<std::string>& programs, const std::string& script = "#!/bin/sh\n") {
        for (const std::string& program : programs) add(program, script);
    }
    void add(const std::string& program, const std::string& script, mode_t mode = 0755) const {
        const std::string path = folder_.path(program);
        // The unnamed stream is closed at the end of its statement, so the file is complete before
        // chmod, which is needed because a new file gets no execute bit.
        std::ofstream(path) << script;
        ::chmod(path.c_str(), mode);
    }
    [[nodiscard]] std::string path() const { return folder_.root(); }
    [[nodiscard]] std::vector<std::string> folders() const { return {folder_.root()}; }

private:
    test_support::TempTree folder_;
};

TEST(OpenSettingsPane, AcceptsOnlyTheThreePaneNamesExactly) {
    const ProgramFolder programs({"gnome-control-center"});
    struct Row {
        const char* pane;
        std::optional<ErrorKind> refusal;
    };
    // One name has a page here, two are known but have none, and the rest are no names. The near
    // misses differ by case, a trailing space or added text, so a looser match would be caught.
    const Row rows[] = {
        {"Notifications", std::nullopt},
        {"Privacy_AllFiles", ErrorKind::NotYetAvailable},
        {"Privacy_FilesAndFolders", ErrorKind::NotYetAvailable},
        {"privacy_allfiles", ErrorKind::InvalidArgument},
        {"", ErrorKind::InvalidArgument},
        {"Notifications ", ErrorKind::InvalidArgument},
        {"Notifications;true", ErrorKind::InvalidArgument},
        {"Privacy_AllFiles?x", ErrorKind::InvalidArgument},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pane);
        RecordingRunner runner;
        // Desktop and installed program stay the same in each row, which leaves the pane name as
        // the sole cause of a refusal.
        const auto opened = open_settings_pane(runner, row.pane, "GNOME", programs.folders());
        if (!row.refusal) {
            ASSERT_TRUE(opened) << error::format_app_error(opened.error());
            ASSERT_EQ(runner.started.size(), 1u);
            EXPECT_EQ(runner.started[0].argv,
                      (std::vector<std::string>{programs.path() + "/gnome-control-center", "notifications"}));
            continue;
        }
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, *row.refusal);
        EXPECT_EQ(error::format_app_error(opened.error()),
                  *row.refusal == ErrorKind::InvalidArgument ? "Invalid request: unknown settings pane"
                                                             : "This settings pane on this desktop is not yet available.");
        EXPECT_TRUE(runner.started.empty());
    }
}

TEST(OpenSettingsPane, PicksTheProgramOfTheDesktopThatIsInstalled) {
    const ProgramFolder gnome({"gnome-control-center"});
    const ProgramFolder plasma5({"systemsettings5"});
    // Holds both names, so its row shows which one is preferred: systemsettings wins over
    // systemsettings5.
    const ProgramFolder plasma6({"systemsettings", "systemsettings5"});
    const ProgramFolder empty({});
    ProgramFolder not_executable({});
    not_executable.add("gnome-control-center", "#!/bin/sh\n", 0644);
    struct Row {
        const char* name;
        const char* desktop;
        const ProgramFolder& folder;
        std::vector<std::string> argv;  // empty: NotYetAvailable
    };
    // The desktop value is a list parted by colons: ubuntu:GNOME matches through its second item,
    // while GNOME-Flashback is one item and not equal to GNOME. XFCE is refused although the GNOME
    // program is installed, so the desktop decides first.
    const Row rows[] = {
        {"GNOME", "GNOME", gnome, {gnome.path() + "/gnome-control-center", "notifications"}},
        {"ubuntu:GNOME", "ubuntu:GNOME", gnome, {gnome.path() + "/gnome-control-center", "notifications"}},
        {"KDE on Plasma 5", "KDE", plasma5, {plasma5.path() + "/systemsettings5", "kcm_notifications"}},
        {"KDE on Plasma 6", "KDE", plasma6, {plasma6.path() + "/systemsettings", "kcm_notifications"}},
        {"XFCE", "XFCE", gnome, {}},
        {"unset", "", gnome, {}},
        {"a part of a name", "GNOME-Flashback", gnome, {}},
        {"not installed", "GNOME", empty, {}},
        {"not executable", "GNOME", not_executable, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingRunner runner;
        const auto opened = open_settings_pane(runner, "Notifications", row.desktop, row.folder.folders());
        if (row.argv.empty()) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind, ErrorKind::NotYetAvailable);
            EXPECT_TRUE(runner.started.empty());
        } else {
            ASSERT_TRUE(opened);
            ASSERT_EQ(runner.started.size(), 1u);
            EXPECT_EQ(runner.started[0].argv, row.argv);
        }
    }
}

TEST(OpenSettingsPane, AProgramThatDoesNotStartIsInternalWithoutTheSystemReason) {
    const ProgramFolder programs({"gnome-control-center"});
    RecordingRunner runner;
    runner.fail_start = true;
    const auto opened = open_settings_pane(runner, "Notifications", "GNOME", programs.folders());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::Internal);
    EXPECT_EQ(error::format_app_error(opened.error()), "An unexpected error occurred.");
}

TEST(OpenSettingsPane, PassesTheSessionVariablesOnly) {
    const ProgramFolder programs({"gnome-control-center"});
    const velmor::testing::ScopedEnv display("DISPLAY", ":42");
    const velmor::testing::ScopedEnv secret("VELMOR_TEST_NOT_PASSED", "x");
    RecordingRunner runner;
    ASSERT_TRUE(open_settings_pane(runner, "Notifications", "GNOME", programs.folders()));
    // at(0) throws on an empty list, so a missing start fails the test instead of reading past the
    // end.
    const std::vector<std::string>& environment = runner.started.at(0).environment;
    EXPECT_NE(std::ranges::find(environment, "DISPLAY=:42"), environment.end());
    for (const std::string& variable : environment) EXPECT_FALSE(variable.starts_with("VELMOR_TEST_NOT_PASSED"));
}

// The children of this process that are zombies.
std::vector<pid_t> our_zombies() {
    // Reads the stat line of each process, laid out as pid (name) state parent. A process may
    // vanish between listing and opening; the read then fails and the entry is skipped.
    std::vector<pid_t> zombies;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat_file(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat_file, line) || line.rfind(')') == std::string::npos) continue;
        // The name can itself hold spaces and brackets, so the split is at the last closing one,
        // and adding 2 steps over it and the blank. From "12 (a) b) Z 7" this leaves "Z 7".
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        // This condition also keeps std::stoi from names that are no number: /proc/self is this
        // running process, which is not its own parent.
        if (state == 'Z' && parent == ::getpid()) zombies.push_back(std::stoi(entry.path().filename().string()));
    }
    return zombies;
}

// A real start: the stand-in writes its pid, then blocks opening a FIFO until
// the test writes to it. The command has replied long before.
TEST(OpenSettingsPane, RepliesWhileTheProgramRunsAndLeavesNoZombie) {
    ProgramFolder programs({});
    const std::string fifo = programs.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    programs.add("gnome-control-center", "#!/bin/sh\necho $$ > \"${0%/*}/pid.tmp\"; mv \"${0%/*}/pid.tmp\" "
                                         "\"${0%/*}/pid\"\nread line < \"${0%/*}/fifo\"\n");
    const auto runner = support::new_process_runner();
    ASSERT_TRUE(open_settings_pane(*runner, "Notifications", "GNOME", programs.folders()));

    pid_t program = 0;
    // Waits up to 200 times 25 ms, 5 seconds in all. While the file is missing the read leaves
    // program at 0.
    for (int i = 0; i < 200 && program == 0; ++i) {
        std::ifstream(programs.path() + "/pid") >> program;
        if (program == 0) std::this_thread::sleep_for(25ms);
    }
    ASSERT_GT(program, 0);
    EXPECT_EQ(::kill(program, 0), 0);  // still running after the reply

    {
        // Opening a FIFO for writing waits for its reader, so the two sides meet here. The end of
        // the block closes the stream and pushes the line out.
        std::ofstream(fifo) << "done\n";
    }
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        std::ifstream stat_file("/proc/" + std::to_string(program) + "/stat");
        std::string line;
        // Gone from /proc and state Z both count as ended, since whoever inherited the process may
        // not have collected it yet.
        ended = !std::getline(stat_file, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
        if (!ended) std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(ended);
    // Not ours to reap, and nothing of ours is left unreaped.
    EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), -1);
    // ECHILD says that the program is no child of this process; a child still running would have
    // given 0.
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(our_zombies().empty());
}

TEST(OpenPrivacySettings, RefusesAnUnknownPaneThroughTheCommand) {
    velmor::testing::TestApp app;
    // Shared, so the test can still read the recorder once the app state holds it. It goes in
    // before the command, so a wrongly accepted pane would start nothing.
    const auto runner = std::make_shared<RecordingRunner>();
    app.state->process_runner = runner;
    const auto reply = app.invoke("open_privacy_settings", nlohmann::json{{"pane", "Privacy_Camera"}});
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->ok);
    EXPECT_EQ(nlohmann::json::parse(reply->json)["kind"], "InvalidArgument");
    EXPECT_TRUE(runner->started.empty());
}

}  // namespace
}  // namespace velmor::home
