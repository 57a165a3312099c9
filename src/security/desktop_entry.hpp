// src/security/desktop_entry.hpp: what a freedesktop.org desktop entry says
// about the program it starts. On Linux an application is a desktop entry of
// Type=Application where macOS has an .app bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::security {

struct DesktopEntry {
    std::string type;                    // "Application", "Link", "Directory" ...
    std::optional<std::string> exec;     // the Exec value, key-file escapes undone
    std::optional<std::string> program;  // Exec's first argument, found on PATH when bare
    std::optional<std::string> name;     // Name, unlocalised
    std::optional<std::string> try_exec;
    bool hidden = false;                 // Hidden=true
    bool autostart_enabled = true;       // X-GNOME-Autostart-enabled
    std::vector<std::string> only_show_in;
    std::vector<std::string> not_show_in;
};

// The group "[Desktop Entry]" (or `group`, e.g. "[Thumbnailer Entry]") of a
// key file; nullopt when the file cannot be read, is larger than 1 MiB, is
// not UTF-8 or has no such group. The first value of a key counts.
[[nodiscard]] std::optional<DesktopEntry> read_desktop_entry(const std::string& path,
                                                             std::string_view group = "[Desktop Entry]");
[[nodiscard]] std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view path_variable,
                                                              std::string_view group = "[Desktop Entry]");

// An application's entry as a menu reads it, through GLib's key-file reader
// (every escape of the Desktop Entry Specification, the localised Name).
struct ApplicationEntry {
    std::string type;
    std::optional<std::string> name;  // Name for the process's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG)
    std::optional<std::string> exec;
    std::optional<std::string> try_exec;
    std::optional<std::string> icon;
    bool no_display = false;
    bool hidden = false;
    std::optional<std::string> appimage_version;  // X-AppImage-Version
    std::optional<std::string> flatpak_id;        // X-Flatpak, set on the entries Flatpak exports
    std::optional<std::string> snap_instance;     // X-SnapInstanceName, set on the entries snapd exports
};

// nullopt when the file cannot be read (as for read_desktop_entry), or GLib
// finds it malformed or without the group "Desktop Entry".
[[nodiscard]] std::optional<ApplicationEntry> read_application_entry(const std::string& path);
[[nodiscard]] std::optional<ApplicationEntry> parse_application_entry(std::string_view text);

// Exec's arguments by the Desktop Entry Specification's quoting rules (double quotes, with
// \" \` \$ \\ escaped inside); nullopt for broken quoting.
[[nodiscard]] std::optional<std::vector<std::string>> split_exec_arguments(std::string_view exec);

// A name without "/" looked up in the folders of `path_variable` as the
// desktop does (the first executable regular file); not found, or a name
// with "/": the name as it stands.
[[nodiscard]] std::string find_program(std::string_view name, std::string_view path_variable);

}  // namespace velmor::security
