// Command bodies that start the rule-based cleanup scans as jobs.
#pragma once

#include "commands/command.hpp"

namespace velmor::cleanup {

commands::CommandResult start_smart_scan_command(commands::CommandContext& context);
commands::CommandResult start_developer_scan_command(commands::CommandContext& context);

}  // namespace velmor::cleanup
