// Stopping a program of the network view: which processes take SIGTERM, the
// refusals, and the command end to end on a real listening helper.
#include "security/network_stop.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// A copy of the listening helper started in the background, optionally as
// another user; its input closes, and so it ends, when the object goes.
class ListeningHelper {
public:
    ListeningHelper(const std::string& path, std::optional<uid_t> user = std::nullopt) {
        std::filesystem::copy_file(testing::program_path("velmor-listen-helper"), path);
        ::chmod(path.c_str(), 0755);
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::close(input[1]);  // else the helper would hold its own input open
            ::close(output[0]);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
            ::execl(path.c_str(), path.c_str(), "0", nullptr);
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        char byte = 0;
        listening_ = ::read(output[0], &byte, 1) == 1;  // it prints its port once it listens
        ::close(output[0]);
    }
    ~ListeningHelper() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
    }
    ListeningHelper(const ListeningHelper&) = delete;
    ListeningHelper& operator=(const ListeningHelper&) = delete;

    [[nodiscard]] bool listening() const { return listening_; }
    [[nodiscard]] bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Closes its input and waits: the wait status.
    int end() {
        ::close(std::exchange(input_, -1));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool listening_ = false;
    bool reaped_ = false;
};

// The command through velmor-invoke: the helper listening on every address is
// listed by the real snapshot and takes one SIGTERM.
TEST(QuitNetworkAppCommand, StopsAListeningHelper) {
    testing::TempHome home;
    // A copy of its own: the stop reaches every process of one program, and
    // another test may run the same helper at the same time.
    const std::string helper_path = home.path() + "/velmor-listen-helper-to-stop";
    ListeningHelper helper(helper_path);
    ASSERT_TRUE(helper.listening());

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
    const int status = helper.end();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// A helper of another user is listed with the reason it cannot be stopped
// and takes no signal. It runs in the background under uid 65534 while the
// command runs.
TEST(QuitNetworkAppCommand, RefusesAHelperOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the helper as another user (uid 65534)";
    testing::TempHome home;
    // A folder the other user can reach: the test homes may lie below a private one.
    std::string folder = "/tmp/velmor-stop-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string helper_path = folder + "/velmor-listen-helper-of-another-user";
    ListeningHelper helper(helper_path, 65534);
    ASSERT_TRUE(helper.listening()) << "the helper did not start as uid 65534";

    const auto refused = testing::run_process(
        {testing::program_path("velmor-invoke"), "security_quit_network_app",
         nlohmann::json{{"id", helper_path}}.dump()},
        {.env_set = {"HOME=" + home.path()}});
    EXPECT_NE(refused.out.find("It runs as the system or as another user, so only an administrator can stop it."),
              std::string::npos)
        << refused.out << refused.err;
    // Still running: the refusal sent nothing.
    EXPECT_TRUE(helper.running());
    const int status = helper.end();
    EXPECT_TRUE(WIFEXITED(status)) << "the helper was signalled";
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmor::security
