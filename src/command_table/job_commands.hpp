// Command bodies that control running jobs and serve their results.
#pragma once

#include "commands/command.hpp"

namespace velmor::command_table {

commands::CommandResult list_active_jobs_command(commands::CommandContext& context);
commands::CommandResult cancel_job_command(commands::CommandContext& context);
commands::CommandResult pause_job_command(commands::CommandContext& context);
commands::CommandResult resume_job_command(commands::CommandContext& context);
commands::SerializedCommandResult get_job_result_command(commands::CommandContext& context);

}  // namespace velmor::command_table
