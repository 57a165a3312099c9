/*
 * Refuses a bad request before any job exists: options that cannot be read end as an argument
 * failure, while rejected roots or a job that cannot start end as an application failure.
 */
#include "duplicates/commands.hpp"

#include "duplicates/finder.hpp"
#include "filesystem/walk.hpp"
#include "jobs/runner.hpp"
#include "state/app_state.hpp"

namespace velmor::duplicates {

commands::CommandResult start_duplicates_scan_command(commands::CommandContext& context) {
    auto options = context.args.required("options", read_duplicate_options);
    if (!options) return commands::argument_failure(std::move(options.error()));
    auto roots = filesystem::validate_scan_roots(options->roots);
    if (!roots) return commands::app_failure(std::move(roots.error()));
    options->roots = std::move(*roots);  // from here on only the checked roots travel
    // The job can outlive this call and its context, so the closure owns the options and holds its
    // own copy of the state handle; capturing either by reference would dangle.
    auto job = jobs::start_job(state::job_book(context.state), context.app, "duplicates",
                               [state = context.state, options = std::move(*options)](jobs::JobProgress& progress) {
                                   return run_duplicates_job(*state, options, progress);
                               });
    if (!job) return commands::app_failure(std::move(job.error()));
    return std::move(*job);
}

}  // namespace velmor::duplicates
