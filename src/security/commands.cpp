#include "security/commands.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "jobs/blocking_pool.hpp"
#include "platform/proc_info.hpp"
#include "security/network_snapshot.hpp"
#include "security/scan.hpp"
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

commands::CommandResult security_network_activity_command(commands::CommandContext& context) {
    auto state = context.state;
    auto outcome = std::make_shared<std::promise<error::Result<NetworkSnapshot>>>();
    auto finished = outcome->get_future();
    auto started = jobs::spawn_blocking([state, outcome] {
        error::Result<NetworkSnapshot> result = error::fail(error::make_error(error::ErrorKind::Internal));
        try {
            const auto proc = platform::new_proc_info();
            const StartupContext startup = startup_context(support::home_dir_or_root(), state->process_runner.get());
            ProgramTrust program_trust(state->process_runner);
            result = read_nettop_snapshot({*proc, startup, network_signature_cache(),
                                           package_signature_check(program_trust, read_system_vendor().value_or("")),
                                           state->process_runner.get()});
        } catch (...) {
            // Nothing escapes the task: the command replies Internal instead.
        }
        outcome->set_value(std::move(result));
    });
    if (!started) return commands::app_failure(std::move(started.error()));
    auto snapshot = finished.get();
    if (!snapshot) return commands::app_failure(std::move(snapshot.error()));
    return network_snapshot_json(*snapshot);
}

commands::CommandResult start_security_scan_command(commands::CommandContext& context) {
    auto scope = context.args.required("scope", read_scan_scope);
    if (!scope) return commands::argument_failure(std::move(scope.error()));
    auto roots = context.args.optional("roots", support::read_string_list);
    if (!roots) return commands::argument_failure(std::move(roots.error()));
    bool hidden_setting = false;
    {
        const std::shared_lock lock(context.state->settings_mutex);
        hidden_setting = context.state->settings.scanning.include_hidden_files;
    }
    SecurityScanEnvironment environment =
        security_scan_environment(support::home_dir_or_root(), context.state->process_runner);
    auto request = plan_security_scan(*scope, std::move(*roots), hidden_setting, environment.startup);
    if (!request) return commands::app_failure(std::move(request.error()));
    auto job = start_security_scan(context.state, context.app, std::move(*request), std::move(environment));
    if (!job) return commands::app_failure(std::move(job.error()));
    return std::move(*job);
}

}  // namespace velmor::security
