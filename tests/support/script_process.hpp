// A program started as a child of the test with its standard input and output
// on pipes, fed and read line by line: `velmor-invoke --script` for one
// installation, whose replies a test reads one by one and which it may kill at
// any moment.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace velmor::testing {

// The environment a child gets: ours, less `options.env_unset`, plus `options.env_set`.
[[nodiscard]] std::vector<std::string> child_environment(const ProcessOptions& options);
// posix_spawn of argv[0] (an absolute path) with that environment and
// `actions`; 0 when it could not start.
[[nodiscard]] pid_t spawn_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                                const posix_spawn_file_actions_t& actions);

class ScriptProcess {
public:
    // Spawns at once; `options.uid` is not supported. started() tells whether it ran.
    ScriptProcess(const std::vector<std::string>& argv, const ProcessOptions& options);
    // Kills the child if it still runs.
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    // Writes one line {"command", "arguments"}.
    void send(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object());
    // Writes `line` as it stands, then a newline.
    void send_line(const std::string& line);
    // The next line of standard output without its newline; nullopt at its end
    // or when none came within `timeout`.
    [[nodiscard]] std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Closes standard input, waits for the exit; the exit status, -1 when killed.
    int finish();
    // SIGKILL, then waits for it.
    void kill_now();
    // Everything written to standard error so far.
    [[nodiscard]] std::string error_output() const;

private:
    pid_t pid_ = 0;
    int input_fd_ = -1;
    int output_fd_ = -1;
    std::string error_path_;
    std::string pending_;  // read past the last line handed out
    int exit_status_ = -1;
};

// One installation's script run to its end: each command sent, input closed,
// every reply line parsed. `error_output` gets standard error.
struct ScriptRun {
    int exit_status = -1;
    std::vector<nlohmann::json> replies;  // unparsable lines as JSON strings
    std::string raw_output;
    std::string error_output;
};
[[nodiscard]] ScriptRun run_script(const std::vector<std::string>& argv, const ProcessOptions& options,
                                   const std::vector<std::pair<std::string, nlohmann::json>>& commands);

}  // namespace velmor::testing
