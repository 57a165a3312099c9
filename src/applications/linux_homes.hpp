// src/applications/linux_homes.hpp: where each macOS source of the
// applications inventory lives on Linux. One table, read by people; the code
// beside it (discovery, inventory, last_used, icons) does the reading.
#pragma once

#include <array>
#include <string_view>

namespace velmor::applications {

// A row holds one fact as three string views. They point at string literals, so a row owns nothing
// and stays valid for as long as the program runs.
struct LinuxHome {
    // The label that tells the rows apart; no check here keeps two rows from carrying the same
    // one.
    std::string_view fact;
    // May be a path, a property key or a whole command, so it is text to read and not a value to
    // pass on.
    std::string_view macos_home;
    // ID, Name, ICON, PID and PATH are placeholders: with the ID org.example.Notes,
    // "$XDG_CACHE_HOME, /ID" reads as $XDG_CACHE_HOME/org.example.Notes. Several sources in one
    // cell joined by "else" are in order of preference.
    std::string_view linux_home;
};

// The array's length is deduced from the rows, so a row can be added without touching a count.
// Neighbouring literals are joined with nothing between them: a piece that continues on the next
// line must carry its own space. A comma forgotten between two cells still compiles, but merges
// them and leaves linux_home empty. The rows on uninstalling, running and leftovers describe rules
// coded in uninstall.cpp, so a change there needs its row changed too. In the size row, an
// Installed-Size of 2048 means 2048 x 1024 = 2097152 bytes.
inline constexpr std::array kLinuxHomes{
    LinuxHome{"where applications are", "/Applications, ~/Applications, /System/Applications (depth 2)",
              "$XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS/applications (Flatpak's exports/share among "
              "them), depth 2, first file of a desktop-file ID wins; AppImages directly in ~/Applications"},
    LinuxHome{"an application", "a folder named *.app", "a desktop entry of Type=Application with a Name, "
              "NoDisplay and Hidden not true; a bare AppImage (name *.AppImage, or bytes 8-10 \"AI\" 1/2)"},
    LinuxHome{"bundle identifier", "CFBundleIdentifier", "the desktop-file ID without .desktop; an AppImage's file name"},
    LinuxHome{"name", "CFBundleDisplayName, CFBundleName", "the localised Name (GKeyFile); an AppImage's file name "
              "less .AppImage"},
    LinuxHome{"version", "CFBundleShortVersionString, CFBundleVersion",
              "X-AppImage-Version, else the owning package's Version (dpkg-query --show)"},
    LinuxHome{"executable", "CFBundleExecutable", "TryExec, else Exec's program (field codes and a leading env "
              "dropped; flatpak run: --command or the metadata's command in the deploy's files/bin)"},
    LinuxHome{"last used", "mdls -raw -name kMDItemLastUsedDate", "the program file's access time, when later than "
              "its modification time, on a mount (/proc/self/mountinfo) neither noatime nor ro"},
    LinuxHome{"App Store", "Contents/_MASReceipt/receipt", "a Flatpak (X-Flatpak, flatpak run) or Snap "
              "(X-SnapInstanceName, snapd's desktop folder, a program under /snap) application"},
    LinuxHome{"system application", "found under /System/Applications", "an entry of an $XDG_DATA_DIRS folder, a "
              "program a package owns (dpkg-query --search), a Flatpak or Snap, a program outside the home folder"},
    LinuxHome{"size", "allocated bytes of the bundle folder", "Installed-Size x 1024 of the owning package; the "
              "Flatpak deploy folder measured; else the entry plus a program inside the home folder"},
    LinuxHome{"icon", "CFBundleIconFile in Contents/Resources, converted by sips", "Icon=, an absolute file or a "
              "name by the Icon Theme Specification at 96 px, converted by gdk-pixbuf-thumbnailer -s 96"},
    LinuxHome{"opening", "/usr/bin/open -a PATH", "/usr/bin/gio launch PATH for an entry; an AppImage started "
              "itself; both detached in their own session"},
    LinuxHome{"what an uninstall removes", "the .app bundle", "the desktop entry (or the bare AppImage), and its "
              "program when that is a regular file inside the home folder; anything a package manager, Flatpak, "
              "Snap or root installed is listed but blocked"},
    LinuxHome{"running", "/bin/ps -Ac -o comm= equal to CFBundleExecutable", "a process of this user whose "
              "/proc/PID/exe is the program file (comm is cut to 15 bytes, the exe link is exact)"},
    LinuxHome{"leftovers", "~/Library: Application Support, Caches, Preferences, Containers, Logs, Saved Application "
              "State, WebKit, Application Scripts, HTTPStorages, Preferences/ByHost, LaunchAgents, Group Containers",
              "$XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME and $XDG_STATE_HOME, each /ID and /Name; "
              "$XDG_CONFIG_HOME/autostart entries named ID.desktop or starting the program; "
              "$XDG_DATA_HOME/icons/hicolor/*/apps/ICON.{png,svg,xpm}"},
    LinuxHome{"a container (may hold documents)", "~/Library/Containers, ~/Library/Group Containers",
              "$XDG_DATA_HOME/ID and /Name (\"Application Data\")"},
};

}  // namespace velmor::applications
