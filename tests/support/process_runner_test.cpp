/*
 * Checks the process runner against real system programs, covering arguments, environment,
 * streams, time limits, output caps and detached starts. Runs expected to give an outcome go
 * through run_ok, while the tests of programs that cannot start call the runner directly to
 * examine the error. The detached test has no outcome to read, so its program leaves its findings
 * in files that the test polls for.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/process_runner.hpp"

namespace velmor::support {
namespace {

using namespace std::chrono_literals;

// A failed run is recorded and replaced by a default outcome, so the caller's checks go on without
// reading an empty result. A nonzero exit code is still an outcome, not a failure here.
ProcessOutcome run_ok(ProcessRequest request) {
    auto outcome = new_process_runner()->run(request);
    EXPECT_TRUE(outcome) << (outcome ? "" : error::format_app_error(outcome.error()));
    return outcome ? *outcome : ProcessOutcome{};
}

TEST(ProcessRunner, PassesTheArgvAsIsWithOnlyTheGivenEnvironment) {
    // A shell would expand $HOME and the star, end the command at the semicolon and shrink the
    // double space to one.
    const ProcessOutcome echoed = run_ok({{"/bin/echo", "$HOME; rm -rf /", "*", "a  b"}, {}});
    EXPECT_EQ(echoed.out, "$HOME; rm -rf / * a  b\n") << "no shell sees the arguments";
    EXPECT_EQ(echoed.exit_code, 0);

    // The exact match proves that nothing is inherited from the test's environment.
    const ProcessOutcome environment = run_ok({{"/usr/bin/env"}, {"ONLY=this", "LANG=C"}});
    EXPECT_EQ(environment.out, "ONLY=this\nLANG=C\n");
}

TEST(ProcessRunner, ReportsExitStatusAndBothStreams) {
    const ProcessOutcome outcome = run_ok({{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}});
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_FALSE(outcome.term_signal);
    EXPECT_EQ(outcome.out, "out\n");
    EXPECT_EQ(outcome.err, "err\n");
    EXPECT_FALSE(outcome.timed_out);
    // cat ends only at end of input, so a quick exit with no output shows that there was nothing
    // to read.
    const ProcessOutcome input = run_ok({{"/bin/cat"}, {}});
    EXPECT_EQ(input.out, "") << "standard input is empty";
    EXPECT_EQ(input.exit_code, 0);
}

TEST(ProcessRunner, KillsAChildThatOutlivesItsTimeOutAndCapsItsOutput) {
    const ProcessOutcome slow = run_ok({{"/bin/sleep", "30"}, {}, 200ms});
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.term_signal, SIGKILL);

    // yes prints without end, so the 1000-byte cap is sure to be reached: 500 lines of "y" and a
    // newline.
    ProcessRequest chatty{{"/usr/bin/yes"}, {}, 300ms, 1000};
    const ProcessOutcome capped = run_ok(chatty);
    EXPECT_EQ(capped.out.size(), 1000u);
    EXPECT_TRUE(capped.truncated);
    EXPECT_EQ(capped.out.substr(0, 4), "y\ny\n");
}

TEST(ProcessRunner, DoesNotWaitForAGrandchildThatKeepsTheOutputOpen) {
    // The child exits at once; what it started keeps the pipe open past the time-out.
    const ProcessOutcome outcome = run_ok({{"/bin/sh", "-c", "sleep 5 & echo started"}, {}, 3s});
    // The sleep holds the pipe for 5 seconds and the limit is 3, so a runner that waited for end
    // of file would report a time-out.
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "started\n");
}

TEST(ProcessRunner, AProgramThatCannotStartIsAnInternalError) {
    const auto outcome = new_process_runner()->run({{"/nonexistent/program"}, {}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, error::ErrorKind::Internal);
}

// The program reports its own /proc view: the session it is in, its parent
// and where its three streams lead.
TEST(ProcessRunner, StartsADetachedProgramInItsOwnSessionWithQuietStreams) {
    char folder_template[] = "/tmp/velmor-detached-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string report = std::string(folder_template) + "/report";
    auto runner = new_process_runner();
    ProcessRequest request;
    // The argument after the script becomes $0, here the report path. Inside the substitution $$
    // is still the main shell's pid, so its own streams are the ones read. The .fds file is
    // written first and the report is moved into place last, so once the report can be read both
    // are complete.
    request.argv = {"/bin/sh", "-c",
                    "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$streams\" > \"$0.fds\"; "
                    "cat /proc/$$/stat > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                    report};
    ASSERT_TRUE(runner->start_detached(request));
    std::string stat_line;
    // Waits for at most about 10 seconds, 200 rounds of 50 ms.
    for (int i = 0; i < 200 && stat_line.empty(); ++i) {
        std::ifstream file(report);
        std::getline(file, stat_line);
        if (stat_line.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(stat_line.empty());
    // "pid (comm) state ppid pgrp session ..."
    std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    // The command name may hold spaces, so reading starts after the last parenthesis. From "41
    // (sh) S 1 41 41" it takes state S, parent 1, group 41 and session 41; the group is read only
    // to reach the session.
    fields >> state >> parent >> group >> session;
    EXPECT_NE(session, ::getsid(0));
    EXPECT_NE(parent, ::getpid());  // adopted, not our child
    std::ifstream fds(report + ".fds");
    const std::string streams((std::istreambuf_iterator<char>(fds)), std::istreambuf_iterator<char>());
    // readlink prints one line per stream, in the order input, output, error.
    EXPECT_EQ(streams, "/dev/null\n/dev/null\n/dev/null\n");
    std::filesystem::remove_all(folder_template);

    request.argv = {"/nonexistent/program"};
    // Even a detached start must report a program that cannot be executed, although nobody waits
    // for its exit.
    const auto refused = runner->start_detached(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, error::ErrorKind::Internal);
}

}  // namespace
}  // namespace velmor::support
