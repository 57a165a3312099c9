// An organization plan for one of the organizer's folders, proposed by the
// vendor's AI gateway from file metadata and checked as a rule-made plan is.
#include "ai/organizer_plan.hpp"
#include "command_table/ai/ai_commands.hpp"
#include "organizer/folders.hpp"
#include "organizer/plan.hpp"
#include "state/app_state.hpp"

namespace velmor::command_table {

commands::CommandResult create_ai_organization_plan_command(commands::CommandContext& context) {
    auto folder = context.args.required("folder", organizer::read_organizer_folder);
    if (!folder) return commands::argument_failure(std::move(folder.error()));
    auto instruction = context.args.required("instruction", support::read_string);
    if (!instruction) return commands::argument_failure(std::move(instruction.error()));
    auto plan = ai::create_ai_organization_plan(*context.state, *folder, *instruction);
    if (!plan) return commands::app_failure(std::move(plan.error()));
    return organizer::write_organization_plan_json(*plan);
}

}  // namespace velmor::command_table
