#include <chrono>

#include <gtest/gtest.h>

#include "support/process_runner.hpp"

namespace velmor::support {
namespace {

using namespace std::chrono_literals;

ProcessOutcome run_ok(ProcessRequest request) {
    auto outcome = new_process_runner()->run(request);
    EXPECT_TRUE(outcome) << (outcome ? "" : error::format_app_error(outcome.error()));
    return outcome ? *outcome : ProcessOutcome{};
}

TEST(ProcessRunner, PassesTheArgvAsIsWithOnlyTheGivenEnvironment) {
    const ProcessOutcome echoed = run_ok({{"/bin/echo", "$HOME; rm -rf /", "*", "a  b"}, {}});
    EXPECT_EQ(echoed.out, "$HOME; rm -rf / * a  b\n") << "no shell sees the arguments";
    EXPECT_EQ(echoed.exit_code, 0);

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
    const ProcessOutcome input = run_ok({{"/bin/cat"}, {}});
    EXPECT_EQ(input.out, "") << "standard input is empty";
    EXPECT_EQ(input.exit_code, 0);
}

TEST(ProcessRunner, KillsAChildThatOutlivesItsTimeOutAndCapsItsOutput) {
    const ProcessOutcome slow = run_ok({{"/bin/sleep", "30"}, {}, 200ms});
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.term_signal, SIGKILL);

    ProcessRequest chatty{{"/usr/bin/yes"}, {}, 300ms, 1000};
    const ProcessOutcome capped = run_ok(chatty);
    EXPECT_EQ(capped.out.size(), 1000u);
    EXPECT_TRUE(capped.truncated);
    EXPECT_EQ(capped.out.substr(0, 4), "y\ny\n");
}

TEST(ProcessRunner, DoesNotWaitForAGrandchildThatKeepsTheOutputOpen) {
    // The child exits at once; what it started keeps the pipe open past the time-out.
    const ProcessOutcome outcome = run_ok({{"/bin/sh", "-c", "sleep 5 & echo started"}, {}, 3s});
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "started\n");
}

TEST(ProcessRunner, AProgramThatCannotStartIsAnInternalError) {
    const auto outcome = new_process_runner()->run({{"/nonexistent/program"}, {}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, error::ErrorKind::Internal);
}

}  // namespace
}  // namespace velmor::support
