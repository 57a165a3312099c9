// src/support/process_runner.hpp: runs a command-line tool as a child process,
// with an argv (never a shell), a clean environment, a time-out and a cap on
// what it prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::support {

struct ProcessRequest {
    std::vector<std::string> argv;         // argv[0] is the program's absolute path; never empty
    std::vector<std::string> environment;  // "NAME=value"; nothing else reaches the child
    std::chrono::milliseconds timeout{10'000};
    std::size_t output_cap = 1 << 20;  // bytes kept of standard output, and of standard error
};

struct ProcessOutcome {
    std::optional<int> exit_code;    // set when the program exited
    std::optional<int> term_signal;  // set when a signal ended it
    bool timed_out = false;          // it was still running at the time-out and was killed
    bool truncated = false;          // it printed more than the cap; the rest was read and dropped
    std::string out;
    std::string err;
};

// Standard input is /dev/null and no descriptor of ours is inherited. The
// time-out ends the child itself (SIGKILL); what the child started on its own
// is left alone, and a grandchild that keeps the output open does not hold
// up the wait once the child has exited.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Fails (Internal) only when the program cannot be started or waited for.
    [[nodiscard]] virtual error::Result<ProcessOutcome> run(const ProcessRequest& request) = 0;
    // Starts the program and leaves it running on its own: a session of its
    // own, every stream on /dev/null, not our child (nothing is left to reap),
    // no time-out. Fails (Internal) only when the program cannot be started.
    // `timeout` and `output_cap` of the request do not apply. A runner that
    // starts nothing on its own (a test fake) fails every call.
    [[nodiscard]] virtual error::Result<void> start_detached(const ProcessRequest& request);
};

// The runner on posix_spawn.
[[nodiscard]] std::shared_ptr<ProcessRunner> new_process_runner();

// The variables of this process named in `names` that are set, as "NAME=value".
[[nodiscard]] std::vector<std::string> pass_environment(std::span<const std::string_view> names);

// What a program started for the user (an application, the browser) needs to
// reach the desktop session: the display, the session bus, HOME, PATH, LANG
// and every XDG_ and LC_ variable of this process.
[[nodiscard]] std::vector<std::string> desktop_session_environment();

}  // namespace velmor::support
