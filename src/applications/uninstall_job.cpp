// The uninstall command and job: the request is checked against a preview
// built in the command, then the job moves the selection to the Trash
// through the cleanup execution as one undoable operation.
#include <algorithm>
#include <set>

#include "applications/uninstall.hpp"
#include "cleanup/execute.hpp"
#include "cleanup/operation.hpp"
#include "filesystem/safety.hpp"
#include "jobs/runner.hpp"
#include "platform/proc_info.hpp"
#include "state/app_state.hpp"

namespace velmor::applications {
namespace {

// Names the job in the job book, while kCleanupSource marks the cleanup request. The texts are
// equal, but they go to different places and can change separately.
constexpr std::string_view kJobKind = "uninstall";
constexpr std::string_view kCleanupSource = "uninstall";

// Built per call: the folders follow the environment and the policy's home as they are now.
UninstallContext context_for(const state::AppState& state, const platform::ProcInfo& proc) {
    // The context keeps references to the policy and to proc, so both must outlive it. The
    // commands below use it only until they return.
    return UninstallContext{*state.safety, application_roots_from_environment(),
                            support::xdg_base_dirs(state.safety->home()), state.process_runner, proc};
}

}  // namespace

// The checks run in the caller, so a refusal is returned at once and no job is started. The job
// takes the preview, the request and the shared state with it and keeps nothing of the context,
// whose references may be gone by the time it runs.
error::Result<std::string> start_uninstall_job(const std::shared_ptr<state::AppState>& state,
                                               const std::shared_ptr<platform::AppHandle>& app,
                                               const UninstallContext& context, std::string_view app_path,
                                               std::vector<std::string> paths, bool confirmed) {
    if (!confirmed) return error::fail(error::invalid_argument_error("uninstalling requires confirmation"));
    auto preview = build_uninstall_preview(context, app_path);
    if (!preview) return error::fail(std::move(preview.error()));
    // A blocked application still yields a successful preview, so the refusal has to be made here.
    if (preview->blocked_reason) {
        return error::fail(error::make_error(error::ErrorKind::ProtectedPath, *preview->blocked_reason));
    }
    // The set holds views into the preview's strings; it is used before the preview is moved into
    // the job below.
    std::set<std::string_view> listed;
    for (const UninstallItem& item : preview->items) listed.insert(item.path);
    // Texts are compared exactly: a path that names the same file in another spelling is refused.
    const bool inside_preview =
        std::all_of(paths.begin(), paths.end(), [&](const std::string& path) { return listed.contains(path); });
    if (!inside_preview) {
        return error::fail(
            error::invalid_argument_error("the selection contains items outside this application's uninstall preview"));
    }
    cleanup::ExecuteRequest request{std::string(kCleanupSource), std::move(paths), true, true};
    // The lambda is mutable because it moves the request out when it runs, so it can do its work
    // only once. Holding the state by shared pointer keeps the database, policy and trash
    // reachable until the job ends.
    return jobs::start_job(
        state::job_book(state), app, std::string(kJobKind),
        [state, request = std::move(request), preview = std::move(*preview)](jobs::JobProgress& progress) mutable
        -> error::Result<jobs::JobOutcome> {
            // Refers to the preview inside the lambda, which lives through the cleanup call. The
            // application's own files and its leftovers are thus checked under different purposes
            // within one operation.
            const cleanup::PurposeForPath purpose = [&preview](std::string_view path) {
                return choose_safety_purpose(preview, path);
            };
            auto operation =
                cleanup::execute_cleanup_request(*state->db, *state->safety, *state->trash, std::move(request), purpose,
                                                 progress);
            if (!operation) return error::fail(std::move(operation.error()));
            return jobs::JobOutcome(cleanup::serialize_cleanup_operation(*operation));
        });
}

// A missing or unreadable argument is reported as an argument failure, an error from building the
// preview as an application failure.
commands::CommandResult uninstall_preview_command(commands::CommandContext& context) {
    auto path = context.args.required("path", support::read_string);
    if (!path) return commands::argument_failure(std::move(path.error()));
    const auto proc = platform::new_proc_info();
    auto preview = build_uninstall_preview(context_for(*context.state, *proc), *path);
    if (!preview) return commands::app_failure(std::move(preview.error()));
    return nlohmann::ordered_json(*preview);
}

// Arguments are read one after another, and the first bad one ends the command. The reply is the
// job's id, sent without waiting for the files to be moved.
commands::CommandResult uninstall_application_command(commands::CommandContext& context) {
    auto app_path = context.args.required("appPath", support::read_string);
    if (!app_path) return commands::argument_failure(std::move(app_path.error()));
    auto paths = context.args.required("paths", support::read_string_list);
    if (!paths) return commands::argument_failure(std::move(paths.error()));
    auto confirmed = context.args.required("confirmed", support::read_bool);
    if (!confirmed) return commands::argument_failure(std::move(confirmed.error()));
    // Kept in a local variable because the context refers to it during the call.
    const auto proc = platform::new_proc_info();
    auto job = start_uninstall_job(context.state, context.app, context_for(*context.state, *proc), *app_path,
                                   std::move(*paths), *confirmed);
    if (!job) return commands::app_failure(std::move(job.error()));
    return nlohmann::ordered_json(*job);
}

}  // namespace velmor::applications
