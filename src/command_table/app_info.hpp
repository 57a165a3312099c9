// The reply of get_app_info: version, folders, the database's schema version and
// the user's download, desktop, documents and videos folders.
#pragma once

#include "commands/command.hpp"

namespace velmor::command_table {

commands::CommandResult get_app_info_command(commands::CommandContext& context);

}  // namespace velmor::command_table
