// The cloud account's commands: sign-up and sign-in. All asynchronous: each
// may wait on the account service.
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

}  // namespace velmor::commands
