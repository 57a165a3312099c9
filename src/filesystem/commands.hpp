// Command bodies of file scanning.
#pragma once

#include "commands/command.hpp"

namespace velmor::filesystem {

commands::CommandResult evaluate_safety_command(commands::CommandContext& context);
// Read "options", check the roots and start the "large_files" / "old_files" job; reply its id.
commands::CommandResult start_large_files_scan_command(commands::CommandContext& context);
commands::CommandResult start_old_files_scan_command(commands::CommandContext& context);

}  // namespace velmor::filesystem
