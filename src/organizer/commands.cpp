/*
 * Answers the organizer's commands by turning arguments into library calls and results into JSON.
 * The plan commands share one path: read each argument, stop at the first bad one with
 * argument_failure, call the organizer with the safety policy and plan cache held in the
 * application state, and answer app_failure when that call fails. Validating and executing name a
 * plan by its planId, so the plan has to be in that shared cache first.
 */
#include "organizer/commands.hpp"

#include "filesystem/safety.hpp"
#include "organizer/execute.hpp"
#include "organizer/folders.hpp"
#include "organizer/plan.hpp"
#include "organizer/rules.hpp"
#include "platform/user_dirs.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"

namespace velmor::organizer {

commands::CommandResult get_organizer_folders_command(commands::CommandContext&) {
    const std::string home = support::home_dir_or_root();
    const platform::UserDirs dirs = platform::UserDirs::read(home);
    // Made an array at once: a default JSON value is null, and an empty folder list would then
    // answer null, not [].
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const OrganizerFolder folder : kOrganizerFolders) {
        nlohmann::ordered_json entry;
        json_write_folder_field(entry, folder);
        entry["path"] = error::display_text(organizer_folder_path(folder, home, dirs));
        reply.push_back(std::move(entry));
    }
    return reply;
}

commands::CommandResult create_rule_organization_plan_command(commands::CommandContext& context) {
    auto folder = context.args.required("folder", read_organizer_folder);
    if (!folder) return commands::argument_failure(std::move(folder.error()));
    auto plan = create_rule_organization_plan(*context.state->safety, *context.state->organizer_plans, *folder);
    if (!plan) return commands::app_failure(std::move(plan.error()));
    return write_organization_plan_json(*plan);
}

commands::CommandResult validate_organization_plan_command(commands::CommandContext& context) {
    auto id = context.args.required("planId", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    // The reply has the same form as the one for a new plan, so a caller can put it in place of
    // the plan it holds.
    auto plan = revalidate_organization_plan(*context.state->safety, *context.state->organizer_plans, *id);
    if (!plan) return commands::app_failure(std::move(plan.error()));
    return write_organization_plan_json(*plan);
}

// With several bad arguments the caller hears of the first only, in the order planId, selected,
// confirmed. A `confirmed` of false is still well formed: it passes here and is turned down by
// execute_organization_plan.
commands::CommandResult execute_organization_plan_command(commands::CommandContext& context) {
    auto id = context.args.required("planId", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto selected = context.args.required("selected", support::read_index_list);
    if (!selected) return commands::argument_failure(std::move(selected.error()));
    auto confirmed = context.args.required("confirmed", support::read_bool);
    if (!confirmed) return commands::argument_failure(std::move(confirmed.error()));
    state::AppState& state = *context.state;
    auto operation =
        execute_organization_plan(*state.db, *state.safety, *state.organizer_plans, *id, *selected, *confirmed);
    if (!operation) return commands::app_failure(std::move(operation.error()));
    return cleanup::write_cleanup_operation_json(*operation);
}

}  // namespace velmor::organizer
