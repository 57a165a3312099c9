// Runs part of a test in a forked child process: as an unprivileged user, or
// in a mount namespace of its own, without touching the test process.
#pragma once

#include <functional>
#include <string>

namespace velmor::test_support {

struct ChildOutcome {
    bool exited_normally = false;  // the body returned and the child exited 0
    std::string output;            // what the body returned, or why it did not
};

// Forks, runs `body` in the child and hands its returned text back. Make no
// gtest assertions inside `body`: return what the parent should check.
ChildOutcome run_in_forked_child(const std::function<std::string()>& body);

// In a child: drops every group and becomes uid/gid 65534 (nobody). Returns
// an empty text, or what failed.
std::string become_unprivileged_user();

}  // namespace velmor::test_support
