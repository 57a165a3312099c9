// Command bodies of the settings.
#pragma once

#include "commands/command.hpp"

namespace velmor::settings {

// Declares the handlers that return the settings, replace them and mark onboarding complete,
// working on the context's application state.
commands::CommandResult get_settings_command(commands::CommandContext& context);
commands::CommandResult update_settings_command(commands::CommandContext& context);
commands::CommandResult complete_onboarding_command(commands::CommandContext& context);

}  // namespace velmor::settings
