/*
 * Each command reads its arguments first and replies an argument failure before any work starts;
 * later errors become app failures and results become JSON. The two network commands hand their
 * work to the blocking pool through on_blocking_pool and wait for it, both sampling through
 * fresh_network_snapshot. The scan command instead plans a request, starts a job and replies with
 * what the start returned. Shared services such as the database, settings and process runner come
 * from context.state.
 */
#include "security/commands.hpp"

#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "jobs/blocking_pool.hpp"
#include "platform/proc_info.hpp"
#include "security/definitions_import.hpp"
#include "security/network_snapshot.hpp"
#include "security/network_stop.hpp"
#include "security/scan.hpp"
#include "security/startup_assessment.hpp"
#include "security/startup_switch.hpp"
#include "security/threat_history.hpp"
#include "settings/settings.hpp"
#include "support/paths.hpp"
#include "state/app_state.hpp"

namespace velmor::security {

commands::CommandResult list_threat_history_command(commands::CommandContext& context) {
    auto limit = context.args.optional("limit", support::read_u32);
    if (!limit) return commands::argument_failure(std::move(limit.error()));
    // The limit may be absent even when reading it succeeded; that absence is passed on, and
    // list_threat_history decides what it means.
    auto events = list_threat_history(*context.state->db, *limit);
    if (!events) return commands::app_failure(std::move(events.error()));
    // Created as an array explicitly, because a default JSON value is null: with no events the
    // reply is [].
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const SecurityEvent& event : *events) reply.push_back(security_event_json(event));
    return reply;
}

commands::CommandResult security_persistence_inventory_command(commands::CommandContext& context) {
    const StartupContext startup = startup_context(support::home_dir_or_root(), context.state->process_runner.get());
    // The handle stays in a local for the whole call, so the object that the assessor is given
    // through *program_trust exists until the inventory has been built.
    const auto program_trust = shared_program_trust(context.state->process_runner);
    const StartupAssessor assessor{startup, *program_trust, read_system_vendor().value_or("")};
    return startup_inventory_json(collect_startup_items(assessor));
}

commands::CommandResult security_set_startup_item_enabled_command(commands::CommandContext& context) {
    auto path = context.args.required("path", support::read_string);
    if (!path) return commands::argument_failure(std::move(path.error()));
    // Both arguments are read before the startup context is built, so a bad `enabled` leaves the
    // startup item untouched.
    auto enabled = context.args.required("enabled", support::read_bool);
    if (!enabled) return commands::argument_failure(std::move(enabled.error()));
    const StartupContext startup = startup_context(support::home_dir_or_root(), context.state->process_runner.get());
    const StartupSwitchEnvironment environment{startup, *context.state->process_runner,
                                               static_cast<std::uint32_t>(::getuid()), systemctl_user_environment()};
    auto disabled = set_startup_item_enabled(*path, *enabled, environment);
    if (!disabled) return commands::app_failure(std::move(disabled.error()));
    // The reply has the opposite sense of the argument: it is the switched-off state, so an item
    // successfully switched on is reported as false.
    return nlohmann::ordered_json(*disabled);
}

namespace {

// Runs `body` on the blocking pool and waits for it; an exception that
// escapes it, or a task that never ran, is Internal.
template <typename T>
error::Result<T> on_blocking_pool(std::function<error::Result<T>()> body) {
    // The promise is shared between this call and the task. A promise can only be moved, so
    // holding it through a shared_ptr also keeps the lambda copyable, and it stays alive until the
    // worker has stored the result.
    auto outcome = std::make_shared<std::promise<error::Result<T>>>();
    auto finished = outcome->get_future();
    auto started = jobs::spawn_blocking([body = std::move(body), outcome] {
        // Starting from Internal means that a throwing body needs no handling of its own: the
        // assignment never happens and this value is sent.
        error::Result<T> result = error::fail(error::make_error(error::ErrorKind::Internal));
        try {
            result = body();
        } catch (...) {
            // Nothing escapes the task: the command replies Internal instead.
        }
        // Placed after the try block so that both outcomes reach it. Without it the waiting caller
        // would not get its result.
        outcome->set_value(std::move(result));
    });
    // Must come before get(): a task that was not started fulfils no promise.
    if (!started) return error::fail(std::move(started.error()));
    return finished.get();
}

// Builds everything the reader needs afresh on each call, except for what the shared helpers hand
// out. The startup context, trust handle and vendor text are locals that end with this function,
// while the snapshot is returned by value.
error::Result<NetworkSnapshot> fresh_network_snapshot(const state::AppState& state, const platform::ProcInfo& proc) {
    const StartupContext startup = startup_context(support::home_dir_or_root(), state.process_runner.get());
    const auto shared_trust = shared_program_trust(state.process_runner);
    ProgramTrust& program_trust = *shared_trust;
    const std::string vendor = read_system_vendor().value_or("");
    // The braces fill the fields by position, so the order here must follow the declaration of the
    // parameter type. Both package checks are built from the same program_trust and vendor.
    return read_nettop_snapshot({proc, startup, network_signature_cache(), package_signature_check(program_trust, vendor),
                                 state.process_runner.get(), "/", package_signature_checks(program_trust, vendor)});
}

}  // namespace

