// The process entry: start-up in its fixed order, then the desktop shell.
#pragma once

#include <functional>
#include <memory>

namespace velmor::state { struct AppState; }

namespace velmor::lib {

// The desktop shell's half of start-up: given the shared state, it runs the
// event loop on the calling (main) thread and gives the exit status. Passed in
// by the program, so the core stays free of GTK.
using ShellRunner = std::function<int(std::shared_ptr<state::AppState> state, int argc, char** argv)>;

// Prepares the process (SIGPIPE, standard descriptors), then runs.
int main_entry(int argc, char** argv, const ShellRunner& run_shell);

}  // namespace velmor::lib
