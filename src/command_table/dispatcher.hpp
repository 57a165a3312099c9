// The one entry from the page into the back end: finds a command by its exact
// name, reads its arguments, runs it on the right thread, replies exactly once.
#pragma once

#include <memory>

#include "commands/dispatcher.hpp"

namespace velmor::state { struct AppState; }

namespace velmor::command_table {

// Returns false, without replying, when the name is not a command; the caller
// then answers "Command {name} not found".
bool invoke_handler(const std::shared_ptr<state::AppState>& state, commands::CommandCall call);

}  // namespace velmor::command_table
