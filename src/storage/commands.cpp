/*
 * Command handlers that hand the page's requests to the storage code: one starts the breakdown as
 * a job and replies with the id that start_job returned, the other reads the stored summary within
 * the call itself.
 */
#include "storage/commands.hpp"

#include "jobs/runner.hpp"
#include "state/app_state.hpp"
#include "storage/breakdown.hpp"
#include "storage/summary.hpp"

namespace velmor::storage {

// The job's lambda holds its own copy of `context.state` and refers to nothing else in the
// command's context.
commands::CommandResult start_storage_breakdown_command(commands::CommandContext& context) {
    // Another storage job may already run: each simply writes its own row.
    auto job_id = jobs::start_job(
        state::job_book(context.state), context.app, std::string(kStorageJobKind),
        [state = context.state](jobs::JobProgress& progress) { return run_storage_breakdown_job(*state, progress); });
    if (!job_id) return commands::app_failure(std::move(job_id.error()));
    return nlohmann::ordered_json(std::move(*job_id));
}

commands::CommandResult get_storage_summary_command(commands::CommandContext& context) {
    auto summary = get_storage_summary(*context.state);
    if (!summary) return commands::app_failure(std::move(summary.error()));
    return std::move(*summary);
}

}  // namespace velmor::storage
