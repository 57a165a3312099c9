// src/platform/user_dirs.hpp: the user's own folders (downloads, desktop, ...)
// as xdg-user-dirs names them in $XDG_CONFIG_HOME/user-dirs.dirs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

class UserDirs {
public:
    // Reads $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when the variable is
    // unset or relative); a missing or unreadable file names no folder.
    [[nodiscard]] static UserDirs read(const std::string& home);
    // The file's text: lines XDG_<KEY>_DIR="$HOME/..." or "/...", shell quoting;
    // any other value (a relative path) is left out.
    [[nodiscard]] static UserDirs parse(std::string_view text, const std::string& home);

    // The folder of `key` ("DOWNLOAD", "DESKTOP", "DOCUMENTS" ...), or the home
    // folder joined with `fallback_name` when the file does not name it.
    [[nodiscard]] std::string folder(std::string_view key, std::string_view fallback_name) const;

    // The folder the file names for `key`, expanded but not normalised; nothing
    // when the file does not name it in one of the two accepted forms. The last
    // line for a key wins, as when the shell sources the file.
    [[nodiscard]] std::optional<std::string> entry(std::string_view key) const;

    [[nodiscard]] std::string download() const { return folder("DOWNLOAD", "Downloads"); }
    [[nodiscard]] std::string desktop() const { return folder("DESKTOP", "Desktop"); }
    [[nodiscard]] std::string documents() const { return folder("DOCUMENTS", "Documents"); }
    [[nodiscard]] std::string pictures() const { return folder("PICTURES", "Pictures"); }

private:
    std::string home_;
    std::map<std::string, std::string, std::less<>> folders_;
};

}  // namespace velmor::platform