commands::CommandResult security_network_activity_command(commands::CommandContext& context) {
    auto state = context.state;
    // The task captures its own copy of the state handle. The process reader is created inside the
    // task and outlives the snapshot call that borrows it.
    auto snapshot = on_blocking_pool<NetworkSnapshot>([state]() -> error::Result<NetworkSnapshot> {
        const auto proc = platform::new_proc_info();
        return fresh_network_snapshot(*state, *proc);
    });
    if (!snapshot) return commands::app_failure(std::move(snapshot.error()));
    return network_snapshot_json(*snapshot);
}

commands::CommandResult security_quit_network_app_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto state = context.state;
    auto count = on_blocking_pool<std::uint32_t>([state, id = std::move(*id)]() -> error::Result<std::uint32_t> {
        const auto proc = platform::new_proc_info();
        // A new sample is taken in the same task that sends the signals, so the id is looked up
        // among current processes and not in the view the caller chose it from. If sampling fails,
        // nothing is signalled.
        auto snapshot = fresh_network_snapshot(*state, *proc);
        if (!snapshot) return error::fail(std::move(snapshot.error()));
        const StopLimits limits{static_cast<std::int32_t>(::getpid()), static_cast<std::uint32_t>(::getuid())};
        return quit_network_program(*snapshot, id, *proc, system_process_signals(), limits);
    });
    if (!count) return commands::app_failure(std::move(count.error()));
    // Any count is a successful reply, including 0.
    return nlohmann::ordered_json(*count);
}

commands::CommandResult import_threat_definitions_command(commands::CommandContext& context) {
    auto bundle_path = context.args.required("bundlePath", support::read_string);
    if (!bundle_path) return commands::argument_failure(std::move(bundle_path.error()));
    auto signature_path = context.args.required("signaturePath", support::read_string);
    if (!signature_path) return commands::argument_failure(std::move(signature_path.error()));
    // import_threat_definitions returns an error value and not a result, so this command has no
    // success reply.
    return commands::app_failure(import_threat_definitions(*context.state->db, *bundle_path, *signature_path));
}

commands::CommandResult start_security_scan_command(commands::CommandContext& context) {
    auto scope = context.args.required("scope", read_scan_scope);
    if (!scope) return commands::argument_failure(std::move(scope.error()));
    auto roots = context.args.optional("roots", support::read_string_list);
    if (!roots) return commands::argument_failure(std::move(roots.error()));
    bool hidden_setting = false;
    {
        // The shared lock covers just the copy of one flag. It is released before planning and
        // starting the scan, so writers of the settings do not wait for those.
        const std::shared_lock lock(context.state->settings_mutex);
        hidden_setting = context.state->settings->scanning.include_hidden_files;
    }
    SecurityScanEnvironment environment =
        security_scan_environment(support::home_dir_or_root(), context.state->process_runner);
    // Planning reads environment.startup, so it has to happen before the environment is moved into
    // start_security_scan below. A request that cannot be planned starts no job.
    auto request = plan_security_scan(*scope, std::move(*roots), hidden_setting, environment.startup);
    if (!request) return commands::app_failure(std::move(request.error()));
    auto job = start_security_scan(context.state, context.app, std::move(*request), std::move(environment));
    if (!job) return commands::app_failure(std::move(job.error()));
    return std::move(*job);
}

}  // namespace velmor::security
