// Stopping a program of the network view: which processes take SIGTERM, the
// refusals, and the command end to end on a real listening helper.
#include "security/network_stop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_proc_tree.hpp"
#include "platform/proc_info.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

// Pins every pid it is asked for with a descriptor of /dev/null and records
// what it signals.
class RecordingSignals final : public ProcessSignals {
public:
    support::UniqueFd pin(std::int32_t pid) override {
        pinned.push_back(pid);
        if (gone == pid) return {};
        last_pid_ = pid;
        return support::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    bool terminate(const support::UniqueFd&) override {
        signalled.push_back(last_pid_);
        return last_pid_ != refuses;
    }
    std::vector<std::int32_t> pinned;
    std::vector<std::int32_t> signalled;
    std::int32_t gone = -100;
    std::int32_t refuses = -100;

private:
    std::int32_t last_pid_ = 0;
};

NetworkProgram program_of(std::vector<NetworkProgramProcess> processes) {
    NetworkProgram program;
    program.id = "/opt/tool/bin/tool";
    program.path = program.id;
    program.processes = std::move(processes);
    return program;
}

class StopFixture : public ::testing::Test {
protected:
    StopFixture() : tree_(home_.path() + "/proc") {
        add(400, "/opt/tool/bin/tool");
        add(401, "/opt/tool/bin/tool");
        add(402, "/usr/bin/other");              // pid reused by another program
        add(403, "/opt/tool/bin/tool", 0);       // now root's
        add(1, "/opt/tool/bin/tool");
        add(77, "/opt/tool/bin/tool");
        proc_ = platform::new_proc_info(tree_.root());
    }
    void add(std::int32_t pid, const std::string& exe, std::uint32_t user_id = 1000) {
        testing::FakeProcess process;
        process.pid = pid;
        process.comm = "tool";
        process.exe = exe;
        process.user_id = user_id;
        tree_.add(process);
    }
    testing::TempHome home_;
    testing::FakeProcTree tree_;
    std::unique_ptr<platform::ProcInfo> proc_;
    const StopLimits limits_{.own_pid = 77, .user_id = 1000};
};

TEST_F(StopFixture, SignalsOnlyProcessesThatStillRunTheRecordedProgramAsTheUser) {
    const std::string path = "/opt/tool/bin/tool";
    RecordingSignals signals;
    const NetworkProgram program = program_of({{400, "tool", path},
                                               {401, "tool", std::nullopt},  // no path: skipped
                                               {402, "tool", path},
                                               {403, "tool", path},
                                               {0, "tool", path},
                                               {1, "tool", path},
                                               {-1, "tool", path},
                                               {77, "tool", path},    // this process
                                               {999, "tool", path}});  // gone from /proc
    EXPECT_EQ(terminate_program_processes(program, *proc_, signals, limits_), 1U);
    EXPECT_EQ(signals.signalled, (std::vector<std::int32_t>{400}));
    // Pids 0, 1, -1 and our own are never even pinned.
    EXPECT_EQ(signals.pinned, (std::vector<std::int32_t>{400, 402, 403, 999}));
}

TEST_F(StopFixture, AProcessThatEndsOrRefusesIsNotCounted) {
    const std::string path = "/opt/tool/bin/tool";
    RecordingSignals signals;
    signals.gone = 400;
    signals.refuses = 401;
    const NetworkProgram program = program_of({{400, "tool", path}, {401, "tool", path}});
    EXPECT_EQ(terminate_program_processes(program, *proc_, signals, limits_), 0U);
    EXPECT_EQ(signals.signalled, (std::vector<std::int32_t>{401}));
}

TEST_F(StopFixture, PicksTheProgramByExactIdAndKeepsItsRefusals) {
    NetworkSnapshot snapshot;
    snapshot.apps.push_back(program_of({{400, "tool", "/opt/tool/bin/tool"}}));
    NetworkProgram system = program_of({{401, "tool", "/opt/tool/bin/tool"}});
    system.id = "/usr/sbin/daemon";
    system.can_quit = false;
    system.why_not_quit = "It runs as the system or as another user, so only an administrator can stop it.";
    snapshot.apps.push_back(system);
    NetworkProgram silent = system;
    silent.id = "/usr/sbin/quiet";
    silent.why_not_quit.reset();
    snapshot.apps.push_back(silent);

    const struct {
        std::string id;
        std::string message;
    } refusals[] = {
        {"/opt/tool/bin/tool ", "that program is no longer using the network"},
        {"/OPT/tool/bin/tool", "that program is no longer using the network"},
        {"", "that program is no longer using the network"},
        {"/usr/sbin/daemon", *system.why_not_quit},
        {"/usr/sbin/quiet", "that program cannot be stopped from here"},
    };
    for (const auto& refusal : refusals) {
        RecordingSignals signals;
        const auto result = quit_network_program(snapshot, refusal.id, *proc_, signals, limits_);
        ASSERT_FALSE(result) << refusal.id;
        EXPECT_EQ(result.error().kind, error::ErrorKind::InvalidArgument);
        EXPECT_EQ(result.error().message, refusal.message) << refusal.id;
        EXPECT_TRUE(signals.pinned.empty());
    }
    RecordingSignals signals;
    EXPECT_EQ(quit_network_program(snapshot, "/opt/tool/bin/tool", *proc_, signals, limits_), 1U);
}

TEST(SystemProcessSignals, TerminatesAPinnedChildOnce) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ProcessSignals& signals = system_process_signals();
    const support::UniqueFd pinned = signals.pin(child);
    ASSERT_TRUE(pinned);
    EXPECT_TRUE(signals.terminate(pinned));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The pid is reaped: the pinned descriptor reaches nobody now.
    EXPECT_FALSE(signals.terminate(pinned));
}

// The command through velmor-invoke: the helper listening on every address is
// listed by the real snapshot and takes one SIGTERM.
TEST(QuitNetworkAppCommand, StopsAListeningHelper) {
    testing::TempHome home;
    // A copy of its own: the stop reaches every process of one program, and
    // another test may run the same helper at the same time.
    const std::string helper_path = home.path() + "/velmor-listen-helper-to-stop";
    std::filesystem::copy_file(testing::program_path("velmor-listen-helper"), helper_path);
    std::filesystem::permissions(helper_path, std::filesystem::perms::owner_all);
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execl(helper_path.c_str(), helper_path.c_str(), "0", nullptr);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    char byte = 0;
    ASSERT_EQ(::read(output[0], &byte, 1), 1);  // it prints its port once it listens

    const std::string id = std::filesystem::canonical(helper_path).string();
    const auto invoke = [&](const std::string& program_id) {
        return testing::run_process(
            {testing::program_path("velmor-invoke"), "security_quit_network_app",
             nlohmann::json{{"id", program_id}}.dump()},
            {.env_set = {"HOME=" + home.path()}});
    };
    const auto gone = invoke(id + "-not-there");
    EXPECT_NE(gone.out.find("that program is no longer using the network"), std::string::npos) << gone.out << gone.err;

    const auto stopped = invoke(id);
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    EXPECT_EQ(stopped.out.substr(0, stopped.out.find('\n')), "1") << stopped.out;
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    ::close(input[1]);
    ::close(output[0]);
}

}  // namespace
}  // namespace velmor::security
