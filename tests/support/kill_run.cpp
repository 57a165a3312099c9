/*
 * Runs a child that a test cuts off with SIGKILL, then inspects what is left on disk. A test
 * builds the environment for its home folder, passes the pid from spawn_quiet to kill_when with a
 * condition to wait for, and kill_when reaps the child on each of its paths. Afterwards invoke_in
 * runs a fresh program over the same home, while database_integrity and count_entries look at the
 * files directly.
 */
#include "support/kill_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "support/process.hpp"

namespace velmor::testing {

std::vector<std::string> kill_test_environment(const std::string& home) {
    return {"HOME=" + home, "PATH=/usr/bin:/bin", "VELMOR_LOG=error"};
}

nlohmann::json invoke_in(const std::string& home, const std::string& command, const nlohmann::json& arguments) {
    // run_process starts from the test's own environment, so inherited XDG folders have to be
    // unset or the program would use those instead of `home`.
    const auto result = run_process({program_path("velmor-invoke"), command, arguments.dump()},
                                    {kill_test_environment(home), {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // With exceptions turned off, output that is not JSON gives a discarded value, which the
    // caller can test for.
    return nlohmann::json::parse(result.out, nullptr, false);
}

std::string database_integrity(const std::string& path) {
    auto connection = database::open_database(path);
    // Failures come back as text, so a comparison with "ok" fails and shows the reason.
    if (!connection) return "cannot open: " + connection.error().message;
    const auto check = database::query_one(*connection, "PRAGMA integrity_check",
                                           [](database::Statement& row) { return row.column_text(0); });
    return check ? *check : "cannot check: " + check.error().message;
}

pid_t spawn_quiet(const std::vector<std::string>& argv, const KillRunOptions& options) {
    // posix_spawn takes mutable char pointers, hence the copies. They must outlive the call and
    // not be resized once their pointers are taken.
    std::vector<std::string> argv_text = argv;
    std::vector<char*> args;
    for (std::string& text : argv_text) args.push_back(text.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text = options.env;
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The program is args[0] as given, with no PATH search, so `argv` needs at least one entry
    // holding a path. The call returns an error number, and pid is then reset because its value is
    // unspecified.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// `pid` must be a started child: kill and waitpid read -1 as a whole set of processes, so check
// the result of spawn_quiet first.
bool kill_when(pid_t pid, const std::function<bool()>& ready, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            // Signalling a child that has exited but is not yet reaped still succeeds. Only the
            // wait status tells the two apart: a child that exited with 0 just before the kill
            // gives false.
            const bool sent = ::kill(pid, SIGKILL) == 0;
            ::waitpid(pid, &status, 0);
            return sent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
        // This wait also reaps the child, so the pid must not be used after the return.
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

std::size_t count_entries(const std::string& folder) {
    std::error_code ignored;
    std::size_t count = 0;
    // An error turns the iterator into the end iterator: an unreadable folder gives 0, and a
    // failure midway gives the count so far. Subfolders count as one entry each.
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
        ++count;
    }
    return count;
}

void print_kill_report(const KillReport& report) {
    std::printf("[kill test] %s: runs %zu (killed %zu), files lost %zu, records disagreeing with the disk %zu\n",
                report.operation.c_str(), report.runs, report.killed, report.files_lost, report.records_disagreeing);
    std::fflush(stdout);
}

ShortHome::ShortHome() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal pointer. On
    // failure the path stays empty.
    char pattern[] = "/tmp/vk.XXXXXX";
    path_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
}

ShortHome::~ShortHome() {
    std::error_code ignored;
    // Stored quarantine files have mode 000; the owner may still remove them.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmor::testing
