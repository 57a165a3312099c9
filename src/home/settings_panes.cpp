#include "home/settings_panes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "support/paths.hpp"
#include "state/app_state.hpp"
#include "support/process_runner.hpp"

namespace velmor::home {
namespace {

// The panes the permissions screen may ask for, compared as whole, case-sensitive texts.
constexpr std::array<std::string_view, 3> kSettingsPanes{"Privacy_AllFiles", "Privacy_FilesAndFolders",
                                                         "Notifications"};

// Where each pane lives, by desktop:
//
// | pane                    | macOS (System Settings address)                              | Linux                                             |
// |-------------------------|--------------------------------------------------------------|---------------------------------------------------|
// | Privacy_AllFiles        | x-apple.systempreferences:com.apple.preference.security?…    | none: no per-application file-access gate         |
// | Privacy_FilesAndFolders | x-apple.systempreferences:com.apple.preference.security?…    | none: no per-folder consent                       |
// | Notifications           | x-apple.systempreferences:com.apple.Notifications-Settings…  | GNOME: gnome-control-center notifications         |
// |                         |                                                              | KDE: systemsettings kcm_notifications             |
// |                         |                                                              | (Plasma 5, as in Debian 12: systemsettings5)      |
//
// Rows of one pane and desktop are tried in order; the first installed program wins.
// The pane's own text never reaches an argv: only these fixed words do.
struct SettingsProgram {
    std::string_view pane;
    std::string_view desktop;  // an element of XDG_CURRENT_DESKTOP
    std::string_view program;  // a file name in the system's program folders
    std::string_view page;     // the program's one argument
};
constexpr std::array<SettingsProgram, 3> kSettingsPrograms{{
    {"Notifications", "GNOME", "gnome-control-center", "notifications"},
    {"Notifications", "KDE", "systemsettings", "kcm_notifications"},
    {"Notifications", "KDE", "systemsettings5", "kcm_notifications"},
}};

// Where the settings programs are looked for: the system's own folders, not PATH.
const std::array<std::string, 3> kProgramFolders{"/usr/local/bin", "/usr/bin", "/bin"};

// What a settings window needs to reach the desktop session.
constexpr std::array<std::string_view, 9> kSessionVariables{
    "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_TYPE", "HOME", "LANG", "PATH"};

bool is_executable_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string_view current_desktop_names() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr ? desktop : "";
}

bool desktop_listed(std::string_view current_desktop, std::string_view desktop) {
    for (std::size_t start = 0; start <= current_desktop.size();) {
        const std::size_t end = std::min(current_desktop.find(':', start), current_desktop.size());
        if (current_desktop.substr(start, end - start) == desktop) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::vector<std::string> settings_program_argv(std::string_view pane, std::string_view current_desktop,
                                               std::span<const std::string> program_folders) {
    for (const SettingsProgram& row : kSettingsPrograms) {
        if (row.pane != pane || !desktop_listed(current_desktop, row.desktop)) continue;
        for (const std::string& folder : program_folders) {
            std::string path = support::join_path(folder, row.program);
            if (is_executable_file(path)) return {std::move(path), std::string(row.page)};
        }
    }
    return {};
}

bool notification_settings_available() {
    return !settings_program_argv("Notifications", current_desktop_names(), kProgramFolders).empty();
}

error::Result<void> open_settings_pane(support::ProcessRunner& runner, std::string_view pane,
                                       std::string_view current_desktop, std::span<const std::string> program_folders) {
    if (std::ranges::find(kSettingsPanes, pane) == kSettingsPanes.end()) {
        return error::fail(error::invalid_argument_error("unknown settings pane"));
    }
    support::ProcessRequest request;
    request.argv = settings_program_argv(pane, current_desktop, program_folders);
    if (request.argv.empty()) {
        return error::fail(error::make_error(error::ErrorKind::NotYetAvailable, "This settings pane on this desktop"));
    }
    request.environment = support::pass_environment(kSessionVariables);
    // A settings window stays open: it is started on its own and not waited
    // for, so the command thread is free at once. The reason a start failed
    // stays here.
    if (!runner.start_detached(request)) return error::fail(error::make_error(error::ErrorKind::Internal));
    return {};
}

commands::CommandResult open_privacy_settings_command(commands::CommandContext& context) {
    auto pane = context.args.required("pane", support::read_string);
    if (!pane) return commands::argument_failure(std::move(pane.error()));
    auto opened = open_settings_pane(*context.state->process_runner, *pane, current_desktop_names(), kProgramFolders);
    if (!opened) return commands::app_failure(std::move(opened.error()));
    return nullptr;
}

}  // namespace velmor::home
