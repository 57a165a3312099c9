/*
 * Answers the commands that read the settings, replace them, or mark onboarding complete. Both
 * changing commands build a full record and pass it to save_and_install. Reads take a snapshot, so
 * no lock is held while the JSON is built.
 */
#include "settings/commands.hpp"

#include "settings/settings.hpp"
#include "settings/store.hpp"
#include "state/app_state.hpp"

namespace velmor::settings {
namespace {

// Saves `record` (the database mutex only), then replaces the in-memory copy
// (the write lock only): the two locks are never held together.
error::Result<void> save_and_install(state::AppState& state, const Settings& record) {
    // Saving comes first: a refused or failed save returns here, leaving the in-memory settings as
    // they were.
    if (auto saved = save_settings(*state.db, record); !saved) return saved;
    std::unique_lock lock(state.settings_mutex);
    *state.settings = record;
    return {};
}

}  // namespace

commands::CommandResult get_settings_command(commands::CommandContext& context) {
    return settings_to_json(settings::snapshot(*context.state));
}

commands::CommandResult update_settings_command(commands::CommandContext& context) {
    auto record = context.args.required("settings", [](const nlohmann::json& value) { return read_settings(value); });
    if (!record) return commands::argument_failure(std::move(record.error()));
    if (auto saved = save_and_install(*context.state, *record); !saved) {
        return commands::app_failure(std::move(saved.error()));
    }
    // Replies with the record just saved, not a new snapshot, which could already hold a later
    // change.
    return settings_to_json(*record);
}

commands::CommandResult complete_onboarding_command(commands::CommandContext& context) {
    Settings record = settings::snapshot(*context.state);
    record.onboarding_completed = true;
    // The whole record is validated and saved, not just the flag.
    if (auto saved = save_and_install(*context.state, record); !saved) {
        return commands::app_failure(std::move(saved.error()));
    }
    return nullptr;
}

}  // namespace velmor::settings
