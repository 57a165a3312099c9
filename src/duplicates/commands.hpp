// Command bodies of the duplicate finder.
#pragma once

#include "commands/command.hpp"

namespace velmor::duplicates {

// Reads "options", checks the roots and starts the "duplicates" job; replies its id.
commands::CommandResult start_duplicates_scan_command(commands::CommandContext& context);

}  // namespace velmor::duplicates
