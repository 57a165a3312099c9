/*
 * Holds the fixed tray menu and maps an activated item's id to an action, with the navigation
 * payload as JSON for the page. The ids in the table and those tested in tray_menu_action have to
 * stay equal, or an item does nothing.
 */
#include "shell_core/tray_menu.hpp"

#include <array>

namespace velmor::shell_core {
namespace {

constexpr std::array<TrayMenuEntry, 10> kEntries{{
    {TrayEntryKind::Item, "status_health", "", false, ""},
    {TrayEntryKind::Item, "status_storage", "", false, ""},
    {TrayEntryKind::Item, "status_security", "", false, ""},
    {TrayEntryKind::Separator, "", "", true, ""},
    {TrayEntryKind::Item, "quick_clean", "Quick Clean\u2026", true, ""},
    {TrayEntryKind::Item, "quick_scan", "Quick Security Scan\u2026", true, ""},
    {TrayEntryKind::Separator, "", "", true, ""},
    {TrayEntryKind::Item, "open", "Open velmor one", true, "CmdOrCtrl+O"},
    {TrayEntryKind::Separator, "", "", true, ""},
    {TrayEntryKind::Item, "quit", "Quit velmor one", true, "CmdOrCtrl+Q"},
}};

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() { return kEntries; }

nlohmann::ordered_json navigate_payload_json(const NavigatePayload& payload) {
    nlohmann::ordered_json json;
    json["route"] = payload.route;
    // A missing start is written as null, not left out, so the key is present in every payload.
    // Both branches are wrapped to give the conditional one type.
    json["start"] = payload.start ? nlohmann::ordered_json(*payload.start) : nlohmann::ordered_json(nullptr);
    return json;
}

TrayAction tray_menu_action(std::string_view id) {
    using Kind = TrayAction::Kind;
    if (id == "quick_clean") {
        return {Kind::ShowAndNavigate, NavigatePayload{"/clean/smart", "smart_clean"}};
    }
    if (id == "quick_scan") {
        return {Kind::ShowAndNavigate, NavigatePayload{"/protect/scan", "security_quick"}};
    }
    if (id == "open") {
        return {Kind::ShowMainWindow, std::nullopt};
    }
    if (id == "quit") {
        return {Kind::Quit, std::nullopt};
    }
    // The default action is Nothing; the disabled status items, the empty id of separators and
    // unknown ids all end here.
    return {};
}

}  // namespace velmor::shell_core
