// src/security/startup.hpp: what starts or loads by itself on this computer,
// found where Linux keeps it (autostart entries, systemd units, init scripts,
// crontabs, shell startup files, modules and policies). Nothing here judges
// an item; that is the assessment's work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process_runner.hpp"

namespace velmor::security {

enum class StartupCategory {
    launch_agent,
    launch_daemon,
    startup_item,
    login_hook,
    cron_job,
    periodic_script,
    shell_profile,
    system_extension,
    kernel_extension,
    audio_plugin,
    quick_look_plugin,
    spotlight_importer,
    security_agent_plugin,
    authorization_plugin,
    input_method,
    screen_saver,
    preference_pane,
    internet_plugin,
    configuration_profile,
    sudoers_rule,
};

// The JSON name ("launch_agent" ...).
[[nodiscard]] std::string_view category_name(StartupCategory category) noexcept;
// The label and the one-sentence explanation as the user reads them on Linux.
[[nodiscard]] std::string_view category_label(StartupCategory category) noexcept;
[[nodiscard]] std::string_view category_explanation(StartupCategory category) noexcept;

// How a location is read.
enum class LocationReader {
    autostart,      // XDG autostart entries (*.desktop)
    own_units,      // every *.service of the user's own unit folder
    enabled_units,  // units linked from the *.wants/ *.requires/ *.upholds/ folders of a unit folder
    sysv,           // init scripts started in a runlevel, /etc/rc.local
    login_hooks,    // the display manager's login and session scripts
    crontabs,       // crontab files: the user's (through crontab -l), /etc/crontab, /etc/cron.d
    entries,        // every entry not beginning with "."
    profile_file,   // one shell startup file, when not empty
    bundles,        // loadable modules and plug-ins by extension
    thumbnailers,   // *.thumbnailer key files
    sudoers_files,  // /etc/sudoers.d without hidden and backup files
};

// One place that is read: the macOS home it stands for and where Linux keeps
// it. In `linux_home`, "~/" is the home folder; $XDG_CONFIG_HOME and
// $XDG_DATA_HOME are the user's XDG folders; $XDG_CONFIG_DIRS stands for each
// of its folders; <release> is the running kernel's and <multiarch> the build's
// library folder name; "*.d" matches a component ending in ".d"; "crontab -l" is the
// user's crontab. Every other path is absolute and read below the root.
struct StartupLocation {
    std::string_view macos_home;
    std::string_view linux_home;
    StartupCategory category;
    LocationReader reader;
};

// The fixed table, in reading order. Facilities without a Linux counterpart
// (system extensions, audio plug-ins, Spotlight importers, screen savers and
// preference panes) have no entry and nothing is read for them.
inline constexpr std::array kStartupLocations{
    StartupLocation{"~/Library/LaunchAgents", "$XDG_CONFIG_HOME/autostart", StartupCategory::launch_agent,
                    LocationReader::autostart},
    StartupLocation{"~/Library/LaunchAgents", "$XDG_CONFIG_HOME/systemd/user", StartupCategory::launch_agent,
                    LocationReader::own_units},
    StartupLocation{"/Library/LaunchAgents", "$XDG_CONFIG_DIRS/autostart", StartupCategory::launch_agent,
                    LocationReader::autostart},
    StartupLocation{"/Library/LaunchAgents", "/etc/systemd/user", StartupCategory::launch_agent,
                    LocationReader::enabled_units},
    StartupLocation{"/Library/LaunchDaemons", "/etc/systemd/system", StartupCategory::launch_daemon,
                    LocationReader::enabled_units},
    StartupLocation{"/Library/StartupItems, /System/Library/StartupItems", "/etc/init.d",
                    StartupCategory::startup_item, LocationReader::sysv},
    StartupLocation{"/Library/StartupItems, /System/Library/StartupItems", "/etc/rc.local",
                    StartupCategory::startup_item, LocationReader::sysv},
    StartupLocation{"loginwindow LoginHook", "/etc/gdm3/PostLogin/Default", StartupCategory::login_hook,
                    LocationReader::login_hooks},
    StartupLocation{"loginwindow LogoutHook", "/etc/gdm3/PostSession/Default", StartupCategory::login_hook,
                    LocationReader::login_hooks},
    StartupLocation{"/usr/lib/cron/tabs", "crontab -l", StartupCategory::cron_job, LocationReader::crontabs},
    StartupLocation{"/usr/lib/cron/tabs", "/etc/crontab", StartupCategory::cron_job, LocationReader::crontabs},
    StartupLocation{"/usr/lib/cron/tabs", "/etc/cron.d", StartupCategory::cron_job, LocationReader::crontabs},
    StartupLocation{"/etc/periodic/daily", "/etc/cron.daily", StartupCategory::periodic_script,
                    LocationReader::entries},
    StartupLocation{"/etc/periodic/weekly", "/etc/cron.weekly", StartupCategory::periodic_script,
                    LocationReader::entries},
    StartupLocation{"/etc/periodic/monthly", "/etc/cron.monthly", StartupCategory::periodic_script,
                    LocationReader::entries},
    StartupLocation{"~/.zshrc", "~/.zshrc", StartupCategory::shell_profile, LocationReader::profile_file},
    StartupLocation{"~/.zshenv", "~/.zshenv", StartupCategory::shell_profile, LocationReader::profile_file},
    StartupLocation{"~/.zprofile", "~/.zprofile", StartupCategory::shell_profile, LocationReader::profile_file},
    StartupLocation{"~/.zlogin", "~/.zlogin", StartupCategory::shell_profile, LocationReader::profile_file},
    StartupLocation{"~/.bashrc", "~/.bashrc", StartupCategory::shell_profile, LocationReader::profile_file},
    StartupLocation{"~/.bash_profile", "~/.bash_profile", StartupCategory::shell_profile,
                    LocationReader::profile_file},
    StartupLocation{"~/.profile", "~/.profile", StartupCategory::shell_profile, LocationReader::profile_file},
    StartupLocation{"/Library/Extensions", "/lib/modules/<release>/updates", StartupCategory::kernel_extension,
                    LocationReader::bundles},
    StartupLocation{"/Library/Extensions", "/lib/modules/<release>/extra", StartupCategory::kernel_extension,
                    LocationReader::bundles},
    StartupLocation{"/Library/QuickLook", "/usr/share/thumbnailers", StartupCategory::quick_look_plugin,
                    LocationReader::thumbnailers},
    StartupLocation{"~/Library/QuickLook", "$XDG_DATA_HOME/thumbnailers", StartupCategory::quick_look_plugin,
                    LocationReader::thumbnailers},
    StartupLocation{"/Library/Security/SecurityAgentPlugins", "/usr/lib/<multiarch>/security",
                    StartupCategory::security_agent_plugin, LocationReader::bundles},
    StartupLocation{"/System/Library/CoreServices/SecurityAgentPlugins", "/etc/polkit-1/rules.d",
                    StartupCategory::authorization_plugin, LocationReader::entries},
    StartupLocation{"/System/Library/CoreServices/SecurityAgentPlugins", "/usr/share/polkit-1/rules.d",
                    StartupCategory::authorization_plugin, LocationReader::entries},
    StartupLocation{"/Library/Input Methods, ~/Library/Input Methods", "/usr/lib/<multiarch>/gtk-3.0/3.0.0/immodules",
                    StartupCategory::input_method, LocationReader::bundles},
    StartupLocation{"/Library/Internet Plug-Ins", "/usr/lib/mozilla/plugins", StartupCategory::internet_plugin,
                    LocationReader::bundles},
    StartupLocation{"~/Library/Internet Plug-Ins", "~/.mozilla/plugins", StartupCategory::internet_plugin,
                    LocationReader::bundles},
    StartupLocation{"/Library/Managed Preferences", "/etc/dconf/db/*.d/locks", StartupCategory::configuration_profile,
                    LocationReader::entries},
    StartupLocation{"/Library/Managed Preferences", "/etc/firefox/policies", StartupCategory::configuration_profile,
                    LocationReader::entries},
    StartupLocation{"/Library/Managed Preferences", "/etc/chromium/policies/managed",
                    StartupCategory::configuration_profile, LocationReader::entries},
    StartupLocation{"/Library/Managed Preferences", "/etc/opt/chrome/policies/managed",
                    StartupCategory::configuration_profile, LocationReader::entries},
    StartupLocation{"/etc/sudoers.d", "/etc/sudoers.d", StartupCategory::sudoers_rule, LocationReader::sudoers_files},
};

struct StartupCandidate {
    StartupCandidate() = default;
    StartupCandidate(std::string path, std::string label, std::string program, bool disabled,
                     StartupCategory category, bool check_signature, std::vector<std::string> other_programs = {},
                     std::optional<std::string> vendor_copy = std::nullopt)
        : path(std::move(path)),
          label(std::move(label)),
          program(std::move(program)),
          disabled(disabled),
          category(category),
          check_signature(check_signature),
          other_programs(std::move(other_programs)),
          vendor_copy(std::move(vendor_copy)) {}

