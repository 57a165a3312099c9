// The cloud account's commands: sign-up and sign-in, account management and
// the cloud status, all asynchronous since each may wait on the account
// service; and the vault sync's conflict copies, which stay on this computer.
#pragma once

#include "commands/command.hpp"

namespace velmor::command_table {

// Sign-up and sign-in. Only cloud_login changes anything on this computer.
commands::CommandResult cloud_signup_command(commands::CommandContext& context);
commands::CommandResult cloud_verify_email_command(commands::CommandContext& context);
commands::CommandResult cloud_resend_verification_command(commands::CommandContext& context);
commands::CommandResult cloud_login_command(commands::CommandContext& context);
commands::CommandResult cloud_forgot_password_command(commands::CommandContext& context);
commands::CommandResult cloud_reset_password_command(commands::CommandContext& context);
// Always NotYetAvailable; sends nothing.
commands::CommandResult cloud_sign_in_apple_command(commands::CommandContext& context);

// The signed-in account.
commands::CommandResult cloud_logout_command(commands::CommandContext& context);
commands::CommandResult cloud_sessions_command(commands::CommandContext& context);
commands::CommandResult cloud_revoke_session_command(commands::CommandContext& context);
commands::CommandResult cloud_delete_account_command(commands::CommandContext& context);

// Google sign-in: the whole flow, waiting for the browser on a thread of its
// own; and the Cancel of a sign-in that waits (synchronous, always null).
commands::CommandResult cloud_sign_in_google_command(commands::CommandContext& context);
commands::CommandResult cloud_cancel_google_sign_in_command(commands::CommandContext& context);

// Never fails for the service's sake: the account part comes from memory.
commands::CommandResult cloud_status_command(commands::CommandContext& context);

// One whole vault sync; replies its report and emits "velmor://vault-synced"
// with it. Runs alike with the vault locked or unlocked, one run at a time.
commands::CommandResult cloud_sync_vault_command(commands::CommandContext& context);

// The conflict copies the vault sync kept. Synchronous; each needs the vault unlocked.
commands::CommandResult vault_list_conflicts_command(commands::CommandContext& context);
commands::CommandResult vault_restore_conflict_command(commands::CommandContext& context);
commands::CommandResult vault_discard_conflict_command(commands::CommandContext& context);

}  // namespace velmor::command_table
