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

// Brings up logging in <XDG state folder>/ai.velmor.one/logs, then tells once
// which XDG base directory variables were ignored (the variable and the
// reason, never the value): every reader of them falls back the same way.
void start_logging();

}  // namespace velmor::lib
