// Runs a command-line tool as a child process: an argv (never a shell), a clean
// environment, a time-out and a cap on what it may print.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace velmor::support {

struct ProcessRequest {
    //! Absolute path of the program; it is never looked up in PATH.
    std::string program;
    //! argv[1...]; argv[0] is `program`.
    std::vector<std::string> arguments;
    //! After this the child and everything it started are killed.
    std::chrono::milliseconds timeout{10'000};
    //! Bytes kept of each of standard output and standard error. A child that
    //! prints more is killed: its output is incomplete and must not be trusted.
    std::size_t output_limit_bytes = 4 * 1024 * 1024;
};

struct ProcessOutput {
    //! The exit status; nullopt when the child ended by a signal, or was killed
    //! for the time-out or the output cap.
    std::optional<int> exit_code;
    bool timed_out = false;
    bool output_truncated = false;
    std::string standard_output;
    std::string standard_error;

    [[nodiscard]] bool succeeded() const { return exit_code == 0 && !timed_out && !output_truncated; }
};

// The environment every child gets, whatever ours holds: a fixed PATH and the
// C locale, so tools print the same words and numbers for every user.
[[nodiscard]] const std::vector<std::string>& clean_child_environment();

// Starts the program with standard input from /dev/null, in a process group of
// its own, and collects its output until it exits. Fails only when it cannot be
// started (a missing program gives FileNotFound for its path); how it ended is
// in the output.
[[nodiscard]] error::Result<ProcessOutput> run_program(const ProcessRequest& request);

}  // namespace velmor::support
