/*
 * Pairs each command name the page may call with the way it is run and the function that does the
 * work, and finds an entry by name. The dispatcher looks a call up here, picks the thread from the
 * entry's kind, and then runs the one function the entry carries: the third field for a JSON
 * reply, the fourth for text already serialized, the fifth for a secret, with nullptr holding the
 * unused places before it. Sync and Job entries share one serial thread, so a body that waits long
 * there holds up the commands behind it; such work belongs under Async or OwnThread.
 */
#include "command_table/table.hpp"

#include <array>

#include "applications/icons.hpp"
#include "applications/inventory.hpp"
#include "applications/uninstall.hpp"
#include "cleanup/commands.hpp"
#include "cleanup/scan_commands.hpp"
#include "command_table/ai/ai_commands.hpp"
#include "command_table/app_info.hpp"
#include "command_table/cloud/cloud_commands.hpp"
#include "duplicates/commands.hpp"
#include "filesystem/commands.hpp"
#include "finders/commands.hpp"
#include "home/health.hpp"
#include "home/permissions.hpp"
#include "home/privacy_report.hpp"
#include "home/settings_panes.hpp"
#include "home/summary.hpp"
#include "command_table/job_commands.hpp"
#include "organizer/commands.hpp"
#include "security/commands.hpp"
#include "security/quarantine_commands.hpp"
#include "settings/commands.hpp"
#include "storage/commands.hpp"
#include "vault/breach.hpp"
#include "vault/commands.hpp"
#include "vault/copy.hpp"
#include "vault/generator.hpp"
#include "vault/health.hpp"
#include "vault/item_commands.hpp"
#include "vault/reveal.hpp"

