// Runs a program in the background and kills it with SIGKILL at a chosen
// moment: what the kill tests use to cut an operation short.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::testing {

// The environment a killed program and the program after it run with:
// `home` as HOME, the XDG folders following it, only errors logged.
[[nodiscard]] std::vector<std::string> kill_test_environment(const std::string& home);

// One command through velmor-invoke in `home` (which runs start-up first, as
// the application does); the printed reply, parsed. It must exit normally.
nlohmann::json invoke_in(const std::string& home, const std::string& command,
                         const nlohmann::json& arguments = nlohmann::json::object());

// "ok" for a sound database file, else what the check found.
[[nodiscard]] std::string database_integrity(const std::string& path);

struct KillRunOptions {
    std::vector<std::string> env;  // the whole environment, "NAME=value"
    std::string stdin_path = "/dev/null";
};

// Starts `argv` with its output discarded; -1 when it cannot start.
[[nodiscard]] pid_t spawn_quiet(const std::vector<std::string>& argv, const KillRunOptions& options);

// Polls `ready` until it holds, then kills the child with SIGKILL and reaps it.
// True when the kill ended the child; false when it ended on its own first
// (or the time ran out, when it is killed all the same).
[[nodiscard]] bool kill_when(pid_t pid, const std::function<bool()>& ready,
                             std::chrono::seconds timeout = std::chrono::seconds(60));

// The entries of a folder (0 when it cannot be read).
[[nodiscard]] std::size_t count_entries(const std::string& folder);

// What a kill test found over its runs; printed as one line per operation.
struct KillReport {
    std::string operation;
    std::size_t runs = 0;
    std::size_t killed = 0;
    std::size_t files_lost = 0;
    std::size_t records_disagreeing = 0;
};
void print_kill_report(const KillReport& report);

// A short home folder under /tmp (short paths keep a large selection within
// one command-line argument), removed with everything in it.
class ShortHome {
public:
    ShortHome();
    ~ShortHome();
    ShortHome(const ShortHome&) = delete;
    ShortHome& operator=(const ShortHome&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace velmor::testing
