// src/platform/user_dirs.hpp: the user's own folders (downloads, desktop, ...)
// as xdg-user-dirs names them in $XDG_CONFIG_HOME/user-dirs.dirs. Every
// feature that names a personal folder asks this one reader.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

// The folders of user-dirs.dirs(5), in the order xdg-user-dirs writes them.
enum class UserFolder { Desktop, Download, Templates, PublicShare, Documents, Music, Pictures, Videos };
inline constexpr std::array kUserFolders{UserFolder::Desktop,   UserFolder::Download, UserFolder::Templates,
                                         UserFolder::PublicShare, UserFolder::Documents, UserFolder::Music,
                                         UserFolder::Pictures,  UserFolder::Videos};

// Where each folder lives on the two systems. macOS gives every user the
// same English names; on Linux the locale (or the user) picks them when the
// account is made, and xdg-user-dirs-update records the choice.
//
// | folder       | macOS        | Linux: key of user-dirs.dirs, else the default |
// |--------------|--------------|------------------------------------------------|
// | desktop      | ~/Desktop    | XDG_DESKTOP_DIR, else ~/Desktop                |
// | download     | ~/Downloads  | XDG_DOWNLOAD_DIR, else ~/Downloads             |
// | templates    | (none)       | XDG_TEMPLATES_DIR, else ~/Templates            |
// | public share | ~/Public     | XDG_PUBLICSHARE_DIR, else ~/Public             |
// | documents    | ~/Documents  | XDG_DOCUMENTS_DIR, else ~/Documents            |
// | music        | ~/Music      | XDG_MUSIC_DIR, else ~/Music                    |
// | pictures     | ~/Pictures   | XDG_PICTURES_DIR, else ~/Pictures              |
// | videos       | ~/Movies     | XDG_VIDEOS_DIR, else ~/Videos                  |
struct UserFolderNames {
    std::string_view key;           // between "XDG_" and "_DIR"
    std::string_view default_name;  // below the home folder, when the file names no folder
    std::string_view macos_name;    // below the home folder on macOS; empty when it has none
};
[[nodiscard]] const UserFolderNames& user_folder_names(UserFolder folder);

class UserDirs {
public:
    // Reads user-dirs.dirs in the XDG config folder of `home` (support::xdg_base_dirs);
    // a missing or unreadable file names no folder.
    [[nodiscard]] static UserDirs read(const std::string& home);
    // The file's text: lines XDG_<KEY>_DIR="$HOME/..." or "/...", shell quoting;
    // any other value (a relative path) is left out.
    [[nodiscard]] static UserDirs parse(std::string_view text, const std::string& home);

    // The folder, lexically normalised: the file's entry, else the home folder
    // joined with the default name. Nothing when the file points the folder at
    // the home folder itself, which is how xdg-user-dirs switches one off.
    [[nodiscard]] const std::optional<std::string>& path(UserFolder folder) const;
    // path() as settings and pages write a folder: "~/Name" inside the home
    // folder, the absolute path elsewhere.
    [[nodiscard]] std::optional<std::string> display_path(UserFolder folder) const;
    // Every folder path() gives, in table order.
    [[nodiscard]] std::vector<std::string> paths() const;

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

    [[nodiscard]] const std::string& home() const noexcept { return home_; }

private:
    std::string home_;
    std::map<std::string, std::string, std::less<>> folders_;
    std::array<std::optional<std::string>, kUserFolders.size()> paths_;  // path(), worked out once
};

}  // namespace velmor::platform
