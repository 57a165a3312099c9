// The protection tables of the safety policy, private to filesystem/safety.cpp:
// the macOS policy kept word for word, then the Linux profile, which can only
// make a verdict stricter. safety.cpp holds the verdict that reads them.
#pragma once

#include <array>
#include <string_view>

namespace velmor::filesystem::safety_tables {

// Tested in this order; the reason names the first that matches.
inline constexpr std::array<std::string_view, 20> kMacosSystemLocations = {
    "/System",          "/bin",           "/sbin",
    "/usr/bin",         "/usr/sbin",      "/usr/lib",
    "/usr/libexec",     "/usr/share",     "/etc",
    "/private/etc",     "/private/var/db", "/private/var/root",
    "/var/db",          "/Library/Apple", "/Library/Keychains",
    "/Library/Security", "/Library/SystemExtensions", "/Library/Extensions",
    "/cores",           "/dev",
};

// Equality only: what lies inside them is judged by the other rules.
inline constexpr std::array<std::string_view, 11> kTopLevelSystemFolders = {
    "/Applications", "/Library", "/Users", "/Volumes", "/private", "/usr",
    "/var",          "/opt",     "/tmp",   "/private/tmp", "/private/var",
};

// Relative to the home folder, equality only.
inline constexpr std::array<std::string_view, 16> kUntouchableHomeFolders = {
    "Desktop",
    "Documents",
    "Downloads",
    "Library",
    "Movies",
    "Music",
    "Pictures",
    "Public",
    "Applications",
    "Library/Caches",
    "Library/Logs",
    "Library/Application Support",
    "Library/Containers",
    "Library/Group Containers",
    "Library/Preferences",
    ".Trash",
};

// Relative to the home folder, prefix.
inline constexpr std::array<std::string_view, 6> kSecuritySensitiveHomeLocations = {
    ".ssh", ".gnupg", "Library/Keychains", "Library/Cookies", ".password-store",
    "Library/Application Support/com.apple.TCC",
};

struct PersonalDataLocation {
    std::string_view location;  // relative to the home folder, prefix
    std::string_view reason;
};

inline constexpr std::array<PersonalDataLocation, 12> kPersonalDataLocations = {{
    {"Library/Mail", "Mail data"},
    {"Library/Messages", "Messages history"},
    {"Library/Application Support/MobileSync", "iPhone/iPad backups"},
    {"Library/Mobile Documents", "iCloud Drive contents"},
    {"Library/Application Support/AddressBook", "Contacts database"},
    {"Library/Calendars", "Calendar data"},
    {"Library/Safari", "Safari bookmarks and history"},
    {"Library/Application Support/1Password", "Password manager data"},
    {".config", "Tool configuration"},
    {".aws", "Cloud credentials"},
    {".kube", "Cluster credentials"},
    {".docker/config.json", "Container registry credentials"},
}};

// The personal-data location an uninstalled application's settings lie in.
inline constexpr std::string_view kToolConfigurationLocation = ".config";

inline constexpr std::array<std::string_view, 3> kMediaLibrarySuffixes = {".photoslibrary", ".musiclibrary", ".tvlibrary"};

inline constexpr std::array<std::string_view, 3> kRepositoryMarkers = {".git", ".hg", ".svn"};

// The first component below a repository root, exact.
inline constexpr std::array<std::string_view, 11> kBuildOutputNames = {
    "target", "node_modules", "build", "dist", ".gradle", "DerivedData",
    "__pycache__", ".pytest_cache", ".next", ".turbo", ".parcel-cache",
};

// Outside the home folder, prefix.
inline constexpr std::array<std::string_view, 3> kRegenerableSystemLocations = {
    "/private/var/folders", "/Library/Caches", "/Library/Logs"};

// Relative to the home folder, prefix.
inline constexpr std::array<std::string_view, 13> kRegenerableHomeLocations = {
    "Library/Caches",
    "Library/Logs",
    "Library/Developer/Xcode/DerivedData",
    "Library/Developer/CoreSimulator/Caches",
    "Library/Application Support/CrashReporter",
    "Library/Logs/DiagnosticReports",
    ".npm/_cacache",
    ".cache",
    ".cargo/registry/cache",
    ".gradle/caches",
    "Library/pnpm/store",
    ".pnpm-store",
    ".Trash",
};

// Linux system folders, prefix, tested in this order. /bin, /sbin, /usr/bin,
// /usr/sbin, /usr/lib, /usr/libexec, /usr/share and /etc are already blocked
// by the macOS table above.
inline constexpr std::array<std::string_view, 16> kLinuxSystemLocations = {
    "/boot",      "/proc",      "/sys",        "/run",     "/lib",       "/lib32",
    "/lib64",     "/libx32",    "/usr/lib32",  "/usr/lib64", "/usr/libx32", "/var/lib",
    "/var/spool", "/snap",      "/root",       "/lost+found",
};

// Where other users' home folders live.
inline constexpr std::string_view kLinuxHomesRoot = "/home";

struct LinuxProtectedLocation {
    std::string_view location;  // prefix
    std::string_view reason;    // {} is the location
};

inline constexpr std::array<LinuxProtectedLocation, 3> kLinuxProtectedLocations = {{
    {"/media", "Mounted volume ({})"},
    {"/mnt", "Mounted volume ({})"},
    {"/srv", "Data served by this computer ({})"},
}};

// The folders a Linux home keeps for the desktop, placed against the base
// folder they live in: the home folder or one of the XDG base directories,
// wherever the environment puts them.
enum class LinuxBase { Home, Cache, Config, Data, State };

struct LinuxHomeLocation {
    LinuxBase base;
    std::string_view relative;  // below the base; "" for the base folder itself
    std::string_view reason;    // {} is the location as ~/... or absolute
};

// Blocked when the path is the folder itself, as the macOS home folders are;
// each XDG user folder of user-dirs.dirs joins them. What is inside is judged
// by the other rules: a cache inside ~/.cache stays regenerable.
//
// | macOS                         | Linux                                   |
// |-------------------------------|-----------------------------------------|
// | ~/Library/Caches              | $XDG_CACHE_HOME (~/.cache)              |
// | ~/Library/Preferences         | $XDG_CONFIG_HOME (~/.config)            |
// | ~/Library/Application Support | $XDG_DATA_HOME (~/.local/share), ~/.local |
// | ~/Library/Logs                | $XDG_STATE_HOME (~/.local/state)        |
// | ~/.Trash                      | $XDG_DATA_HOME/Trash with files/, info/ |
// | ~/Desktop, ~/Downloads ...    | the folders of user-dirs.dirs           |
inline constexpr std::string_view kFolderItselfReason = "The {} folder itself";
inline constexpr std::array<LinuxHomeLocation, 8> kLinuxHomeFoldersThemselves = {{
    {LinuxBase::Cache, "", kFolderItselfReason},
    {LinuxBase::Config, "", kFolderItselfReason},
    {LinuxBase::Data, "", kFolderItselfReason},
    {LinuxBase::State, "", kFolderItselfReason},
    {LinuxBase::Home, ".local", kFolderItselfReason},
    // The home Trash of the freedesktop.org Trash specification and its two parts.
    {LinuxBase::Data, "Trash", kFolderItselfReason},
    {LinuxBase::Data, "Trash/files", kFolderItselfReason},
    {LinuxBase::Data, "Trash/info", kFolderItselfReason},
}};

// Prefix; blocked as the macOS security-sensitive locations are.
inline constexpr std::string_view kSecuritySensitiveReason = "Security-sensitive location ({})";
inline constexpr std::array<LinuxHomeLocation, 3> kLinuxSecuritySensitiveLocations = {{
    {LinuxBase::Data, "keyrings", kSecuritySensitiveReason},  // GNOME Keyring
    {LinuxBase::Data, "kwalletd", kSecuritySensitiveReason},  // KDE Wallet
    {LinuxBase::Home, ".pki", kSecuritySensitiveReason},      // NSS certificate and key database
}};

// Live state of the desktop's own services, never offered by any rule and
// blocked. A service keeps its sockets and shared files in
// g_get_user_runtime_dir(), which the GLib reference documents as
// $XDG_RUNTIME_DIR "or, in the case that this variable is not set, ...
// g_get_user_cache_dir()": without a runtime folder (a session started by
// su, ssh or some display managers) they land in the cache folder.
inline constexpr std::string_view kLiveStateReason = "Live state of a running desktop service ({})";
inline constexpr std::array<LinuxHomeLocation, 3> kLinuxLiveStateLocations = {{
    // at-spi2-core's at-spi-bus-launcher: the accessibility bus socket, in
    // g_get_user_runtime_dir()/at-spi.
    {LinuxBase::Cache, "at-spi", kLiveStateReason},
    // dconf (libdconf, dconf(7)): the "user" file that tells every running
    // program the database changed, in g_get_user_runtime_dir()/dconf.
    {LinuxBase::Cache, "dconf", kLiveStateReason},
    // IBus: the socket every input context talks to. ibus-daemon's built-in
    // default for --address (ibus-daemon(1)) is unix:tmpdir=$XDG_CACHE_HOME/ibus,
    // whatever the runtime folder (IBus 1.5.27, Debian 12). Fcitx 5 keeps
    // nothing here: without a runtime folder it uses /tmp/fcitx-runtime-UID,
    // whose sockets the special-file rule below keeps.
    {LinuxBase::Cache, "ibus", kLiveStateReason},
}};

// Sockets, FIFOs and device files belong to a running program or the kernel:
// blocked wherever they are.
inline constexpr std::string_view kSpecialFileReason = "A socket, pipe or device file of a running program";

// Prefix; protected as the macOS mail and browser data are.
inline constexpr std::string_view kMailReason = "Mail data";
inline constexpr std::string_view kBrowserProfileReason = "Browser profile: bookmarks, history, passwords and sign-ins";
inline constexpr std::array<LinuxHomeLocation, 17> kLinuxPersonalDataLocations = {{
    // Thunderbird's profiles hold the mail: the Debian package, the Snap and the Flatpak.
    {LinuxBase::Home, ".thunderbird", kMailReason},
    {LinuxBase::Home, "snap/thunderbird/common/.thunderbird", kMailReason},
    {LinuxBase::Home, ".var/app/org.mozilla.Thunderbird/.thunderbird", kMailReason},
    // Evolution's mail, contacts and calendars (its caches are in the cache folder).
    {LinuxBase::Data, "evolution", kMailReason},
    // The browsers' profiles; their disk caches live in the cache folder and stay regenerable.
    {LinuxBase::Home, ".mozilla/firefox", kBrowserProfileReason},
    {LinuxBase::Home, "snap/firefox/common/.mozilla/firefox", kBrowserProfileReason},
    {LinuxBase::Home, ".var/app/org.mozilla.firefox/.mozilla/firefox", kBrowserProfileReason},
    {LinuxBase::Config, "chromium", kBrowserProfileReason},
    {LinuxBase::Home, "snap/chromium/common/chromium", kBrowserProfileReason},
    {LinuxBase::Config, "google-chrome", kBrowserProfileReason},
    {LinuxBase::Config, "google-chrome-beta", kBrowserProfileReason},
    {LinuxBase::Config, "google-chrome-unstable", kBrowserProfileReason},
    {LinuxBase::Config, "BraveSoftware", kBrowserProfileReason},
    {LinuxBase::Config, "microsoft-edge", kBrowserProfileReason},
    {LinuxBase::Config, "vivaldi", kBrowserProfileReason},
    {LinuxBase::Config, "opera", kBrowserProfileReason},
    {LinuxBase::Home, ".var/app/org.chromium.Chromium/config/chromium", kBrowserProfileReason},
}};

inline constexpr std::string_view kNotNormalizedReason = "Path is not an absolute, normalized path";
inline constexpr std::string_view kPersonalDataReason = "Personal data — requires your review";
inline constexpr std::string_view kRegenerableReason = "Regenerable cache, log or temporary data";

}  // namespace velmor::filesystem::safety_tables