namespace velmor::command_table {
namespace {

using commands::CommandSpec;
using enum commands::CommandKind;

// Every command of the application, and nothing else may be called.
constexpr std::array kCommands{
    // Application core
    CommandSpec{"get_app_info", Sync, &get_app_info_command},
    CommandSpec{"list_active_jobs", Sync, &list_active_jobs_command},
    CommandSpec{"cancel_job", Sync, &cancel_job_command},
    CommandSpec{"pause_job", Sync, &pause_job_command},
    CommandSpec{"resume_job", Sync, &resume_job_command},
    CommandSpec{"get_job_result", Sync, nullptr, &get_job_result_command},
    CommandSpec{"complete_onboarding", Sync, &settings::complete_onboarding_command},
    CommandSpec{"get_settings", Sync, &settings::get_settings_command},
    CommandSpec{"update_settings", Sync, &settings::update_settings_command},
    // File scanning
    CommandSpec{"start_duplicates_scan", Job, &duplicates::start_duplicates_scan_command},
    CommandSpec{"start_large_files_scan", Job, &finders::start_large_files_scan_command},
    CommandSpec{"start_old_files_scan", Job, &finders::start_old_files_scan_command},
    CommandSpec{"start_storage_breakdown", Job, &storage::start_storage_breakdown_command},
    CommandSpec{"get_storage_summary", Sync, &storage::get_storage_summary_command},
    CommandSpec{"evaluate_safety", Sync, &filesystem::evaluate_safety_command},
    // Cleanup
    CommandSpec{"start_smart_scan", Job, &cleanup::start_smart_scan_command},
    CommandSpec{"start_developer_scan", Job, &cleanup::start_developer_scan_command},
    CommandSpec{"preview_cleanup", Sync, &cleanup::preview_cleanup_command},
    CommandSpec{"execute_cleanup", Job, &cleanup::execute_cleanup_command},
    CommandSpec{"list_cleanup_history", Sync, &cleanup::list_cleanup_history_command},
    CommandSpec{"undo_cleanup", Sync, &cleanup::undo_cleanup_command},
    CommandSpec{"restore_cleanup_item", Sync, &cleanup::restore_cleanup_item_command},
    CommandSpec{"reveal_in_finder", Sync, &cleanup::reveal_in_finder_command},
    CommandSpec{"list_exclusions", Sync, &cleanup::list_exclusions_command},
    CommandSpec{"add_exclusion", Sync, &cleanup::add_exclusion_command},
    CommandSpec{"remove_exclusion", Sync, &cleanup::remove_exclusion_command},
    // Security
    CommandSpec{"list_threat_history", Sync, &security::list_threat_history_command},
    CommandSpec{"security_persistence_inventory", Sync, &security::security_persistence_inventory_command},
    CommandSpec{"security_network_activity", Async, &security::security_network_activity_command},
    CommandSpec{"security_quit_network_app", Async, &security::security_quit_network_app_command},
    CommandSpec{"security_set_startup_item_enabled", Sync, &security::security_set_startup_item_enabled_command},
    CommandSpec{"import_threat_definitions", Sync, &security::import_threat_definitions_command},
    CommandSpec{"start_security_scan", Job, &security::start_security_scan_command},
    CommandSpec{"list_quarantine", Sync, &security::list_quarantine_command},
    CommandSpec{"quarantine_file", Sync, &security::quarantine_file_command},
    CommandSpec{"restore_quarantined_file", Sync, &security::restore_quarantined_file_command},
    CommandSpec{"delete_quarantined_file", Sync, &security::delete_quarantined_file_command},
    CommandSpec{"security_status", Sync, &security::security_status_command},
    // Password vault
    CommandSpec{"vault_status", Sync, &vault::vault_status_command},
    CommandSpec{"vault_create", Async, &vault::vault_create_command},
    CommandSpec{"vault_unlock", Async, &vault::vault_unlock_command},
    CommandSpec{"vault_change_master_password", Async, &vault::vault_change_master_password_command},
    CommandSpec{"vault_lock", Sync, &vault::vault_lock_command},
    CommandSpec{"vault_list_items", Sync, &vault::vault_list_items_command},
    CommandSpec{"vault_get_item", Sync, &vault::vault_get_item_command},
    CommandSpec{"vault_save_item", Sync, &vault::vault_save_item_command},
    CommandSpec{"vault_delete_item", Sync, &vault::vault_delete_item_command},
    CommandSpec{"vault_toggle_favorite", Sync, &vault::vault_toggle_favorite_command},
    CommandSpec{"vault_reveal_field", Sync, nullptr, nullptr, &vault::vault_reveal_field_command},
    CommandSpec{"vault_copy_field", Sync, &vault::vault_copy_field_command},
    CommandSpec{"vault_generate_password", Sync, nullptr, nullptr, &vault::vault_generate_password_command},
    CommandSpec{"vault_password_health", Sync, &vault::vault_password_health_command},
    CommandSpec{"vault_breach_check", Async, &vault::vault_breach_check_command},
    // Applications
    CommandSpec{"start_list_applications", Job, &applications::start_list_applications_command},
    CommandSpec{"get_app_icon", Sync, &applications::get_app_icon_command},
    CommandSpec{"open_application", Sync, &applications::open_application_command},
    CommandSpec{"uninstall_preview", Sync, &applications::uninstall_preview_command},
    CommandSpec{"uninstall_application", Job, &applications::uninstall_application_command},
    // Organizer
    CommandSpec{"get_organizer_folders", Sync, &organizer::get_organizer_folders_command},
    CommandSpec{"create_rule_organization_plan", Sync, &organizer::create_rule_organization_plan_command},
    CommandSpec{"create_ai_organization_plan", OwnThread, &create_ai_organization_plan_command},
    CommandSpec{"validate_organization_plan", Sync, &organizer::validate_organization_plan_command},
    CommandSpec{"execute_organization_plan", Sync, &organizer::execute_organization_plan_command},
    // AI assistant
    CommandSpec{"ai_status", Async, &ai_status_command},
    CommandSpec{"ai_chat", OwnThread, &ai_chat_command},
    CommandSpec{"ai_history", Sync, &ai_history_command},
    CommandSpec{"ai_preview_context", Sync, &ai_preview_context_command},
    CommandSpec{"ai_set_provider_key", Sync, &ai_set_provider_key_command},
    CommandSpec{"ai_clear_provider_key", Sync, &ai_clear_provider_key_command},
    CommandSpec{"ai_reset_install_id", Sync, &ai_reset_install_id_command},
    // Cloud account
    CommandSpec{"cloud_signup", Async, &cloud_signup_command},
    CommandSpec{"cloud_verify_email", Async, &cloud_verify_email_command},
    CommandSpec{"cloud_resend_verification", Async, &cloud_resend_verification_command},
    CommandSpec{"cloud_login", Async, &cloud_login_command},
    CommandSpec{"cloud_forgot_password", Async, &cloud_forgot_password_command},
    CommandSpec{"cloud_reset_password", Async, &cloud_reset_password_command},
    CommandSpec{"cloud_sign_in_apple", Async, &cloud_sign_in_apple_command},
    CommandSpec{"cloud_logout", Async, &cloud_logout_command},
    CommandSpec{"cloud_sessions", Async, &cloud_sessions_command},
    CommandSpec{"cloud_revoke_session", Async, &cloud_revoke_session_command},
    CommandSpec{"cloud_delete_account", Async, &cloud_delete_account_command},
    CommandSpec{"cloud_status", Async, &cloud_status_command},
    CommandSpec{"cloud_sync_vault", Async, &cloud_sync_vault_command},
    // Waits up to minutes for the browser: a thread of its own, never the async pool.
    CommandSpec{"cloud_sign_in_google", OwnThread, &cloud_sign_in_google_command},
    CommandSpec{"cloud_cancel_google_sign_in", Sync, &cloud_cancel_google_sign_in_command},
    CommandSpec{"vault_list_conflicts", Sync, &vault_list_conflicts_command},
    CommandSpec{"vault_restore_conflict", Sync, &vault_restore_conflict_command},
    CommandSpec{"vault_discard_conflict", Sync, &vault_discard_conflict_command},
    // Shell, home and web front end
    CommandSpec{"get_health_report", Sync, &home::get_health_report_command},
    CommandSpec{"get_permissions_status", Sync, &home::get_permissions_status_command},
    CommandSpec{"get_home_summary", Sync, &home::get_home_summary_command},
    CommandSpec{"get_privacy_report", Sync, &home::get_privacy_report_command},
    CommandSpec{"open_privacy_settings", Sync, &home::open_privacy_settings_command},
};

}  // namespace

// The span views the constant array itself, in the order written above, and copies nothing. The
// array lives as long as the program and is never written, so the view does not expire and reading
// it from several threads needs no lock.
std::span<const commands::CommandSpec> command_table() { return kCommands; }

// Returns a pointer into kCommands, or null for an unknown name. The dispatcher captures that
// pointer in a task that runs later on another thread, which works because the entries have static
// storage; a table built at run time would have to outlive every queued task.
const commands::CommandSpec* find_command(std::string_view name) {
    // Goes through the entries in order and the first match wins, so names must be unique: a
    // second entry with the same name would compile but never be reached. The loop variable has to
    // stay a reference, since its address is returned and a copy would be gone once the function
    // ends.
    for (const commands::CommandSpec& spec : kCommands) {
        // Compares the whole name, letter case included: "vault_list" does not find
        // "vault_list_items", and neither does "Vault_List_Items".
        if (spec.name == name) return &spec;
    }
    // Null is the normal answer for a name that is not in the table, not an error raised here.
    // invoke_handler turns it into false before any task is queued, so nothing runs and no reply
    // is sent from there.
    return nullptr;
}

}  // namespace velmor::command_table
