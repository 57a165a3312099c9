/*
 * Turns an application's path into a PNG data URL of its icon, and starts applications the
 * discovery code lists. For an icon, the desktop entry's Icon value becomes a file, directly or
 * through the icon theme folders; a thumbnailer converts that file into a cache folder, and the
 * cached PNG is read back and base64-encoded. Starting an application first compares its path with
 * a fresh discovery. The two command functions at the end wrap these paths for the caller, taking
 * one "path" argument and turning errors into command failures. The cache folder is the state kept
 * between calls.
 */
#include "applications/icons.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gio/gio.h>

#include "applications/discovery.hpp"
#include "filesystem/safety.hpp"
#include "platform/glib_handles.hpp"
#include "security/desktop_entry.hpp"
#include "state/app_state.hpp"
#include "support/base64.hpp"
#include "support/blake3.hpp"
#include "support/paths.hpp"
#include "support/process_runner.hpp"
#include "support/unique_handle.hpp"

namespace velmor::applications {
namespace {

// The theme searched last, after the user's own theme and its parents.
constexpr std::string_view kHicolor = "hicolor";
// Tried in this order within one folder, so name.png wins over name.svg beside it.
constexpr std::array<std::string_view, 3> kIconExtensions{"png", "svg", "xpm"};
// Hex digits kept of the hash, so 96 bits name a cache file.
constexpr std::size_t kCacheKeyLength = 24;
// Eight bytes with no zero among them, so the view built from the literal covers the whole
// signature.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// A conversion that takes longer counts as "no icon", not as an error: convert_icon then returns
// false.
constexpr std::chrono::milliseconds kThumbnailerTimeout{10'000};
// A theme's Inherits chain is followed this deep at most (a loop ends it sooner).
constexpr int kMaxThemeDepth = 16;

using KeyFilePtr = support::UniqueHandle<GKeyFile, g_key_file_unref>;
using platform::GCharPtr;

// One folder of a theme's index.theme ("48x48/apps": Size=48, Type=Fixed …).
struct ThemeFolder {
    // Threshold is what a folder without a Type, or with an unknown one, is treated as.
    enum class Type { Fixed, Scalable, Threshold } type = Type::Threshold;
    std::string name;
    int size = 0;
    // The size range a Scalable folder serves. size_distance also measures from these bounds for a
    // Threshold folder.
    int min_size = 0;
    int max_size = 0;
    // Pixels a Threshold folder may be off in either direction and still match exactly.
    int threshold = 2;
};

// `name` is the theme's folder name, used to build file paths, and `parents` keeps the order of
// Inherits, which is the order they are searched in.
struct Theme {
    std::string name;
    std::vector<ThemeFolder> folders;
    std::vector<std::string> parents;
};

// stat follows links, so a link to a regular file counts, while a folder, a dangling link or a
// missing path gives false.
bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// GLib returns 0 when the key is missing or not a number, so the error, not the value, tells a
// failure from a real 0.
int integer_or(GKeyFile* key_file, const char* group, const char* key, int fallback) {
    GError* failure = nullptr;
    const int value = g_key_file_get_integer(key_file, group, key, &failure);
    if (failure != nullptr) {
        g_error_free(failure);
        return fallback;
    }
    return value;
}

// A missing key gives an empty list: GLib returns null, the count stays 0 and g_strfreev accepts
// null. Empty items, as in "a,,b", are dropped so that no empty folder or theme name is looked up.
std::vector<std::string> list_of(GKeyFile* key_file, const char* group, const char* key) {
    std::vector<std::string> items;
    gsize count = 0;
    gchar** values = g_key_file_get_string_list(key_file, group, key, &count, nullptr);
    for (gsize i = 0; i < count; ++i) {
        std::string item(values[i]);
        if (!item.empty()) items.push_back(std::move(item));
    }
    g_strfreev(values);
    return items;
}

// Size is read first because MinSize and MaxSize fall back to it: a Scalable folder with only
// Size=48 serves exactly 48. A folder listed in Directories but without a group of its own gets
// size 0 and type Threshold.
ThemeFolder read_theme_folder(GKeyFile* key_file, const std::string& name) {
    ThemeFolder folder;
    folder.name = name;
    folder.size = integer_or(key_file, name.c_str(), "Size", 0);
    const GCharPtr type(g_key_file_get_string(key_file, name.c_str(), "Type", nullptr));
    if (type && std::string_view(type.get()) == "Fixed") folder.type = ThemeFolder::Type::Fixed;
    if (type && std::string_view(type.get()) == "Scalable") folder.type = ThemeFolder::Type::Scalable;
    folder.min_size = integer_or(key_file, name.c_str(), "MinSize", folder.size);
    folder.max_size = integer_or(key_file, name.c_str(), "MaxSize", folder.size);
    folder.threshold = integer_or(key_file, name.c_str(), "Threshold", 2);
    return folder;
}

// The theme's index.theme from the first base folder that has one.
std::optional<Theme> load_theme(const IconLookup& lookup, const std::string& name) {
    for (const std::string& base : lookup.base_dirs) {
        const KeyFilePtr key_file(g_key_file_new());
        // Theme files separate lists with commas, where GLib expects semicolons by default. It
        // must be set before the lists are read.
        g_key_file_set_list_separator(key_file.get(), ',');
        const std::string index = base + "/" + name + "/index.theme";
        // An index that is missing or cannot be parsed is passed over, and the next base folder is
        // tried.
        if (!g_key_file_load_from_file(key_file.get(), index.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
        Theme theme;
        theme.name = name;
        // Scaled folders (Scale=2 …) are for high-density screens: a 96-pixel icon at scale 1 is wanted.
        for (const std::string& folder : list_of(key_file.get(), "Icon Theme", "Directories")) {
            if (integer_or(key_file.get(), folder.c_str(), "Scale", 1) == 1) {
                theme.folders.push_back(read_theme_folder(key_file.get(), folder));
            }
        }
        theme.parents = list_of(key_file.get(), "Icon Theme", "Inherits");
        return theme;
    }
    return std::nullopt;
}

// Whether the folder serves this size without counting as a mere approximation. For 96, a
// Threshold folder with Size=94 and threshold 2 matches, and one with Size=93 does not.
bool matches_size(const ThemeFolder& folder, int size) {
    switch (folder.type) {
        case ThemeFolder::Type::Fixed: return folder.size == size;
        case ThemeFolder::Type::Scalable: return folder.min_size <= size && size <= folder.max_size;
        case ThemeFolder::Type::Threshold: return std::abs(folder.size - size) <= folder.threshold;
    }
    return false;
}

// How many pixels the folder is away from the wanted size, 0 when it fits. For 96, a Scalable
// folder of 16 to 64 is 32 away, and a Fixed one of 48 is 48 away.
int size_distance(const ThemeFolder& folder, int size) {
    switch (folder.type) {
        case ThemeFolder::Type::Fixed: return std::abs(folder.size - size);
        case ThemeFolder::Type::Scalable:
            if (size < folder.min_size) return folder.min_size - size;
            if (size > folder.max_size) return size - folder.max_size;
            return 0;
        case ThemeFolder::Type::Threshold:
            if (size < folder.size - folder.threshold) return folder.min_size - size;
            if (size > folder.size + folder.threshold) return size - folder.max_size;
            return 0;
    }
    return INT_MAX;
}

// LookupIcon: a folder of the right size in any base folder, else the closest.
std::optional<std::string> lookup_in_theme(const IconLookup& lookup, const Theme& theme, std::string_view name,
                                           int size) {
    std::optional<std::string> closest;
    int closest_distance = INT_MAX;
    // The first pass returns the first file in a matching folder; the second runs only when that
    // found nothing and keeps the nearest file. Exact matches therefore win over folder order.
    for (const bool exact_pass : {true, false}) {
        for (const ThemeFolder& folder : theme.folders) {
            if (exact_pass && !matches_size(folder, size)) continue;
            const int distance = size_distance(folder, size);
            // A folder no nearer than the best file so far cannot improve on it, so its files are
            // not even checked. On equal distance the folder listed first stays.
            if (!exact_pass && distance >= closest_distance) continue;
            // The index came from one base folder, but the theme's files may be spread over
            // several, so each is tried, in precedence order.
            for (const std::string& base : lookup.base_dirs) {
                for (const std::string_view extension : kIconExtensions) {
                    std::string file = base + "/" + theme.name + "/" + folder.name + "/" + std::string(name) + "." +
                                       std::string(extension);
                    if (!is_regular_file(file)) continue;
                    if (exact_pass) return file;
                    if (distance < closest_distance) {
                        closest = std::move(file);
                        closest_distance = distance;
                    }
                }
            }
        }
    }
    return closest;
}

// FindIconHelper: the theme, then its parents depth first.
std::optional<std::string> find_in_theme_chain(const IconLookup& lookup, const std::string& theme_name,
                                               std::string_view name, int size, std::set<std::string>& visited,
                                               int depth) {
    // The depth test comes first, so a theme refused for its depth is not marked as visited and
    // can still be reached by a shorter route. The set ends loops such as A inheriting B and B
    // inheriting A.
    if (depth > kMaxThemeDepth || !visited.insert(theme_name).second) return std::nullopt;
    const auto theme = load_theme(lookup, theme_name);
    if (!theme) return std::nullopt;
    // A nearest-size icon in this theme is taken before an exact one in a parent.
    if (auto found = lookup_in_theme(lookup, *theme, name, size)) return found;
    for (const std::string& parent : theme->parents) {
        if (auto found = find_in_theme_chain(lookup, parent, name, size, visited, depth + 1)) return found;
    }
    return std::nullopt;
}

// `failure` is set only when nullopt is returned. An empty file gives an empty string, not a
// failure.
std::optional<std::string> read_whole_file(const std::string& path, std::error_code& failure) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // The stream does not promise to set errno, so EIO stands in where it is 0; otherwise the
        // error code would read as success.
        failure = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

// A file shorter than eight bytes is not a PNG, which covers the empty file mkstemp leaves when
// the tool writes nothing.
bool has_png_signature(const std::string& path) {
    std::error_code ignored;
    std::ifstream file(path, std::ios::binary);
    std::array<char, 8> head{};
    file.read(head.data(), head.size());
    return file.gcount() == static_cast<std::streamsize>(head.size()) &&
           std::string_view(head.data(), head.size()) == kPngSignature;
}

// The icon file an entry names: an absolute path to a regular file, or a theme icon name.
std::optional<std::string> icon_file_of(const IconOptions& options, const std::string& entry_path) {
    const auto entry = security::read_application_entry(entry_path);
    if (!entry || !entry->icon || entry->icon->empty()) return std::nullopt;
    const std::string& icon = *entry->icon;
    if (icon.starts_with("/")) return is_regular_file(icon) ? std::optional(icon) : std::nullopt;
    // Theme icons are plain names; a relative path would be joined onto the theme folders and
    // could lead out of them.
    if (icon.find('/') != std::string::npos) return std::nullopt;
    return find_icon(options.lookup, icon, kIconSize);
}

// Converts into a temporary file of the cache and renames it only once the
// tool succeeded and wrote a PNG, so that nothing half-made is ever cached.
error::Result<bool> convert_icon(support::ProcessRunner& runner, const IconOptions& options,
                                 const std::string& icon_path, const std::string& cache_file) {
    // mkstemp replaces the six X's in place, so the string must be writable. The file lies in the
    // cache folder itself because rename works only within one filesystem.
    std::string temporary = options.cache_dir + "/.convert-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return error::fail(error::app_error_from_io(std::error_code(errno, std::generic_category())));
    ::close(fd);
    support::ProcessRequest request;
    request.argv = {options.thumbnailer, "-s", std::to_string(kIconSize), icon_path, temporary};
    // A small fixed environment, so the conversion does not depend on the user's PATH or locale.
    request.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.timeout = kThumbnailerTimeout;
    const auto outcome = runner.run(request);
    // Exit code 0 alone is not enough: the output must also begin as a PNG.
    const bool converted = outcome && !outcome->timed_out && outcome->exit_code == 0 && has_png_signature(temporary);
    // True means that cache_file now exists. False means the tool ran but gave no usable PNG;
    // errors are kept for a temporary file, a run or a rename that failed.
    if (converted && ::rename(temporary.c_str(), cache_file.c_str()) == 0) return true;
    // Saved before unlink, which may overwrite errno. It has meaning only when the conversion
    // succeeded and the rename did not.
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    if (!outcome) return error::fail(outcome.error());
    if (converted) return error::fail(error::app_error_from_io(std::error_code(rename_errno, std::generic_category())));
    return false;
}

}  // namespace

// The order of base_dirs is the precedence: the user's folders come before the system's, and the
// pixmaps folder is last.
IconLookup icon_lookup_from_environment() {
    IconLookup lookup;
    const std::string home = support::home_dir_or_root();
    lookup.base_dirs.push_back(support::xdg_base_dirs(home).data + "/icons");
    lookup.base_dirs.push_back(support::join_path(home, ".icons"));
    for (const std::string& folder : support::xdg_data_dirs()) lookup.base_dirs.push_back(folder + "/icons");
    lookup.base_dirs.emplace_back("/usr/share/pixmaps");
    // Without the schema, GSettings would abort on g_settings_new: ask the schema source first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source != nullptr ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema != nullptr) {
        // Asking GSettings for a key the schema lacks would abort the program, just as a missing
        // schema would.
        if (g_settings_schema_has_key(schema, "icon-theme")) {
            const platform::GRef<GSettings> settings(g_settings_new_full(schema, nullptr, nullptr));
            const GCharPtr theme(g_settings_get_string(settings.get(), "icon-theme"));
            if (theme && *theme != '\0') lookup.theme = std::string(theme.get());
        }
        // The lookup handed over a reference of its own, released here; the settings object held
        // its own while it lived.
        g_settings_schema_unref(schema);
    }
    return lookup;
}

// Looks in the user's theme with its parents, then hicolor, then loose files in the base folders.
// `size` plays no part in that last step.
std::optional<std::string> find_icon(const IconLookup& lookup, std::string_view name, int size) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    // Shared by the two searches: when the user's theme inherits hicolor, hicolor has already been
    // searched and the second call returns at once.
    std::set<std::string> visited;
    if (lookup.theme) {
        if (auto found = find_in_theme_chain(lookup, *lookup.theme, name, size, visited, 0)) return found;
    }
    if (auto found = find_in_theme_chain(lookup, std::string(kHicolor), name, size, visited, 0)) return found;
    // LookupFallbackIcon: the icon straight in a base folder (/usr/share/pixmaps/name.png).
    for (const std::string& base : lookup.base_dirs) {
        for (const std::string_view extension : kIconExtensions) {
            std::string file = base + "/" + std::string(name) + "." + std::string(extension);
            if (is_regular_file(file)) return file;
        }
    }
    return std::nullopt;
}

// Hashes the path followed by the size in bytes, so "/a/b.png" of 1234 bytes hashes as
// "/a/b.png1234". An icon whose size changes gets a new cache file; one that cannot be examined
// counts as size 0.
std::string icon_cache_key(const std::string& icon_path) {
    struct stat status {};
    const std::uint64_t size = ::stat(icon_path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return support::blake3_hex(icon_path + std::to_string(size)).substr(0, kCacheKeyLength);
}

// Three outcomes: an error for a bad path or a failed file operation or run, nullopt when the
// application has no icon to show, otherwise the data URL.
error::Result<std::optional<std::string>> app_icon_data_url(support::ProcessRunner& runner, const IconOptions& options,
                                                            std::string_view path) {
    const auto normalized = support::normalize_absolute_path(path);
    if (!normalized) return error::fail(error::invalid_path_error("invalid app path"));
    const auto kind = application_file_kind(*normalized);
    if (!kind) return error::fail(error::invalid_path_error("not an application bundle"));
    if (*kind == AppFileKind::AppImage) return std::nullopt;  // its icon lies inside the image
    const auto icon = icon_file_of(options, *normalized);
    if (!icon) return std::nullopt;
    std::error_code failure;
    // Must come before convert_icon, which creates its temporary file there. A folder that already
    // exists is no error.
    std::filesystem::create_directories(options.cache_dir, failure);
    if (failure) return error::fail(error::app_error_from_io(failure));
    const std::string cache_file = options.cache_dir + "/" + icon_cache_key(*icon) + ".png";
    struct stat status {};
    // Existence is enough to trust the cache name, since convert_icon puts a file there only by
    // renaming a finished PNG. A failed conversion leaves nothing behind, so the next call runs
    // the tool again.
    if (::stat(cache_file.c_str(), &status) != 0) {
        const auto converted = convert_icon(runner, options, *icon, cache_file);
        if (!converted) return error::fail(converted.error());
        if (!*converted) return std::nullopt;
    }
    const auto bytes = read_whole_file(cache_file, failure);
    if (!bytes) return error::fail(error::app_error_from_io(failure));
    return std::string(kDataUrlPrefix) + support::encode_base64(*bytes);
}

namespace {

// The path as the inventory lists it: relative ones from our working folder, lexically normal.
std::optional<std::string> listed_form(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::string absolute(path);
    // With /home/u as the working folder, "b.AppImage" becomes "/home/u/b.AppImage", the form that
    // can be compared with a discovered path.
    if (!absolute.starts_with("/")) {
        std::error_code failure;
        const auto here = std::filesystem::current_path(failure);
        if (failure) return std::nullopt;
        absolute = here.string() + "/" + absolute;
    }
    return support::normalize_absolute_path(absolute);
}

// Whether discovery lists an application at `path`: page script may name any
// file, and a desktop entry's Exec line runs whatever it says, so only what
// the Applications page itself shows is ever started.
bool is_listed_application(const ApplicationRoots& roots, const std::string& path) {
    const auto wanted = listed_form(path);
    if (!wanted) return false;
    // Discovery runs afresh on each call, so an application installed or removed a moment ago is
    // judged by the folders as they are now.
    const auto apps = discover_applications(roots);
    return std::any_of(apps.begin(), apps.end(),
                       [&](const DiscoveredApp& app) { return listed_form(app.path) == wanted; });
}

}  // namespace

error::Result<void> open_application(support::ProcessRunner& runner, const ApplicationRoots& roots,
                                     std::string_view path) {
    std::string target(path);
    // The file kind is checked first because it needs only this one file, while the listing walks
    // all the application folders.
    const auto kind = application_file_kind(target);
    if (!kind || !is_listed_application(roots, target)) {
        return error::fail(error::invalid_path_error("not an application bundle"));
    }
    // A relative name starting with "-" would read as an option.
    if (!target.starts_with("/")) target.insert(0, "./");
    support::ProcessRequest request;
    // A desktop entry is not a program, so gio reads it and runs its Exec line; an AppImage is
    // executable itself and gets no arguments.
    request.argv = *kind == AppFileKind::DesktopEntry ? std::vector<std::string>{"/usr/bin/gio", "launch", target}
                                                       : std::vector<std::string>{target};
    // The application gets the desktop session's environment, unlike the thumbnailer with its two
    // fixed variables.
    request.environment = support::desktop_session_environment();
    // Whether the application then starts is its own affair: only a failed start counts.
    return runner.start_detached(request);
}

commands::CommandResult get_app_icon_command(commands::CommandContext& context) {
    auto path = context.args.required("path", support::read_string);
    if (!path) return commands::argument_failure(std::move(path.error()));
    IconOptions options;
    options.cache_dir = support::join_path(context.state->safety->data_dir(), "IconCache");
    options.lookup = icon_lookup_from_environment();
    auto url = app_icon_data_url(*context.state->process_runner, options, *path);
    if (!url) return commands::app_failure(std::move(url.error()));
    // An application without an icon is a success with JSON null, so the caller can tell it from a
    // failure.
    return *url ? nlohmann::ordered_json(**url) : nlohmann::ordered_json(nullptr);
}

// The roots are read from the environment on each call. Success carries no data, hence the null,
// and it means the launch was started, not that the application is up.
commands::CommandResult open_application_command(commands::CommandContext& context) {
    auto path = context.args.required("path", support::read_string);
    if (!path) return commands::argument_failure(std::move(path.error()));
    if (auto opened = open_application(*context.state->process_runner, application_roots_from_environment(), *path);
        !opened) {
        return commands::app_failure(std::move(opened.error()));
    }
    return nlohmann::ordered_json(nullptr);
}

}  // namespace velmor::applications
