/*
 * Starts the large-file and old-file scans as jobs. Both commands go through start_finder, which
 * reads the options, checks the roots and gives jobs::start_job a callback that runs the finder. A
 * refusal in the first two steps is the command's own failure and no job is started, whereas an
 * error inside the finder is the callback's result.
 */
#include "finders/commands.hpp"

#include "filesystem/walk.hpp"
#include "finders/file_finders.hpp"
#include "jobs/runner.hpp"
#include "platform/user_dirs.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"

namespace velmor::finders {
namespace {

// The folders both pages start with (the settings' default large-file roots,
// the Old Files page's own), wherever user-dirs.dirs puts them.
std::vector<std::string> default_folders() {
    const platform::UserDirs dirs = platform::UserDirs::read(support::home_dir_or_root());
    std::vector<std::string> folders;
    for (const platform::UserFolder folder : settings::kDefaultScanFolders) {
        // A folder for which dirs has no path is left out, so the list can be shorter than
        // kDefaultScanFolders.
        if (auto path = dirs.path(folder)) folders.push_back(std::move(*path));
    }
    return folders;
}

// Both finders: options read, roots checked, then the job started with `run`.
template <class Options, class Run>
commands::CommandResult start_finder(commands::CommandContext& context, std::string kind,
                                     support::ReadResult<Options> (*read)(const nlohmann::json&), Run run) {
    auto options = context.args.required("options", read);
    if (!options) return commands::argument_failure(std::move(options.error()));
    auto roots = filesystem::validate_scan_roots(options->roots, default_folders());
    if (!roots) return commands::app_failure(std::move(roots.error()));
    // The callback captures state by value and takes over roots and options by move, so it refers
    // neither to context nor to locals of this function. The finder is given the checked roots,
    // not the texts in options.roots.
    auto job = jobs::start_job(state::job_book(context.state), context.app, std::move(kind),
                               [state = context.state, roots = std::move(*roots), options = std::move(*options),
                                run](jobs::JobProgress& progress) { return run(*state, roots, options, progress); });
    if (!job) return commands::app_failure(std::move(job.error()));
    return std::move(*job);
}

}  // namespace

commands::CommandResult start_large_files_scan_command(commands::CommandContext& context) {
    return start_finder(context, "large_files", &read_large_file_options, &run_large_files_job);
}

commands::CommandResult start_old_files_scan_command(commands::CommandContext& context) {
    return start_finder(context, "old_files", &read_old_file_options, &run_old_files_job);
}

}  // namespace velmor::finders
