// src/organizer/commands.hpp: the organizer's commands.
#pragma once

#include "commands/command.hpp"

namespace velmor::organizer {

// [{folder, path}] for the four folders in order, resolved whether they exist or not.
commands::CommandResult get_organizer_folders_command(commands::CommandContext& context);
commands::CommandResult create_rule_organization_plan_command(commands::CommandContext& context);
commands::CommandResult validate_organization_plan_command(commands::CommandContext& context);
commands::CommandResult execute_organization_plan_command(commands::CommandContext& context);

}  // namespace velmor::organizer
