// Command bodies of the large-file and old-file finders.
#pragma once

#include "commands/command.hpp"

namespace velmor::finders {

// Read "options", check the roots and start the "large_files" / "old_files" job; reply its id.
commands::CommandResult start_large_files_scan_command(commands::CommandContext& context);
commands::CommandResult start_old_files_scan_command(commands::CommandContext& context);

}  // namespace velmor::finders
