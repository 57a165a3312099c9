// Where the user's folders and the application's own files are: the home
// folder, the XDG base directories and the application's data, log and cache
// folders under them. Nothing here creates a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::support {

// HOME when set and not empty, else the password database's entry for our uid.
[[nodiscard]] std::optional<std::string> home_dir();
// home_dir(), or "/" when none is known.
[[nodiscard]] std::string home_dir_or_root();

// The four XDG base directories of one home folder.
struct XdgBaseDirs {
    std::string cache;   // $XDG_CACHE_HOME, else <home>/.cache
    std::string config;  // $XDG_CONFIG_HOME, else <home>/.config
    std::string data;    // $XDG_DATA_HOME, else <home>/.local/share
    std::string state;   // $XDG_STATE_HOME, else <home>/.local/state
};

// A variable whose value was not used, and why (a fixed text, never the value).
struct IgnoredXdgValue {
    std::string_view variable;
    std::string_view reason;
};

struct XdgResolution {
    XdgBaseDirs dirs;
    std::vector<IgnoredXdgValue> ignored;  // in the order cache, config, data, state
};

// Reads the variables and looks at what they name (a stat each). A value is
// ignored, and the default under `home` used, when it is relative (as the XDG
// Base Directory specification requires), names something that is not a
// folder or a folder of another user, or is the home folder or one above it
// (a cache "folder" that holds the whole home would offer all of it). A value
// naming nothing yet is used: the folder is made when first needed.
[[nodiscard]] XdgResolution resolve_xdg_base_dirs(const std::string& home);
[[nodiscard]] XdgBaseDirs xdg_base_dirs(const std::string& home);
// For home_dir_or_root().
[[nodiscard]] XdgBaseDirs xdg_base_dirs();

// <XDG data>/ai.velmor.one: the database and everything the application keeps.
[[nodiscard]] std::string app_data_dir();
// app_data_dir()/velmor.db
[[nodiscard]] std::string database_path();
// app_data_dir()/Quarantine
[[nodiscard]] std::string quarantine_dir();
// <XDG state>/ai.velmor.one/logs
[[nodiscard]] std::string app_log_dir();
// <XDG cache>/ai.velmor.one
[[nodiscard]] std::string app_cache_dir();

// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) as absolute folders
// without a trailing "/", in order; relative entries are dropped, as the XDG Base
// Directory specification asks.
[[nodiscard]] std::vector<std::string> xdg_data_dirs();

// The path with every link followed (realpath); nullopt when it does not resolve.
[[nodiscard]] std::optional<std::string> real_path(const std::string& path);

// Appends one component with a single "/" between them.
[[nodiscard]] std::string join_path(std::string base, std::string_view component);

}  // namespace velmor::support
