// Linked only while the repository has no command dispatcher: no name is a
// command yet, so every call is answered "Command <name> not found".
#include "commands/dispatcher.hpp"

namespace velmor::commands {

bool invoke_handler(const std::shared_ptr<state::AppState>&, CommandCall) { return false; }

}  // namespace velmor::commands
