/*
 * Starts the two rule-based scans through jobs::start_job and answers each command with the string
 * that call returns, as JSON. The Smart Clean command needs no input, while the developer command
 * first reads its list of roots and has it validated. A bad argument or root therefore fails the
 * command itself, before any job is started.
 */
#include "cleanup/scan_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cleanup/smart_clean.hpp"
#include "filesystem/walk.hpp"
#include "jobs/runner.hpp"
#include "state/app_state.hpp"

namespace velmor::cleanup {
namespace {

commands::CommandResult reply_job_id(error::Result<std::string> started) {
    if (!started) return commands::app_failure(std::move(started.error()));
    return nlohmann::ordered_json(std::move(*started));
}

}  // namespace

commands::CommandResult start_smart_scan_command(commands::CommandContext& context) {
    // The job's closure gets its own shared_ptr, so the state lives at least as long as the
    // closure and nothing in it refers back to the command context.
    std::shared_ptr<state::AppState> state = context.state;
    return reply_job_id(jobs::start_job(state::job_book(context.state), context.app, "smart_clean",
                                        [state](jobs::JobProgress& progress) {
                                            return run_smart_clean_job(*state, progress);
                                        }));
}

commands::CommandResult start_developer_scan_command(commands::CommandContext& context) {
    auto requested = context.args.required("projectRoots", support::read_string_list);
    if (!requested) return commands::argument_failure(std::move(requested.error()));
    // An empty list is a scan of the developer rules alone; no default roots
    // are taken from the settings or anywhere else.
    std::vector<std::string> project_roots;
    if (!requested->empty()) {
        auto validated = filesystem::validate_scan_roots(*requested);
        if (!validated) return commands::app_failure(std::move(validated.error()));
        project_roots = std::move(*validated);
    }
    std::shared_ptr<state::AppState> state = context.state;
    // The validated roots are moved into the closure because the local vector is gone once this
    // function returns.
    return reply_job_id(jobs::start_job(state::job_book(context.state), context.app, "developer",
                                        [state, roots = std::move(project_roots)](jobs::JobProgress& progress) {
                                            return run_developer_scan_job(*state, roots, progress);
                                        }));
}

}  // namespace velmor::cleanup
