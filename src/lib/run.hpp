// The process entry: start-up in its fixed order, then the desktop shell.
#pragma once

#include <functional>
#include <memory>

namespace velmor::state { struct AppState; }

namespace velmor::lib {

// Runs the desktop shell's event loop on the main thread and gives the exit status.
using ShellRunner = std::function<int(std::shared_ptr<state::AppState> state, int argc, char** argv)>;

// Prepares the process (not dumpable, freed memory kept for reuse, SIGPIPE ignored, closed standard descriptors reopened on
// /dev/null, thread name "main"), brings up logging and the application state,
// then hands over to `shell`. Without a shell it ends once the state is built.
int main_entry(int argc, char** argv, const ShellRunner& shell = {});

}  // namespace velmor::lib
