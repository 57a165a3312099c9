/*
 * Checks which window may call which command. build_command_access_table turns the configuration's
 * capabilities into a map from command to grants, and check_command_access answers from it with a
 * refusal text, or with nothing when the call is allowed. The table tests share one table and
 * mostly ask through allowed(), while the parameterized cases also compare the refusal text. The
 * remaining tests cover permission names and the addresses that count as the app's own page.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell_core/command_access.hpp"
#include "shell_core/shell_config.hpp"

namespace velmor::shell_core {
namespace {

const CommandAccessTable& table() {
    static const CommandAccessTable resolved = build_command_access_table(make_shell_config(std::nullopt).capabilities);
    return resolved;
}

// check_command_access gives a value only for a refusal, so an empty result means allowed. The
// same label fills both label arguments.
bool allowed(std::string_view label, std::string_view command, bool own_page = true) {
    return !check_command_access(table(), command, label, label, own_page).has_value();
}

TEST(CommandAccessTable, HasEveryApplicationCommandOnceAndTheTenShellCommands) {
    // The set swallows a command met twice while the counter does not, so 93 in both means there
    // is no repeat.
    std::set<std::string> application;
    std::size_t listed = 0;
    for (const PermissionGroup& group : permission_groups()) {
        for (std::string_view command : group.commands) {
            application.emplace(command);
            ++listed;
        }
    }
    EXPECT_EQ(listed, 93U);
    EXPECT_EQ(application.size(), 93U);  // each command in exactly one group
    // The 93 application commands plus the ten whose names start with "plugin:".
    EXPECT_EQ(table().grants.size(), 103U);
    std::size_t shell = 0;
    for (const auto& [command, grants] : table().grants) {
        shell += command.starts_with("plugin:") ? 1 : 0;
    }
    EXPECT_EQ(shell, 10U);
}

TEST(CommandAccessTable, GrantsFollowTheCapabilitiesSortedByIdentifier) {
    // Enabled in configuration order main, security, vault, settings, tray.
    const auto& grants = table().grants.at("get_app_info");
    // get_app_info is granted to all five windows, so its grants show the order of the whole
    // table. Tray comes last in the configuration but before vault here, which tells the sorted
    // order from the configured one.
    std::vector<std::string> labels;
    for (const CommandGrant& grant : grants) {
        ASSERT_EQ(grant.window_labels.size(), 1U);
        EXPECT_TRUE(grant.webview_labels.empty());
        labels.push_back(grant.window_labels[0]);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "security", "settings", "tray", "vault"}));
}

TEST(CommandAccessTable, MainWindowMayCallEveryCommand) {
    for (const auto& [command, grants] : table().grants) {
        EXPECT_TRUE(allowed("main", command)) << command;
    }
}

TEST(CommandAccessTable, EachLabelReachesExactlyItsGroups) {
    // The counts overlap, since a command such as get_app_info is granted to several labels, so
    // they do not add up to 103. A command added to a permission group changes the totals here and
    // in the first table test.
    const std::pair<std::string_view, std::size_t> counts[] = {
        {"main", 103}, {"security", 27}, {"settings", 17}, {"tray", 14}, {"vault", 30}, {"other", 0}};
    for (const auto& [label, expected] : counts) {
        std::size_t reachable = 0;
        for (const auto& [command, grants] : table().grants) {
            reachable += allowed(label, command) ? 1 : 0;
        }
        EXPECT_EQ(reachable, expected) << label;
    }
}

// One question to check_command_access and its expected answer. The name becomes part of the
// test's name, so it must be unique and use only letters, digits and underscores.
struct AccessCase {
    const char* name;
    std::string_view label;
    std::string_view command;
    bool own_page;
    bool allowed;
};

class CheckCommandAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(CheckCommandAccess, AllowsOrRefusesNamingTheCommand) {
    const AccessCase& c = GetParam();
    const auto refusal = check_command_access(table(), c.command, c.label, c.label, c.own_page);
    if (c.allowed) {
        // The streamed *refusal is evaluated only when the expectation fails, which is when
        // refusal holds a value.
        EXPECT_FALSE(refusal) << *refusal;
    } else {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, "Command " + std::string(c.command) + " not allowed by ACL");
    }
}

// The refusals have different causes: a known label without that command, a label with no grants,
// a foreign page, and a label that differs only in case. Main may call everything in the table, so
// its refusal for plugin:dialog|message shows that a command missing from the table is refused
// too.
INSTANTIATE_TEST_SUITE_P(Cases, CheckCommandAccess, ::testing::Values(
    AccessCase{"tray_scan_refused", "tray", "start_smart_scan", true, false},
    AccessCase{"tray_home_summary", "tray", "get_home_summary", true, true},
    AccessCase{"tray_listen", "tray", "plugin:event|listen", true, true},
    AccessCase{"tray_dragging_refused", "tray", "plugin:window|start_dragging", true, false},
    AccessCase{"vault_unlock", "vault", "vault_unlock", true, true},
    AccessCase{"vault_conflicts_are_cloud", "vault", "vault_list_conflicts", true, false},
    AccessCase{"vault_settings_refused", "vault", "get_settings", true, false},
    AccessCase{"security_network", "security", "security_network_activity", true, true},
    AccessCase{"security_quit_app", "security", "security_quit_network_app", true, true},
    AccessCase{"security_startup_item", "security", "security_set_startup_item_enabled", true, true},
    AccessCase{"settings_update", "settings", "update_settings", true, true},
    AccessCase{"settings_dialog_refused", "settings", "plugin:dialog|open", true, false},
    AccessCase{"unknown_label_listen", "popup", "plugin:event|listen", true, false},
    AccessCase{"unknown_label_app_info", "popup", "get_app_info", true, false},
    AccessCase{"foreign_page_main", "main", "get_app_info", false, false},
    AccessCase{"shell_command_outside_the_ten", "main", "plugin:dialog|message", true, false},
    AccessCase{"label_is_case_sensitive", "Main", "get_app_info", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionNames, ReplaceUnderscoresWithHyphens) {
    EXPECT_EQ(allow_permission_name("start_smart_scan"), "allow-start-smart-scan");
    EXPECT_EQ(deny_permission_name("start_smart_scan"), "deny-start-smart-scan");
}

TEST(IsAppPage, AcceptsOnlyTheAppOriginAndTheDevServerOfADevelopmentBuild) {
    const ShellConfig release = make_shell_config(std::nullopt);
    // A dev server address makes this the development configuration, which starts at that address
    // with a slash added.
    const ShellConfig development = make_shell_config("http://localhost:1420");
    EXPECT_EQ(release.start_url, "velmor://localhost/index.html");
    EXPECT_EQ(development.start_url, "http://localhost:1420/");
    EXPECT_TRUE(is_app_page(release, "velmor://localhost/index.html#/clean"));
    EXPECT_TRUE(is_app_page(release, "velmor://localhost"));
    // This address and the next begin with the app's origin as text but name another host:
    // localhost.example, and example.com with "localhost" as the user name. A plain prefix
    // comparison would accept both.
    EXPECT_FALSE(is_app_page(release, "velmor://localhost.example/index.html"));
    EXPECT_FALSE(is_app_page(release, "velmor://localhost@example.com/"));
    EXPECT_FALSE(is_app_page(release, "http://localhost:1420/"));
    EXPECT_FALSE(is_app_page(release, "about:blank"));
    EXPECT_TRUE(is_app_page(development, "http://localhost:1420/#/home"));
    // Port 14200 begins with 1420, so the match has to end where the port ends.
    EXPECT_FALSE(is_app_page(development, "http://localhost:14200/"));
}

}  // namespace
}  // namespace velmor::shell_core
