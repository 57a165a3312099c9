// The tray menu: its entries, the status lines shown at its top, and what
// each item does when activated. The desktop shell builds and drives the menu
// from these; nothing here touches a window.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::shell_core {

inline constexpr std::string_view kTrayId = "velmor-tray";
inline constexpr std::string_view kTrayTooltip = "velmor one";
inline constexpr std::string_view kNavigateEvent = "velmor://navigate";

enum class TrayEntryKind { Item, Separator };

struct TrayMenuEntry {
    TrayEntryKind kind = TrayEntryKind::Item;
    std::string_view id;           // empty for a separator
    std::string_view text;         // empty for the status items: their text comes from home::TrayStatusLines
    bool enabled = true;
    std::string_view accelerator;  // "CmdOrCtrl+O" (Ctrl on Linux), or empty
};

// Top to bottom.
[[nodiscard]] std::span<const TrayMenuEntry> tray_menu_entries();

// The payload of "velmor://navigate": {route, start}, keys in this order.
struct NavigatePayload {
    std::string route;
    std::optional<std::string> start;
};
[[nodiscard]] nlohmann::ordered_json navigate_payload_json(const NavigatePayload& payload);

struct TrayAction {
    enum class Kind { Nothing, ShowMainWindow, ShowAndNavigate, Quit };
    Kind kind = Kind::Nothing;
    std::optional<NavigatePayload> navigate;  // with ShowAndNavigate
};

// What activating the item `id` does; ids are compared as whole texts.
[[nodiscard]] TrayAction tray_menu_action(std::string_view id);

}  // namespace velmor::shell_core
