// src/applications/discovery.hpp: finding the applications installed for the
// user: the desktop entries of the XDG data folders in menu precedence, and
// the AppImages of ~/Applications that no entry starts. What each macOS source
// became on Linux is in linux_homes.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::applications {

// Where applications are looked for.
struct ApplicationRoots {
    std::string home;
    std::string user_data;                 // $XDG_DATA_HOME
    std::vector<std::string> system_data;  // $XDG_DATA_DIRS, in order
    std::string appimage_folder;           // ~/Applications
    std::string path_variable;             // PATH, for bare program names
};

// From HOME, XDG_DATA_HOME, XDG_DATA_DIRS and PATH (each with the XDG default).
[[nodiscard]] ApplicationRoots application_roots_from_environment();

enum class AppStore { None, Flatpak, Snap };

struct DiscoveredApp {
    std::string path;       // the entry's path (a bare AppImage's own), as found
    std::string bundle_id;  // the desktop-file ID without ".desktop"; a bare AppImage's file name
    std::string name;       // the localised Name; a bare AppImage's file name less ".AppImage"
    bool in_system_folder = false;  // found below an $XDG_DATA_DIRS folder
    bool is_bare_appimage = false;
    AppStore store = AppStore::None;
    std::optional<std::string> program;           // absolute; may not exist (a stale user entry)
    std::optional<std::string> appimage_version;  // X-AppImage-Version
    std::optional<std::string> flatpak_deploy;    // a Flatpak's deployed folder (…/app/ID/current/active)
    std::optional<std::string> icon;              // the entry's Icon value
};

// Every listed application, in discovery order: the user's entries, each
// system folder's, then the bare AppImages. A desktop-file ID is decided by
// its first file; unreadable folders and malformed entries are passed over.
[[nodiscard]] std::vector<DiscoveredApp> discover_applications(const ApplicationRoots& roots);

// The application at one normalised path, as discovery would list it: an
// entry of an applications folder of `roots` (user's first) with that
// folder's ID and system mark, any other entry with its file name as ID, or a
// bare AppImage. nullopt when the path is none of these, or is an entry that
// discovery would not list (unreadable, not an application, hidden).
[[nodiscard]] std::optional<DiscoveredApp> discover_application_at(const ApplicationRoots& roots,
                                                                   const std::string& path);

// The names in a folder but "." and "..", sorted (so that two files of one
// ID decide the same way every time); none when it cannot be listed.
[[nodiscard]] std::vector<std::string> folder_names(const std::string& folder);

// The desktop-file ID of a path relative to an applications folder: "/"
// becomes "-" ("kde/foo.desktop" is "kde-foo.desktop").
[[nodiscard]] std::string desktop_file_id(std::string_view relative_path);

// Exec's arguments with the field codes dropped ("%f" and the others as whole
// arguments, "%%" kept as "%").
[[nodiscard]] std::vector<std::string> drop_field_codes(const std::vector<std::string>& arguments);

// The program an Exec line starts: a leading `env` with its options and
// assignments skipped; for `flatpak run … ID` the command inside the app's
// deploy (`--command`, else the app's metadata), which needs `flatpak_deploy`.
// Relative names are looked up in `path_variable`. nullopt when nothing is named.
[[nodiscard]] std::optional<std::string> exec_program(std::string_view exec, std::string_view path_variable,
                                                      const std::optional<std::string>& flatpak_deploy);

// The app ID of `flatpak run … ID` (its ref cut at the first "/"), or nullopt
// when the Exec line runs something else.
[[nodiscard]] std::optional<std::string> flatpak_run_id(std::string_view exec);

// A regular file (links followed) whose name ends in ".AppImage" in any case,
// or whose bytes 8–10 are "AI" and 1 or 2 (the AppImage magic). The header is
// read through filesystem::open_for_reading, so finding an AppImage does not
// count as using it (another user's file, which refuses O_NOATIME, is read plainly).
[[nodiscard]] bool is_appimage(const std::string& path);

// What the icon and open commands accept as an application: a regular file
// (links followed) named exactly "….desktop", or an AppImage.
enum class AppFileKind { DesktopEntry, AppImage };
[[nodiscard]] std::optional<AppFileKind> application_file_kind(const std::string& path);

}  // namespace velmor::applications
