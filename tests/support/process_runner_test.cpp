#include "support/process_runner.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace velmor::support {
namespace {

using namespace std::chrono_literals;

ProcessOutput run_ok(ProcessRequest request) {
    auto output = run_program(request);
    EXPECT_TRUE(output) << (output ? "" : error::format_app_error(output.error()));
    return output ? *output : ProcessOutput{};
}

// Gone, or a zombie waiting for a parent that is not us: either way dead.
bool process_is_dead(pid_t pid) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(RunProgram, CapturesBothStreamsAndTheExitCode) {
    const auto output = run_ok({"/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}});
    EXPECT_EQ(output.exit_code, 3);
    EXPECT_EQ(output.standard_output, "out");
    EXPECT_EQ(output.standard_error, "err");
    EXPECT_FALSE(output.timed_out);
    EXPECT_FALSE(output.succeeded());
    EXPECT_TRUE(run_ok({"/bin/true", {}}).succeeded());
}

TEST(RunProgram, PassesArgumentsVerbatimWithoutAShell) {
    const auto output = run_ok({"/usr/bin/printf", {"%s|", "a b", "$(id)", ";x", "*"}});
    EXPECT_EQ(output.standard_output, "a b|$(id)|;x|*|");
}

TEST(RunProgram, GivesTheChildOnlyTheCleanEnvironment) {
    ::setenv("VELMOR_TEST_SECRET", "do-not-pass", 1);
    const auto output = run_ok({"/usr/bin/env", {}});
    ::unsetenv("VELMOR_TEST_SECRET");
    std::vector<std::string> lines;
    std::istringstream in(output.standard_output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> expected = clean_child_environment();
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(RunProgram, KillsAHungProgramAndWhatItStartedAtTheTimeOut) {
    ProcessRequest request{"/bin/sh", {"-c", "sleep 60 & echo $!; sleep 60"}};
    request.timeout = 300ms;
    const auto output = run_ok(request);
    EXPECT_TRUE(output.timed_out);
    EXPECT_FALSE(output.exit_code.has_value());
    ASSERT_FALSE(output.standard_output.empty());
    const pid_t background = std::stoi(output.standard_output);
    EXPECT_TRUE(process_is_dead(background)) << "the tool's own child outlived the time-out";
}

TEST(RunProgram, StopsAProgramThatPrintsMoreThanTheCap) {
    ProcessRequest request{"/usr/bin/yes", {}};
    request.output_limit_bytes = 1000;
    const auto output = run_ok(request);
    EXPECT_TRUE(output.output_truncated);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.standard_output.size(), 1000u);
    EXPECT_FALSE(output.succeeded());
}

TEST(RunProgram, RefusesAMissingProgramWithItsPath) {
    const auto output = run_program({"/nonexistent/velmor-tool", {}});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ(output.error().path, "/nonexistent/velmor-tool");
}

}  // namespace
}  // namespace velmor::support
