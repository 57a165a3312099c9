// src/applications/icons.hpp: an application's icon as a 96-pixel PNG data
// URL, found by the freedesktop.org Icon Theme Specification and converted
// once into the icon cache, and the commands that show and open applications.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applications/discovery.hpp"
#include "commands/command.hpp"
#include "error/error.hpp"

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::applications {

// The size the page shows icons at, in pixels.
inline constexpr int kIconSize = 96;

// Where icon themes are looked for.
struct IconLookup {
    std::optional<std::string> theme;    // the user's theme; hicolor is always looked at after it
    std::vector<std::string> base_dirs;  // in lookup order
};

// The theme from GSettings (org.gnome.desktop.interface icon-theme, when that
// schema is installed); base folders $XDG_DATA_HOME/icons, ~/.icons, each
// $XDG_DATA_DIRS/icons, /usr/share/pixmaps.
[[nodiscard]] IconLookup icon_lookup_from_environment();

// FindIcon of the Icon Theme Specification at scale 1: the theme, its parents, hicolor,
// then the bare base folders; in each theme a folder of the exact size first,
// else the closest. png, svg and xpm files count.
[[nodiscard]] std::optional<std::string> find_icon(const IconLookup& lookup, std::string_view name, int size);

// The first 24 hexadecimal digits of BLAKE3 of the icon's path followed by
// its size in bytes (0 when it cannot be read).
[[nodiscard]] std::string icon_cache_key(const std::string& icon_path);

struct IconOptions {
    std::string cache_dir;  // <data>/IconCache
    std::string thumbnailer = "/usr/bin/gdk-pixbuf-thumbnailer";
    IconLookup lookup;
};

// get_app_icon's body: "data:image/png;base64,…" or null (nullopt).
[[nodiscard]] error::Result<std::optional<std::string>> app_icon_data_url(support::ProcessRunner& runner,
                                                                         const IconOptions& options,
                                                                         std::string_view path);

// open_application's body: the path as given, relative ones from our working
// folder. Only an application that discovery under `roots` lists (the
// Applications page's own list, matched by path) is started; anything else is
// refused as not an application and nothing runs.
[[nodiscard]] error::Result<void> open_application(support::ProcessRunner& runner, const ApplicationRoots& roots,
                                                   std::string_view path);

[[nodiscard]] commands::CommandResult get_app_icon_command(commands::CommandContext& context);
[[nodiscard]] commands::CommandResult open_application_command(commands::CommandContext& context);

}  // namespace velmor::applications
