// The storage commands: the breakdown job and the summary read.
#pragma once

#include "commands/command.hpp"

namespace velmor::storage {

// Starts the job "storage" and replies its id; no argument from the page.
[[nodiscard]] commands::CommandResult start_storage_breakdown_command(commands::CommandContext& context);
[[nodiscard]] commands::CommandResult get_storage_summary_command(commands::CommandContext& context);

}  // namespace velmor::storage
