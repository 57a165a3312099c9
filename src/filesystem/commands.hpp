// Command bodies of file scanning.
#pragma once

#include "commands/command.hpp"

namespace velmor::filesystem {

commands::CommandResult evaluate_safety_command(commands::CommandContext& context);

}  // namespace velmor::filesystem
