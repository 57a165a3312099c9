// Opens the desktop's own settings at the page where the user grants what the
// permissions screen explains.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "error/error.hpp"

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::home {

// The settings program for `pane` on a desktop whose XDG_CURRENT_DESKTOP is
// `current_desktop` (a ":"-separated list, any element may match), found in
// the first of `program_folders` that holds it: the full argv, or empty when
// this desktop has no such page or its program is not installed. `pane` must
// be one of the accepted names.
[[nodiscard]] std::vector<std::string> settings_program_argv(std::string_view pane, std::string_view current_desktop,
                                                             std::span<const std::string> program_folders);

// Whether open_settings_pane("Notifications") has a program to start on this
// desktop (XDG_CURRENT_DESKTOP) and machine.
[[nodiscard]] bool notification_settings_available();

// Refuses a pane outside "Privacy_AllFiles", "Privacy_FilesAndFolders" and
// "Notifications" (InvalidArgument "unknown settings pane") before anything
// runs; NotYetAvailable when this desktop has no page for it; Internal when
// the program is there but does not start. The program is left running.
[[nodiscard]] error::Result<void> open_settings_pane(support::ProcessRunner& runner, std::string_view pane,
                                                     std::string_view current_desktop,
                                                     std::span<const std::string> program_folders);

// Argument `pane`; replies null once the settings program has started.
[[nodiscard]] commands::CommandResult open_privacy_settings_command(commands::CommandContext& context);

}  // namespace velmor::home
