#include "security/commands.hpp"

#include "security/startup_assessment.hpp"
#include "security/threat_history.hpp"
#include "support/paths.hpp"
#include "state/app_state.hpp"

namespace velmor::security {

commands::CommandResult list_threat_history_command(commands::CommandContext& context) {
    auto limit = context.args.optional("limit", support::read_u32);
    if (!limit) return commands::argument_failure(std::move(limit.error()));
    auto events = list_threat_history(*context.state->db, *limit);
    if (!events) return commands::app_failure(std::move(events.error()));
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const SecurityEvent& event : *events) reply.push_back(security_event_json(event));
    return reply;
}

commands::CommandResult security_persistence_inventory_command(commands::CommandContext& context) {
    const StartupContext startup = startup_context(support::home_dir_or_root(), context.state->process_runner.get());
    ProgramTrust program_trust(context.state->process_runner);
    const StartupAssessor assessor{startup, program_trust, read_system_vendor().value_or("")};
    return startup_inventory_json(collect_startup_items(assessor));
}

}  // namespace velmor::security
