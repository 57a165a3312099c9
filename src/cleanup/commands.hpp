// Command bodies of cleanup: preview, execution, history and exclusions.
#pragma once

#include "commands/command.hpp"

namespace velmor::cleanup {

commands::CommandResult preview_cleanup_command(commands::CommandContext& context);
// Replies with the started job, not with the outcome of the moves; an unconfirmed request or the
// source "uninstall" is refused before a job exists.
commands::CommandResult execute_cleanup_command(commands::CommandContext& context);
commands::CommandResult list_cleanup_history_command(commands::CommandContext& context);
commands::CommandResult undo_cleanup_command(commands::CommandContext& context);
commands::CommandResult restore_cleanup_item_command(commands::CommandContext& context);
commands::CommandResult reveal_in_finder_command(commands::CommandContext& context);
// Takes no arguments.
commands::CommandResult list_exclusions_command(commands::CommandContext& context);
// Adding a stored kind and value again replaces its note, and leaving the note out clears it.
commands::CommandResult add_exclusion_command(commands::CommandContext& context);
commands::CommandResult remove_exclusion_command(commands::CommandContext& context);

}  // namespace velmor::cleanup
