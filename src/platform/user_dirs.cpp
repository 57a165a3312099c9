#include "platform/user_dirs.hpp"

#include <fstream>
#include <optional>
#include <sstream>

#include "support/path_components.hpp"
#include "support/paths.hpp"

namespace velmor::platform {
namespace {

constexpr std::string_view kHomePrefix = "$HOME";

constexpr std::array<UserFolderNames, kUserFolders.size()> kFolderNames{{
    {"DESKTOP", "Desktop", "Desktop"},
    {"DOWNLOAD", "Downloads", "Downloads"},
    {"TEMPLATES", "Templates", ""},
    {"PUBLICSHARE", "Public", "Public"},
    {"DOCUMENTS", "Documents", "Documents"},
    {"MUSIC", "Music", "Music"},
    {"PICTURES", "Pictures", "Pictures"},
    {"VIDEOS", "Videos", "Movies"},
}};

std::string join(std::string base, std::string_view name) {
    if (base.empty() || base.back() != '/') base.push_back('/');
    base.append(name);
    return base;
}

// The text between double quotes, with the backslash escapes xdg-user-dirs
// writes (\" \\ \$ \`) undone; nullopt when the quoting is broken.
std::optional<std::string> unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string text;
    for (std::size_t index = 1; index < value.size(); ++index) {
        const char c = value[index];
        if (c == '"') return index + 1 == value.size() ? std::optional(text) : std::nullopt;
        if (c == '\\' && index + 1 < value.size()) {
            text.push_back(value[++index]);
            continue;
        }
        text.push_back(c);
    }
    return std::nullopt;
}

// "$HOME/x" and "$HOME" relative to the home folder, "/x" as it stands; the
// user-dirs.dirs(5) allows no other form, so anything else names no folder.
std::optional<std::string> resolve(const std::string& value, const std::string& home) {
    if (value == kHomePrefix) return home;
    if (value.starts_with(std::string(kHomePrefix) + "/")) return join(home, value.substr(kHomePrefix.size() + 1));
    if (value.starts_with('/')) return value;
    return std::nullopt;
}

// The folder the file names (an entry with ".." names none the format
// allows), else the default name in the home folder; nothing when the entry
// is the home folder itself.
std::optional<std::string> folder_path(const UserDirs& dirs, const UserFolderNames& names) {
    const auto entered = dirs.entry(names.key);
    auto named = entered ? support::normalize_absolute_path(*entered) : std::nullopt;
    if (!named) return support::normalize_absolute_path(join(dirs.home(), names.default_name));
    if (named == support::normalize_absolute_path(dirs.home())) return std::nullopt;
    return named;
}

}  // namespace

const UserFolderNames& user_folder_names(UserFolder folder) {
    return kFolderNames.at(static_cast<std::size_t>(folder));
}

UserDirs UserDirs::read(const std::string& home) {
    std::ifstream file(join(support::xdg_base_dirs(home).config, "user-dirs.dirs"), std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return parse(text.str(), home);
}

UserDirs UserDirs::parse(std::string_view text, const std::string& home) {
    UserDirs dirs;
    dirs.home_ = home;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::size_t equals = line.find('=', start);
        if (equals == std::string::npos) continue;
        const std::string_view name = std::string_view(line).substr(start, equals - start);
        if (!name.starts_with("XDG_") || !name.ends_with("_DIR") || name.size() <= 8) continue;
        const std::size_t end = line.find_last_not_of(" \t\r");
        const auto value = unquote(std::string_view(line).substr(equals + 1, end - equals));
        // A later line replaces an earlier one even when its own form is not
        // accepted: sourced by a shell, the file would leave that value.
        std::string key(name.substr(4, name.size() - 8));
        auto folder = value ? resolve(*value, home) : std::nullopt;
        if (folder) {
            dirs.folders_[std::move(key)] = std::move(*folder);
        } else {
            dirs.folders_.erase(key);
        }
    }
    for (const UserFolder folder : kUserFolders) {
        dirs.paths_.at(static_cast<std::size_t>(folder)) = folder_path(dirs, user_folder_names(folder));
    }
    return dirs;
}

std::optional<std::string> UserDirs::entry(std::string_view key) const {
    if (const auto found = folders_.find(key); found != folders_.end()) return found->second;
    return std::nullopt;
}

std::string UserDirs::folder(std::string_view key, std::string_view fallback_name) const {
    return entry(key).value_or(join(home_, fallback_name));
}

const std::optional<std::string>& UserDirs::path(UserFolder folder) const {
    return paths_.at(static_cast<std::size_t>(folder));
}

std::optional<std::string> UserDirs::display_path(UserFolder folder) const {
    auto folder_path = path(folder);
    const auto home = support::normalize_absolute_path(home_);
    if (!folder_path || !home) return folder_path;
    if (const auto below = support::relative_below(*folder_path, *home); below && !below->empty()) {
        return "~/" + std::string(*below);
    }
    return folder_path;
}

std::vector<std::string> UserDirs::paths() const {
    std::vector<std::string> all;
    for (const UserFolder folder : kUserFolders) {
        if (auto folder_path = path(folder)) all.push_back(std::move(*folder_path));
    }
    return all;
}

}  // namespace velmor::platform
