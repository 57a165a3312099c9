// Command bodies of the vault's lifecycle: status and lock on the command
// thread; create, unlock and change of the master password in a blocking task.
#pragma once

#include <functional>

#include "commands/command.hpp"
#include "error/error.hpp"

namespace velmor::vault {

commands::CommandResult vault_status_command(commands::CommandContext& context);
commands::CommandResult vault_lock_command(commands::CommandContext& context);
// "masterPassword"; replies the status after the creation.
commands::CommandResult vault_create_command(commands::CommandContext& context);
// "masterPassword"; replies the status after the unlock.
commands::CommandResult vault_unlock_command(commands::CommandContext& context);
// "currentPassword", "newPassword"; replies null.
commands::CommandResult vault_change_master_password_command(commands::CommandContext& context);

// Runs `work` as one task of the blocking pool and waits for its outcome; a
// task that throws, or cannot be started, gives Internal. `work` is released
// (and the secrets it holds wiped) on whichever thread lets go of it last.
[[nodiscard]] error::Result<void> run_blocking_task(std::function<error::Result<void>()> work);

}  // namespace velmor::vault
