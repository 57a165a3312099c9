// The Linux desktop shell: a GtkApplication with one WebKitGTK window on the
// app's own scheme, the command bridge, events to the page, the tray, window
// behaviour, notifications and the single-instance guard.
#pragma once

#include <memory>

namespace velmor::state { struct AppState; }

namespace velmor::shell {

// The shell half of start-up: builds the application context on an 8 MiB
// thread, then runs the GTK main loop on the calling thread until Quit.
// Does not return: the process ends with the loop's exit status (0 on Quit),
// or 101 for a fatal start-up failure.
[[noreturn]] int run_desktop_shell(std::shared_ptr<state::AppState> state, int argc, char** argv);

}  // namespace velmor::shell
