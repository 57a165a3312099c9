// src/security/startup_switch.hpp: switching one of the user's own startup
// items off and back on. Nothing is deleted: an autostart entry is marked
// hidden, a unit loses its enablement links, and the same call undoes it.
//
// Where the switch acts, on macOS and here:
// | macOS                                          | Linux                                                   |
// |------------------------------------------------|---------------------------------------------------------|
// | own agent: a plist directly in                 | a desktop entry directly in $XDG_CONFIG_HOME/autostart, |
// | ~/Library/LaunchAgents                         | or a unit file directly in $XDG_CONFIG_HOME/systemd/user|
// | `Disabled` written into the plist              | entry: `Hidden` in [Desktop Entry] (the XDG autostart   |
// |                                                | way to switch an entry off), an existing                |
// |                                                | `X-GNOME-Autostart-enabled` set to match;               |
// |                                                | unit: systemctl --user disable / enable (the links)     |
// | launchctl bootout / bootstrap                  | unit: systemctl --user stop / start; entry: none, the   |
// |                                                | desktop reads the folder at the next login              |
// System items (/etc/xdg/autostart, /etc/systemd/...) are never switched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::security {

struct StartupContext;

struct StartupSwitchEnvironment {
    const StartupContext& context;
    support::ProcessRunner& runner;         // runs /usr/bin/systemctl for units
    std::uint32_t user_id = 0;              // whose files may be switched
    std::vector<std::string> systemctl_environment;  // "NAME=value" handed to systemctl
};

// The variables systemctl --user needs to find the user's folders and manager.
[[nodiscard]] std::vector<std::string> systemctl_user_environment();

// Switches the item at `path` and replies the new switched-off value (true
// after switching off). Refusals carry the message the user reads; after any
// failure the item's file is unchanged.
[[nodiscard]] error::Result<bool> set_startup_item_enabled(std::string_view path, bool enabled,
                                                           const StartupSwitchEnvironment& environment);

// `text`, an autostart entry, with `Hidden` of its [Desktop Entry] group set
// to `hidden` (in place, else added after the group's last entry) and an
// existing `X-GNOME-Autostart-enabled` set to the opposite; every other byte
// kept.
[[nodiscard]] std::string entry_with_hidden(std::string_view text, bool hidden);

}  // namespace velmor::security
