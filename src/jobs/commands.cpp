/*
 * Thin command handlers over the jobs and job results held in the application state. Cancel, pause
 * and resume share with_job, which reads the id, finds the job and replies null, and they differ
 * only in the call they hand it.
 */
#include "jobs/commands.hpp"

#include "state/app_state.hpp"

namespace velmor::jobs {
namespace {

template <class Action>
commands::CommandResult with_job(commands::CommandContext& context, Action&& action) {
    auto id = context.args.required("jobId", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto control = context.state->jobs.find_job(*id);
    if (!control) return commands::app_failure(std::move(control.error()));
    // Two dereferences: one opens the result, the other the handle inside it, which `control`
    // holds until the action returns.
    action(**control);
    return nullptr;
}

}  // namespace

commands::CommandResult list_active_jobs_command(commands::CommandContext& context) {
    return nlohmann::ordered_json(context.state->jobs.list_active_jobs());
}

commands::CommandResult cancel_job_command(commands::CommandContext& context) {
    return with_job(context, [](JobControl& control) { control.cancel(); });
}

commands::CommandResult pause_job_command(commands::CommandContext& context) {
    return with_job(context, [](JobControl& control) { control.pause(); });
}

commands::CommandResult resume_job_command(commands::CommandContext& context) {
    return with_job(context, [](JobControl& control) { control.resume(); });
}

commands::CommandResult get_job_result_command(commands::CommandContext& context) {
    // Asks the result store directly, without find_job, so an id that `jobs` does not know is not
    // refused here.
    auto id = context.args.required("jobId", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    // Results keep their alphabetical key order; converting preserves it.
    return nlohmann::ordered_json(context.state->job_results.get_job_result(*id));
}

}  // namespace velmor::jobs
