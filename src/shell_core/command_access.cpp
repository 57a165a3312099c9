/*
 * Turns constant lists of commands, groups and capabilities into a lookup table, then answers from
 * that table whether a window may call a command. build_command_access_table follows each enabled
 * capability to its groups and each group to its commands, and files a grant under every command
 * name it reaches. check_command_access reads that table alone, so a command missing from it is
 * refused to every window. The lists are tied together by exact text, and a group name or
 * capability identifier that matches nothing is skipped without an error.
 */
#include "shell_core/command_access.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace velmor::shell_core {
namespace {

// The size in the array type has to follow the list: an extra name fails to compile, while a
// missing one leaves an empty string_view at the end, which would enter the table as a command
// with an empty name. The same holds for the lists below.
constexpr std::array<std::string_view, 12> kAppCommands{
    "get_app_info", "get_home_summary", "get_health_report", "get_permissions_status", "open_privacy_settings",
    "get_privacy_report", "cancel_job", "pause_job", "resume_job", "get_job_result", "list_active_jobs",
    "complete_onboarding"};
constexpr std::array<std::string_view, 12> kSecurityCommands{
    "security_status", "start_security_scan", "security_persistence_inventory", "list_threat_history",
    "list_quarantine", "quarantine_file", "restore_quarantined_file", "delete_quarantined_file",
    "import_threat_definitions", "security_network_activity", "security_quit_network_app",
    "security_set_startup_item_enabled"};
constexpr std::array<std::string_view, 2> kSettingsCommands{"get_settings", "update_settings"};
constexpr std::array<std::string_view, 15> kVaultCommands{
    "vault_status", "vault_create", "vault_unlock", "vault_lock", "vault_list_items", "vault_get_item",
    "vault_reveal_field", "vault_copy_field", "vault_save_item", "vault_delete_item", "vault_toggle_favorite",
    "vault_generate_password", "vault_password_health", "vault_breach_check", "vault_change_master_password"};
constexpr std::array<std::string_view, 7> kAiCommands{
    "ai_status", "ai_chat", "ai_history", "ai_preview_context", "ai_reset_install_id", "ai_set_provider_key",
    "ai_clear_provider_key"};
constexpr std::array<std::string_view, 5> kApplicationCommands{
    "start_list_applications", "get_app_icon", "open_application", "uninstall_preview", "uninstall_application"};
constexpr std::array<std::string_view, 9> kCleanupCommands{
    "preview_cleanup", "execute_cleanup", "list_cleanup_history", "undo_cleanup", "restore_cleanup_item",
    "list_exclusions", "add_exclusion", "remove_exclusion", "evaluate_safety"};
// The three vault-conflict commands belong to the cloud group: they exist only with sync.
constexpr std::array<std::string_view, 18> kCloudCommands{
    "cloud_status", "cloud_signup", "cloud_verify_email", "cloud_resend_verification", "cloud_login",
    "cloud_sign_in_google", "cloud_sign_in_apple", "cloud_logout", "cloud_forgot_password",
    "cloud_reset_password", "cloud_sessions", "cloud_revoke_session", "cloud_delete_account", "cloud_sync_vault",
    "cloud_cancel_google_sign_in", "vault_list_conflicts", "vault_restore_conflict", "vault_discard_conflict"};
constexpr std::array<std::string_view, 5> kOrganizerCommands{
    "create_rule_organization_plan", "create_ai_organization_plan", "validate_organization_plan",
    "execute_organization_plan", "get_organizer_folders"};
constexpr std::array<std::string_view, 6> kScanCommands{
    "start_smart_scan", "start_developer_scan", "start_large_files_scan", "start_old_files_scan",
    "start_duplicates_scan", "reveal_in_finder"};
constexpr std::array<std::string_view, 2> kStorageCommands{"get_storage_summary", "start_storage_breakdown"};

// The spans point into the arrays above, which have static storage, so they stay valid for the
// whole run. A new command has to appear in one of these groups, or among a capability's shell
// commands, before any window can call it.
constexpr std::array<PermissionGroup, 11> kGroups{{
    {"allow-app-commands", kAppCommands},
    {"allow-security-commands", kSecurityCommands},
    {"allow-settings-commands", kSettingsCommands},
    {"allow-vault-commands", kVaultCommands},
    {"allow-ai-commands", kAiCommands},
    {"allow-application-commands", kApplicationCommands},
    {"allow-cleanup-commands", kCleanupCommands},
    {"allow-cloud-commands", kCloudCommands},
    {"allow-organizer-commands", kOrganizerCommands},
    {"allow-scan-commands", kScanCommands},
    {"allow-storage-commands", kStorageCommands},
}};

// These names must equal the ones in kGroups to the letter; a misspelled one would silently cost
// the main window that whole group.
constexpr std::array<std::string_view, 11> kAllGroups{
    "allow-app-commands", "allow-security-commands", "allow-settings-commands", "allow-vault-commands",
    "allow-ai-commands", "allow-application-commands", "allow-cleanup-commands", "allow-cloud-commands",
    "allow-organizer-commands", "allow-scan-commands", "allow-storage-commands"};
// The smaller windows get the app commands plus at most one group of their own, so the tray window
// can call get_home_summary but not start_smart_scan.
constexpr std::array<std::string_view, 2> kSecurityWindowGroups{"allow-app-commands", "allow-security-commands"};
constexpr std::array<std::string_view, 2> kSettingsWindowGroups{"allow-app-commands", "allow-settings-commands"};
constexpr std::array<std::string_view, 1> kTrayWindowGroups{"allow-app-commands"};
constexpr std::array<std::string_view, 2> kVaultWindowGroups{"allow-app-commands", "allow-vault-commands"};

// Shell commands are granted name by name, without a group, and are already written in the form
// used as the table key.
constexpr std::array<std::string_view, 10> kMainShellCommands{
    "plugin:app|version", "plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:notification|is_permission_granted", "plugin:notification|request_permission",
    "plugin:notification|notify", "plugin:window|show", "plugin:window|set_focus", "plugin:window|start_dragging"};
constexpr std::array<std::string_view, 3> kPanelShellCommands{
    "plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging"};
constexpr std::array<std::string_view, 2> kTrayShellCommands{"plugin:event|listen", "plugin:event|unlisten"};

// Each window label appears in one capability, so what a window may call is read from a single
// row. The order of the rows does not reach the table, because the builder sorts by identifier.
constexpr std::array<Capability, 5> kCapabilities{{
    {"main-window", "main", kAllGroups, kMainShellCommands},
    {"security-window", "security", kSecurityWindowGroups, kPanelShellCommands},
    {"settings-window", "settings", kSettingsWindowGroups, kPanelShellCommands},
    {"tray-window", "tray", kTrayWindowGroups, kTrayShellCommands},
    {"vault-window", "vault", kVaultWindowGroups, kPanelShellCommands},
}};

// Returns a pointer into the static array, or null for an unknown name, which the caller has to
// test.
const PermissionGroup* find_group(std::string_view name) {
    for (const PermissionGroup& group : kGroups) {
        if (group.name == name) {
            return &group;
        }
    }
    return nullptr;
}

const Capability* find_capability(std::string_view identifier) {
    for (const Capability& capability : kCapabilities) {
        if (capability.identifier == identifier) {
            return &capability;
        }
    }
    return nullptr;
}

// Changes underscores only: start_smart_scan becomes start-smart-scan, while colons, bars and
// letter case stay as they are.
std::string replace_underscores(std::string_view command) {
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace

std::span<const PermissionGroup> permission_groups() { return kGroups; }
std::span<const Capability> capabilities() { return kCapabilities; }

std::string allow_permission_name(std::string_view command) { return "allow-" + replace_underscores(command); }
std::string deny_permission_name(std::string_view command) { return "deny-" + replace_underscores(command); }

// With only "tray-window" enabled, the table holds the twelve app commands and the two event
// commands, each with one grant for the label "tray". An empty list gives an empty table, which
// refuses everything.
CommandAccessTable build_command_access_table(std::span<const std::string_view> enabled_capabilities) {
    std::vector<const Capability*> enabled;
    for (std::string_view identifier : enabled_capabilities) {
        // An unknown identifier is dropped here. A repeated one is kept and adds a second equal
        // grant, which lengthens the list but does not change any answer.
        if (const Capability* capability = find_capability(identifier)) {
            enabled.push_back(capability);
        }
    }
    // Sorting makes the order of grants independent of the order in which the caller names the
    // capabilities.
    std::sort(enabled.begin(), enabled.end(),
              [](const Capability* a, const Capability* b) { return a->identifier < b->identifier; });

    CommandAccessTable table;
    for (const Capability* capability : enabled) {
        // The label is copied into an owned string, and the web-view list stays empty, so in a
        // table built here only the window label can match.
        const CommandGrant grant{{std::string(capability->window_label)}, {}};
        for (std::string_view group_name : capability->groups) {
            if (const PermissionGroup* group = find_group(group_name)) {
                for (std::string_view command : group->commands) {
                    // The first use of a name creates its list and later capabilities append to
                    // it. With all five enabled, get_app_info ends up with grants for main,
                    // security, settings, tray and vault, in that order.
                    table.grants[std::string(command)].push_back(grant);
                }
            }
        }
        for (std::string_view command : capability->shell_commands) {
            table.grants[std::string(command)].push_back(grant);
        }
    }
    return table;
}

// One matching grant is enough, and everything else falls through to the refusal. For
// start_smart_scan, the window "main" matches its only grant and gets nullopt, while "vault"
// matches none and gets the text.
std::optional<std::string> check_command_access(const CommandAccessTable& table, std::string_view command,
                                                std::string_view window_label, std::string_view webview_label,
                                                bool own_page) {
    // The map's std::less<> comparator lets the string_view be looked up without building a
    // string.
    const auto entry = table.grants.find(command);
    // For a page that is not the application's own, the grants are not even looked at, so no label
    // can admit it.
    if (own_page && entry != table.grants.end()) {
        for (const CommandGrant& grant : entry->second) {
            // Labels are compared whole and case-sensitively; an entry is not treated as a
            // wildcard.
            const auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
                return std::find(patterns.begin(), patterns.end(), label) != patterns.end();
            };
            if (matches(grant.window_labels, window_label) || matches(grant.webview_labels, webview_label)) {
                return std::nullopt;
            }
        }
    }
    // The text is the same for an unknown command, a wrong window and a foreign page, so it does
    // not tell the caller which test failed.
    std::string refusal = "Command ";
    refusal.append(command).append(" not allowed by ACL");
    return refusal;
}

}  // namespace velmor::shell_core
