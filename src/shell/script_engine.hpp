// How the web process's JavaScript engine is tuned: through variables of the
// environment that the web process inherits from the program.
#pragma once

#include <gio/gio.h>

namespace velmor::shell {

// The page's start-up code runs once or a few times; left to its defaults,
// JavaScriptCore compiles about sixty of those functions with its optimising
// tier during start-up, and the web process keeps the memory that took. Sets
// ten times the default count before that tier; code that stays busy (a long
// list sorted or filtered) still gets there within milliseconds. A value the
// user set stands. Call before any thread starts: it changes the environment.
void tune_script_engine();

// Leaves the variables tune_script_engine set out of the environment of a
// program started through `context` (a browser opening a link may run
// JavaScriptCore too), so that it starts with the user's own.
void keep_script_engine_tuning_out(GAppLaunchContext* context);

}  // namespace velmor::shell
