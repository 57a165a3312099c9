/*
 * Passes the page's cancel, pause and resume requests to a job found by its `jobId`, lists the
 * active jobs, and hands out the stored result text of a job that has ended.
 */
#include "command_table/job_commands.hpp"

#include <memory>
#include <string>

#include "jobs/table.hpp"
#include "state/app_state.hpp"

namespace velmor::command_table {
namespace {

// Shared path of the three control commands: a missing or unreadable `jobId` is an argument
// failure, an id that find_job refuses an application failure, and in both cases `action` does not
// run. The null reply carries no job state.
template <class Action>
commands::CommandResult with_job(commands::CommandContext& context, Action&& action) {
    auto id = context.args.required("jobId", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto control = context.state->jobs.find_job(*id);
    if (!control) return commands::app_failure(std::move(control.error()));
    action(**control);
    return nullptr;
}

}  // namespace

commands::CommandResult list_active_jobs_command(commands::CommandContext& context) {
    return nlohmann::ordered_json(context.state->jobs.list_active_jobs());
}

commands::CommandResult cancel_job_command(commands::CommandContext& context) {
    return with_job(context, [](jobs::JobControl& control) { control.cancel(); });
}

commands::CommandResult pause_job_command(commands::CommandContext& context) {
    return with_job(context, [](jobs::JobControl& control) { control.pause(); });
}

commands::CommandResult resume_job_command(commands::CommandContext& context) {
    return with_job(context, [](jobs::JobControl& control) { control.resume(); });
}

commands::SerializedCommandResult get_job_result_command(commands::CommandContext& context) {
    auto id = context.args.required("jobId", support::read_string);
    if (!id) return tl::unexpected(commands::CommandFailure(std::move(id.error())));
    // The text written when the job ended, alphabetical keys and all, shared
    // rather than copied: the envelope is its one copy on the way out.
    static const auto no_result = std::make_shared<const std::string>("null");
    // A job without a stored result is not a failure: the null pointer is swapped for the shared
    // text "null", so the page gets a successful reply holding JSON null.
    auto result = context.state->job_results.share_job_result(*id);
    return result ? std::move(result) : no_result;
}

}  // namespace velmor::command_table
