/*
 * Holds the commands in a constant array and finds one by a linear search, whose result tells the
 * dispatcher both what to run and on which thread. The entries give only a name, a kind and a
 * body, so the two special body pointers stay null. The storage breakdown is a Job and the rest
 * are Sync, so they all go through the serial command thread.
 */
#include "commands/table.hpp"

#include <array>

#include "commands/app_info.hpp"
#include "filesystem/commands.hpp"
#include "home/permissions.hpp"
#include "jobs/commands.hpp"
#include "settings/commands.hpp"
#include "storage/commands.hpp"

namespace velmor::commands {
namespace {

using enum CommandKind;

// Every command of the application, and nothing else may be called.
constexpr std::array kCommands{
    // Application core
    CommandSpec{"get_app_info", Sync, &get_app_info_command},
    CommandSpec{"list_active_jobs", Sync, &jobs::list_active_jobs_command},
    CommandSpec{"cancel_job", Sync, &jobs::cancel_job_command},
    CommandSpec{"pause_job", Sync, &jobs::pause_job_command},
    CommandSpec{"resume_job", Sync, &jobs::resume_job_command},
    CommandSpec{"get_job_result", Sync, &jobs::get_job_result_command},
    CommandSpec{"complete_onboarding", Sync, &settings::complete_onboarding_command},
    CommandSpec{"get_settings", Sync, &settings::get_settings_command},
    CommandSpec{"update_settings", Sync, &settings::update_settings_command},
    // File scanning
    CommandSpec{"start_storage_breakdown", Job, &storage::start_storage_breakdown_command},
    CommandSpec{"get_storage_summary", Sync, &storage::get_storage_summary_command},
    CommandSpec{"evaluate_safety", Sync, &filesystem::evaluate_safety_command},
    // Shell, home and web front end
    CommandSpec{"get_permissions_status", Sync, &home::get_permissions_status_command},
};

}  // namespace

// The array has static storage, so the span stays valid after the call.
std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& spec : kCommands) {
        // The first match wins: a second entry with the same name would never be reached.
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace velmor::commands