    std::string path;     // the file that makes it start
    std::string label;    // the name shown to the user
    std::string program;  // what actually runs (of a command line, the first program it names)
    bool disabled = false;
    StartupCategory category = StartupCategory::launch_agent;
    bool check_signature = false;
    // The further programs a command line names (`A && B`, `A; B` ...): the
    // item is trusted no more than the least trusted of all.
    std::vector<std::string> other_programs;
    // A file of the system this one may be a byte-for-byte copy of: the
    // skeleton (/etc/skel) a home's shell startup file was copied from.
    std::optional<std::string> vendor_copy;

    bool operator==(const StartupCandidate&) const = default;
};

// What a job file (an autostart entry or a systemd unit) says.
struct LaunchdJob {
    std::string label;
    std::string program;
    bool disabled = false;

    bool operator==(const LaunchdJob&) const = default;
};

// Everything the readers look at besides the files themselves. The program
// reads below "/"; tests read a fixture tree below `root`.
struct StartupContext {
    std::string root = "/";
    std::string home;
    std::string config_home;                // $XDG_CONFIG_HOME, resolved
    std::string data_home;                  // $XDG_DATA_HOME, resolved
    std::vector<std::string> config_dirs;   // $XDG_CONFIG_DIRS's absolute folders, else /etc/xdg
    std::optional<std::string> current_desktop;  // $XDG_CURRENT_DESKTOP when set
    std::string path_variable;              // PATH, for Exec and TryExec
    std::string kernel_release;             // uname's release
    std::string multiarch;                  // the build's library architecture
    std::string user;                       // the login name, for crontab labels
    support::ProcessRunner* runner = nullptr;  // runs crontab -l; none: the user's crontab is not read
};

// The context of this process for `home` (root "/").
[[nodiscard]] StartupContext startup_context(const std::string& home, support::ProcessRunner* runner);

// Every candidate, locations in table order. Never fails, logs nothing.
[[nodiscard]] std::vector<StartupCandidate> read_startup_candidates(const StartupContext& context);
[[nodiscard]] std::vector<StartupCandidate> read_startup_location(const StartupLocation& location,
                                                                  const StartupContext& context);

// The job of an autostart entry ("*.desktop") or a systemd unit file; none
// when the file is not a usable job.
[[nodiscard]] std::optional<LaunchdJob> read_launchd_job(const std::string& path);

// A unit's file (its template's for an instance) in the user's or the
// system's unit search path, the runtime folders of generated and transient
// units included (systemd.unit(5)); `uid` names the user's runtime folder.
[[nodiscard]] std::optional<std::string> find_unit_file(const std::string& name, bool user, std::uint32_t uid,
                                                        const StartupContext& context);

// A folder's entries as full paths, sorted by name; empty when it cannot be opened.
[[nodiscard]] std::vector<std::string> list_directory_sorted(const std::string& folder);

// What switching a unit on and off needs of its file: a program to run and
// an [Install] section, without which systemctl has nothing to enable.
struct UnitFileSummary {
    bool has_exec_start = false;
    bool has_install_section = false;
};
[[nodiscard]] UnitFileSummary summarize_unit_text(const std::string& text);

// Whether a user unit is enabled: linked from a *.wants/, *.requires/ or
// *.upholds/ folder of the user's unit search path, as the inventory reads it.
[[nodiscard]] bool is_user_unit_enabled(const std::string& name, const StartupContext& context);

// True for a launch_agent whose parent folder is the user's own autostart or
// systemd user folder.
[[nodiscard]] bool is_own_launch_agent(StartupCategory category, const std::string& item_path,
                                       const StartupContext& context);

}  // namespace velmor::security
