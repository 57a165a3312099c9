// The reply of get_app_info: version, folders and the database's schema version.
#pragma once

#include "commands/command.hpp"

namespace velmor::commands {

CommandResult get_app_info_command(CommandContext& context);

}  // namespace velmor::commands
