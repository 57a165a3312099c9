/*
 * Builds paths from environment variables, falling back to the password database and fixed
 * defaults, and caches nothing: each call reads the environment again. The application's own paths
 * start at home_dir_or_root, pass through resolve_xdg_base_dirs, which accepts or replaces each
 * variable's value, and gain their last components in join_path. On that route the reasons for
 * ignored values are dropped, so a caller that wants to report them must call
 * resolve_xdg_base_dirs itself.
 */
#include "support/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmor::support {
namespace {

constexpr std::string_view kBundleIdentifier = "ai.velmor.one";

// One row per variable; the member pointer lets a single loop fill a different field for each row.
// The name must outlive the resolution, because `ignored` keeps a view of it.
struct XdgVariable {
    std::string_view name;
    std::string_view default_below_home;
    std::string XdgBaseDirs::*field;
};

// In the order of the struct, which is the order `ignored` reports them in.
constexpr XdgVariable kXdgVariables[] = {
    {"XDG_CACHE_HOME", ".cache", &XdgBaseDirs::cache},
    {"XDG_CONFIG_HOME", ".config", &XdgBaseDirs::config},
    {"XDG_DATA_HOME", ".local/share", &XdgBaseDirs::data},
    {"XDG_STATE_HOME", ".local/state", &XdgBaseDirs::state},
};

// Without trailing slashes ("/" stays "/").
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether `folder` is `path` or one of its ancestors, compared by whole components.
bool is_same_or_above(std::string_view folder, std::string_view path) {
    // "/" needs its own case, since the test below would look for a second slash at path[1]. For
    // "/home/an" and "/home/ann", path[8] is "n", so a shared prefix alone is not enough.
    if (folder == "/" || folder == path) return true;
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Why the value cannot be used, or nothing when it can.
std::optional<std::string_view> unusable_because(const std::string& value, const std::string& home) {
    if (value.empty() || value.front() != '/') return "not an absolute path";
    // Compared as text before the disk is touched. The home folder loses its trailing slashes here
    // as the value did in the caller, so "/home/ann/" and "/home/ann" count as equal.
    if (is_same_or_above(value, without_trailing_slashes(home))) return "the home folder or a folder above it";
    struct stat status {};
    if (::stat(value.c_str(), &status) != 0) {
        // Only ENOENT is accepted; other errors, such as a denied search permission, reject the
        // value.
        return errno == ENOENT ? std::nullopt : std::optional<std::string_view>("cannot be looked at");
    }
    if (!S_ISDIR(status.st_mode)) return "not a folder";
    // stat follows links, so type and owner are those of the link's target.
    if (status.st_uid != ::geteuid()) return "a folder of another user";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` still null means no entry for the uid. pw_dir points into
    // `buffer`, so it is copied before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::string home_dir_or_root() { return home_dir().value_or("/"); }

std::vector<std::string> xdg_data_dirs() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    const std::string_view list =
        value != nullptr && *value != '\0' ? std::string_view(value) : std::string_view("/usr/local/share:/usr/share");
    std::vector<std::string> folders;
    std::size_t start = 0;
    // With "/a:/b/" the starts are 0 and 3, then 7 passes the size of 6 and ends the loop.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        std::string folder(list.substr(start, end - start));
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // If every entry is dropped the result is empty; the default list is not brought back.
        if (!folder.empty() && folder.front() == '/') folders.push_back(std::move(folder));
        start = end + 1;
    }
    return folders;
}

std::optional<std::string> real_path(const std::string& path) {
    // With a null second argument realpath allocates the result by malloc, so it must be released
    // with free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::string join_path(std::string base, std::string_view component) {
    // An empty base also gains the slash, so "" and "/" both give "/x" for "x".
    if (base.empty() || base.back() != '/') base.push_back('/');
    base.append(component);
    return base;
}

XdgResolution resolve_xdg_base_dirs(const std::string& home) {
    XdgResolution resolution;
    for (const XdgVariable& variable : kXdgVariables) {
        std::string& folder = resolution.dirs.*variable.field;
        // An empty value counts as unset, as the XDG Base Directory Specification says.
        const char* value = std::getenv(std::string(variable.name).c_str());
        if (value != nullptr && *value != '\0') {
            const std::string text = without_trailing_slashes(value);
            if (const auto reason = unusable_because(text, home)) {
                resolution.ignored.push_back({variable.name, *reason});
            } else {
                folder = text;
                // Skips the default below, which serves both unset and rejected values.
                continue;
            }
        }
        folder = join_path(home, variable.default_below_home);
    }
    return resolution;
}

XdgBaseDirs xdg_base_dirs(const std::string& home) { return resolve_xdg_base_dirs(home).dirs; }

XdgBaseDirs xdg_base_dirs() { return xdg_base_dirs(home_dir_or_root()); }

std::string app_data_dir() { return join_path(xdg_base_dirs().data, kBundleIdentifier); }

std::string database_path() { return join_path(app_data_dir(), "velmor.db"); }

std::string quarantine_dir() { return join_path(app_data_dir(), "Quarantine"); }

std::string app_log_dir() { return join_path(join_path(xdg_base_dirs().state, kBundleIdentifier), "logs"); }

std::string app_cache_dir() { return join_path(xdg_base_dirs().cache, kBundleIdentifier); }

}  // namespace velmor::support
