// Which window may call which command: the permission groups and capabilities
// of the application configuration, resolved into one table that every call
// from a page is checked against before the dispatcher sees it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::shell_core {

struct PermissionGroup {
    std::string_view name;                       // "allow-app-commands"
    std::span<const std::string_view> commands;  // in the group's order
};

struct Capability {
    std::string_view identifier;  // "main-window"
    std::string_view window_label;
    std::span<const std::string_view> groups;
    std::span<const std::string_view> shell_commands;  // "plugin:<facility>|<command>"
};

// One capability's grant of one command: exact window labels, no web-view
// labels, valid only for the application's own pages.
struct CommandGrant {
    std::vector<std::string> window_labels;
    std::vector<std::string> webview_labels;
};

struct CommandAccessTable {
    // Key: the plain command name, or the "plugin:" name of a shell command.
    // Grants in the order of the capability identifiers sorted by name.
    std::map<std::string, std::vector<CommandGrant>, std::less<>> grants;

    [[nodiscard]] bool contains(std::string_view command) const { return grants.find(command) != grants.end(); }
};

[[nodiscard]] std::span<const PermissionGroup> permission_groups();
[[nodiscard]] std::span<const Capability> capabilities();

// "allow-start-smart-scan" for start_smart_scan (and "deny-…" for the refusal).
[[nodiscard]] std::string allow_permission_name(std::string_view command);
[[nodiscard]] std::string deny_permission_name(std::string_view command);

// Resolves the enabled capabilities (by identifier) into the table.
[[nodiscard]] CommandAccessTable build_command_access_table(std::span<const std::string_view> enabled_capabilities);

// Nullopt when the call may go on; otherwise the text the page's call fails
// with: "Command <command> not allowed by ACL". `own_page`: the page is one of
// the application's own (no grant admits any other page).
[[nodiscard]] std::optional<std::string> check_command_access(const CommandAccessTable& table, std::string_view command,
                                                              std::string_view window_label,
                                                              std::string_view webview_label, bool own_page);

}  // namespace velmor::shell_core
