/*
 * Checks the tray menu as plain data, without drawing it. An entry's id goes through
 * tray_menu_action, and a ShowAndNavigate result carries the target that navigate_payload_json
 * turns into a route and a start value.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell_core/tray_menu.hpp"

namespace velmor::shell_core {
namespace {

TEST(TrayMenu, EntriesInOrderWithIdsTextsAndShortcuts) {
    std::string layout;
    for (const TrayMenuEntry& entry : tray_menu_entries()) {
        if (entry.kind == TrayEntryKind::Separator) {
            layout += "---\n";
            continue;
        }
        // One line per entry, as id|text|on or off|accelerator, so a single comparison covers
        // order and content.
        layout += std::string(entry.id) + "|" + std::string(entry.text) + "|" + (entry.enabled ? "on" : "off") + "|" +
                  std::string(entry.accelerator) + "\n";
    }
    EXPECT_EQ(layout,
              "status_health||off|\n"
              "status_storage||off|\n"
              "status_security||off|\n"
              "---\n"
              "quick_clean|Quick Clean\xE2\x80\xA6|on|\n"
              "quick_scan|Quick Security Scan\xE2\x80\xA6|on|\n"
              "---\n"
              "open|Open velmor one|on|CmdOrCtrl+O\n"
              "---\n"
              "quit|Quit velmor one|on|CmdOrCtrl+Q\n");
}

TEST(TrayMenu, ActionsByWholeId) {
    using Kind = TrayAction::Kind;
    const TrayAction clean = tray_menu_action("quick_clean");
    // The next line dereferences navigate, so a wrong kind has to end the test here.
    ASSERT_EQ(clean.kind, Kind::ShowAndNavigate);
    EXPECT_EQ(navigate_payload_json(*clean.navigate).dump(), R"({"route":"/clean/smart","start":"smart_clean"})");
    const TrayAction scan = tray_menu_action("quick_scan");
    ASSERT_EQ(scan.kind, Kind::ShowAndNavigate);
    EXPECT_EQ(navigate_payload_json(*scan.navigate).dump(), R"({"route":"/protect/scan","start":"security_quick"})");
    EXPECT_EQ(tray_menu_action("open").kind, Kind::ShowMainWindow);
    EXPECT_EQ(tray_menu_action("quit").kind, Kind::Quit);
    // The status lines lead nowhere, and the rest are near misses: other case, a trailing space,
    // empty, and a longer id that starts with "open".
    for (std::string_view id : {"status_health", "status_storage", "status_security", "Quit", "quit ", "", "open_x"}) {
        EXPECT_EQ(tray_menu_action(id).kind, Kind::Nothing) << id;
    }
}

TEST(TrayMenu, NavigatePayloadWritesNullStart) {
    // The start key stays, with null, when there is no start value.
    EXPECT_EQ(navigate_payload_json({"/home", std::nullopt}).dump(), R"({"route":"/home","start":null})");
}

}  // namespace
}  // namespace velmor::shell_core
