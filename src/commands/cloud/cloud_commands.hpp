// The cloud account's commands: sign-up and sign-in, account management and
// the cloud status, all asynchronous since each may wait on the account
// service; and the vault sync's conflict copies, which stay on this computer.
#pragma once

#include "commands/command.hpp"

namespace velmor::commands {

// Sign-up and sign-in. Only cloud_login changes anything on this computer.
CommandResult cloud_signup_command(CommandContext& context);
CommandResult cloud_verify_email_command(CommandContext& context);
CommandResult cloud_resend_verification_command(CommandContext& context);
CommandResult cloud_login_command(CommandContext& context);
CommandResult cloud_forgot_password_command(CommandContext& context);
CommandResult cloud_reset_password_command(CommandContext& context);
// Always NotYetAvailable; sends nothing.
CommandResult cloud_sign_in_apple_command(CommandContext& context);

// The signed-in account.
CommandResult cloud_logout_command(CommandContext& context);
CommandResult cloud_sessions_command(CommandContext& context);
CommandResult cloud_revoke_session_command(CommandContext& context);
CommandResult cloud_delete_account_command(CommandContext& context);

// Never fails for the service's sake: the account part comes from memory.
CommandResult cloud_status_command(CommandContext& context);

// One whole vault sync; replies its report and emits "velmor://vault-synced"
// with it. Runs alike with the vault locked or unlocked, one run at a time.
CommandResult cloud_sync_vault_command(CommandContext& context);

// The conflict copies the vault sync kept. Synchronous; each needs the vault unlocked.
CommandResult vault_list_conflicts_command(CommandContext& context);
CommandResult vault_restore_conflict_command(CommandContext& context);
CommandResult vault_discard_conflict_command(CommandContext& context);

}  // namespace velmor::commands
