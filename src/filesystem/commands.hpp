// The command of the path-safety policy: the verdict on one path.
#pragma once

#include "commands/command.hpp"

namespace velmor::filesystem {

commands::CommandResult evaluate_safety_command(commands::CommandContext& context);

}  // namespace velmor::filesystem
