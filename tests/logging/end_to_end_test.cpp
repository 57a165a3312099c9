/*
 * Runs the logger from the first call to the file on disk. Each parameterised case forks a child
 * with its own HOME and filter setting; the child sets up logging, writes its lines, flushes and
 * exits with a status code. The parent then reads the single log file and checks the number,
 * order, format and redaction of the lines. The fork also keeps the setup out of the test process,
 * which the last test relies on because it logs without any setup.
 */
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "logging/log_file.hpp"
#include "support/paths.hpp"
#include "support.hpp"

namespace velmor::logging {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr const char* kTarget = "velmor_one_lib::test";
constexpr int kBulkLines = 2000;

struct ChildOutcome {
    // Stays at -1 when the pipe or fork fails or a signal ends the child, so it cannot be taken
    // for a ChildStatus.
    int exit_code = -1;
    std::string standard_error;
};

// Runs `body` in a forked child with HOME and VELMOR_LOG set as given and its
// standard error going into a pipe; the child's exit code is what body returns.
template <class Body>
ChildOutcome run_in_child(const std::string& home, const std::optional<std::string>& velmor_log, Body body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
        // Without a value the variable is removed, so a setting from the surrounding environment
        // cannot change the case. The child then leaves through _exit, which runs no exit handlers
        // or static destructors.
        if (velmor_log) ::setenv("VELMOR_LOG", velmor_log->c_str(), 1); else ::unsetenv("VELMOR_LOG");
        ::_exit(body());
    }
    ::close(pipe_fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    // read returns 0 once all write ends are closed, which is why the parent closed its own copy
    // first. The pipe is emptied before waitpid because a child blocked on a full pipe would never
    // exit. An interrupted read is tried again; another error ends the loop.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) outcome.standard_error.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // After a failed fork pid is -1, which waitpid would take as any child, so that is ruled out
    // first.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

enum ChildStatus { kChildOk = 0, kCaptureMismatch = 1, kLinesDropped = 2 };

// The child: logs before and after init at several levels, with a capture on,
// then flushes and exits at once. The capture must see exactly the lines that
// pass the filter, `expected_lines`.
int log_some_events(int expected_lines) {
    // The capture does not exist yet, so this line is not counted, and the parent checks that it
    // is absent from the file.
    info(kTarget, "before init");
    init_logging(support::app_log_dir());
    int captured = 0;
    // Created after init, when the filter is in force, so a rejected debug line is not counted.
    const ScopedCapture capture([&captured](std::string_view) { ++captured; });
    info(kTarget, "velmor one starting", {{"version", "1.2.0"}, {"password", "hunter2"}});
    debug(kTarget, "debug detail");
    for (int i = 0; i < kBulkLines; ++i) info(kTarget, "bulk", {{"i", i}});
    error(kTarget, "failed to initialize velmor one", {{"error", "Database"}});
    // The lines have to be in the file before this function returns, as the _exit that follows
    // does no cleanup.
    flush(10'000);
    if (captured != expected_lines) return kCaptureMismatch;
    return dropped_lines() == 0 ? kChildOk : kLinesDropped;
}

std::vector<nlohmann::ordered_json> read_lines(const std::filesystem::path& file) {
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream content(read_file(file));
    // A line that is cut short or mixed with another is not valid JSON, so parse throws and the
    // test fails.
    for (std::string line; std::getline(content, line);) lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

struct EndToEndCase {
    const char* name;
    std::optional<std::string> velmor_log;
    bool debug_written;
};

// gtest finds this function through the argument's namespace and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const EndToEndCase& c, std::ostream* out) { *out << c.name; }

class InitLogging : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(InitLogging, WritesRedactedJsonLinesToTheDailyFileAndNothingToStderr) {
    const EndToEndCase& c = GetParam();
    const TempDir home;
    ASSERT_FALSE(home.path().empty());
    // The child picks its file name between this reading and the one after it, so either date is
    // accepted if midnight passes.
    const std::string day_before = log_file_name(Clock::now());
    // 2000 bulk lines plus the starting and the error line make 2002, or 2003 with the debug line.
    const int expected_lines = kBulkLines + 2 + (c.debug_written ? 1 : 0);
    const ChildOutcome outcome =
        run_in_child(home.path(), c.velmor_log, [expected_lines] { return log_some_events(expected_lines); });
    const std::string day_after = log_file_name(Clock::now());

    EXPECT_EQ(outcome.exit_code, kChildOk);
    EXPECT_EQ(outcome.standard_error, "");

    // With XDG_STATE_HOME removed, the log folder lies under .local/state in HOME.
    const std::filesystem::path folder = std::filesystem::path(home.path()) / ".local/state/ai.velmor.one/logs";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0] == day_before || files[0] == day_after) << files[0];

    const std::vector<nlohmann::ordered_json> lines = read_lines(folder / files[0]);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(expected_lines));  // every line, despite the exit
    const nlohmann::ordered_json& first = lines.front();
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
    EXPECT_TRUE(std::regex_match(first["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    EXPECT_EQ(first["level"], "INFO");
    // Redaction replaces the value only; the password key keeps its place among the fields.
    EXPECT_EQ(keys_of(first["fields"]), (std::vector<std::string>{"message", "version", "password"}));
    EXPECT_EQ(first["fields"]["message"], "velmor one starting");
    EXPECT_EQ(first["fields"]["password"], "[REDACTED]");
    EXPECT_EQ(first["target"], kTarget);

    // The second line shows the filter at work: the debug line comes right after the starting
    // line, and without it the first bulk line moves up.
    EXPECT_EQ(lines[1]["fields"]["message"], c.debug_written ? "debug detail" : "bulk");
    EXPECT_EQ(lines.back()["level"], "ERROR");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_NE(lines[i]["fields"]["message"], "before init") << "line " << i;
    }
}

// An invalid filter gives the same result as none: info lines are written and debug lines are not.
INSTANTIATE_TEST_SUITE_P(Filters, InitLogging,
                         ::testing::Values(EndToEndCase{"unset", std::nullopt, false},
                                           EndToEndCase{"debug", "debug", true},
                                           EndToEndCase{"invalid", "velmor_one_lib=loud", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScopedCapture, SeesEveryLevelBeforeInitAndStopsWhenGone) {
    std::vector<nlohmann::json> captured;
    {
        // Without init no level is filtered out, so even a trace line arrives, already redacted.
        // The inner block ends the capture before the warning, which is why one line is expected.
        const ScopedCapture capture(
            [&captured](std::string_view line) { captured.push_back(nlohmann::json::parse(line)); });
        trace("velmor_one_lib::x", "fine detail", {{"token", "abc"}});
    }
    warn("velmor_one_lib::x", "after");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0]["level"], "TRACE");
    EXPECT_EQ(captured[0]["fields"]["token"], "[REDACTED]");
    EXPECT_EQ(dropped_lines(), 0u);  // never initialised here: nothing was queued
}

}  // namespace
}  // namespace velmor::logging
