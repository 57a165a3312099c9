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

// Relative to the home folder, prefix; blocked as the macOS security-sensitive locations are.
inline constexpr std::array<std::string_view, 2> kLinuxSecuritySensitiveHomeLocations = {".local/share/keyrings", ".pki"};

inline constexpr std::string_view kNotNormalizedReason = "Path is not an absolute, normalized path";
inline constexpr std::string_view kPersonalDataReason = "Personal data — requires your review";
inline constexpr std::string_view kRegenerableReason = "Regenerable cache, log or temporary data";

}  // namespace velmor::filesystem::safety_tables
