// Runs a program as a child process and collects what it printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor::testing {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::string> env_set = {};    // "NAME=value"
    std::vector<std::string> env_unset = {};  // names
    std::optional<unsigned> uid = {};         // run as this uid and gid (needs root)
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The build's program path, e.g. program_path("velmor-one").
std::string program_path(const std::string& name);

}  // namespace velmor::testing
