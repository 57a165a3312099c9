/*
 * Turns desktop entry text into records by two separate routes that share only the bounded reader
 * read_entry_text. The first walks the lines itself: it checks the encoding, picks the keys of one
 * group, undoes the key-file escapes, and then splits Exec and looks up its first argument in the
 * given folders. The second resolves a link if the path is one and leaves syntax, escapes and
 * localised names to GLib. On both routes the read step hands plain text to a parse step that
 * touches no entry file. Nothing is kept between calls, and failure is reported as nullopt.
 */
#include "security/desktop_entry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <sstream>
#include <utility>

#include <glib.h>

#include "filesystem/read_only_file.hpp"
#include "platform/glib_handles.hpp"
#include "support/paths.hpp"
#include "support/unique_handle.hpp"

namespace velmor::security {
namespace {

// Where a desktop looks when PATH is not set.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
// Desktop entries are small; a larger file is not one.
constexpr std::size_t kMaxEntryBytes = 1 << 20;

// The key file's string escapes: \s \n \t \r \\ (applied before Exec's quoting).
std::string unescape_value(std::string_view value) {
    std::string text;
    for (std::size_t index = 0; index < value.size(); ++index) {
        // A lone backslash at the very end has no partner and is copied as it stands; the same
        // test keeps the read of the next character in range.
        if (value[index] != '\\' || index + 1 == value.size()) {
            text.push_back(value[index]);
            continue;
        }
        switch (const char next = value[++index]) {
            case 's': text.push_back(' '); break;
            case 'n': text.push_back('\n'); break;
            case 't': text.push_back('\t'); break;
            case 'r': text.push_back('\r'); break;
            case '\\': text.push_back('\\'); break;
            // An unknown pair keeps its backslash, because later steps need it: "\;" must reach
            // split_list whole, and a backslash before a double quote must reach
            // split_exec_arguments.
            default: text.push_back('\\'); text.push_back(next); break;
        }
    }
    return text;
}

bool is_executable_file(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link to a program counts. The regular-file test is needed because
    // X_OK also succeeds on a folder that may be searched.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string_view trim_blanks(std::string_view text) {
    // The "\r" removes what std::getline leaves of a CRLF line end.
    const std::size_t start = text.find_first_not_of(" \t\r");
    // Text of blanks only must stop here: substr throws when its start is npos.
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// A string list value ("GNOME;KDE;"), separated by unescaped ";".
std::vector<std::string> split_list(std::string_view value) {
    std::vector<std::string> items;
    std::string current;
    for (std::size_t index = 0; index < value.size(); ++index) {
        // "A;;B\;C" gives two items, "A" and "B;C": the empty one is dropped and the escaped
        // separator becomes part of its item.
        if (value[index] == '\\' && index + 1 < value.size() && value[index + 1] == ';') {
            current.push_back(';');
            ++index;
        } else if (value[index] == ';') {
            if (!current.empty()) items.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before it is filled
            // again.
            current.clear();
        } else {
            current.push_back(value[index]);
        }
    }
    // The last item counts even without a closing ";".
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}

// Opened as a regular file only: a FIFO named like an entry must not hold the scan.
std::optional<std::string> read_entry_text(const std::string& path) {
    const auto file = filesystem::ReadOnlyFile::open(path);
    if (!file) return std::nullopt;
    // Sized by the open file, plus one byte to notice one that grew past the cap meanwhile.
    const auto size = file->size();
    if (!size || *size > kMaxEntryBytes) return std::nullopt;
    // A file of exactly 1048576 bytes gets a buffer of 1048577. If the read fills that last byte,
    // the count exceeds the cap and the file is refused.
    std::string text(*size + 1, '\0');
    const auto count = file->read_at(0, std::as_writable_bytes(std::span(text)));
    if (!count || *count > kMaxEntryBytes) return std::nullopt;
    // Cuts off the zero bytes the read did not fill, the spare one among them.
    text.resize(*count);
    return text;
}

using KeyFilePtr = support::UniqueHandle<GKeyFile, g_key_file_unref>;
using platform::GCharPtr;

}  // namespace

// One pass with two flags: quoted says whether blanks are literal, in_argument whether an argument
// has begun. The text a "b c"d "" gives three arguments: "a", "b cd" and an empty one, since
// quotes only switch the mode and do not end an argument. Empty text gives an empty list, not
// nullopt, so a caller must test for that before taking the first argument.
std::optional<std::vector<std::string>> split_exec_arguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;
    bool quoted = false;
    for (std::size_t index = 0; index < exec.size(); ++index) {
        const char c = exec[index];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && index + 1 < exec.size() && std::string_view("\"`$\\").find(exec[index + 1]) != std::string_view::npos) {
                // Only these four characters lose their backslash; before any other one it is kept
                // as text.
                current.push_back(exec[++index]);
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            // Tests the flag, not the text, so that an argument written as "" is kept while a run
            // of several blanks adds nothing.
            if (in_argument) arguments.push_back(std::move(current));
            current.clear();
            in_argument = false;
            continue;
        }
        in_argument = true;
        if (c == '"') {
            quoted = true;
        } else {
            current.push_back(c);
        }
    }
    // A quote left open refuses the whole line, including the arguments already split.
    if (quoted) return std::nullopt;
    if (in_argument) arguments.push_back(std::move(current));
    return arguments;
}

std::string find_program(std::string_view name, std::string_view path_variable) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::string(name);
    std::size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14 and the loop ends. start may equal
    // the size, as after a trailing ":"; substr then gives an empty folder, which is skipped.
    while (start <= path_variable.size()) {
        const std::size_t end = std::min(path_variable.find(':', start), path_variable.size());
        const std::string_view folder = path_variable.substr(start, end - start);
        // An empty entry would mean the current folder, which a desktop does not search.
        if (!folder.empty()) {
            std::string candidate(folder);
            if (candidate.back() != '/') candidate.push_back('/');
            candidate.append(name);
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    // The result alone does not tell a failed lookup from a name returned unchecked.
    return std::string(name);
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view path_variable,
                                                std::string_view group) {
    // GLib also refuses a NUL byte within the given length, so the values below hold none.
    if (g_utf8_validate_len(text.data(), text.size(), nullptr) == FALSE) return std::nullopt;
    std::istringstream lines{std::string(text)};
    std::string line;
    bool in_group = false;
    bool found_group = false;
    std::optional<std::string> type;
    std::optional<std::string> exec;
    DesktopEntry entry;
    bool seen_hidden = false;
    bool seen_enabled = false;
    bool seen_only = false;
    bool seen_not = false;
    while (std::getline(lines, line)) {
        const std::string_view content = trim_blanks(line);
        if (content.empty() || content.front() == '#') continue;
        if (content.front() == '[') {
            // Only the first group of this name is read; a second one is skipped like a foreign
            // group. The comparison includes the brackets.
            in_group = content == group && !found_group;
            found_group = found_group || in_group;
            continue;
        }
        if (!in_group) continue;
        // The first "=" divides the line, so a value may hold more of them. A localised key such
        // as "Name[de]" matches none of the names below.
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(content.substr(0, equals));
        // Trimmed before unescaping, so that a leading or trailing blank written as "\s" survives.
        const std::string value = unescape_value(trim_blanks(content.substr(equals + 1)));
        if (key == "Type" && !type) type = value;
        if (key == "Exec" && !exec) exec = value;
        if (key == "Name" && !entry.name) entry.name = value;
        if (key == "TryExec" && !entry.try_exec) entry.try_exec = value;
        // A bool cannot show whether it was set, hence the separate flag: "Hidden=false" followed
        // by "Hidden=true" stays false. The flag is raised only when the key matches, because &&
        // stops earlier otherwise.
        if (key == "Hidden" && !std::exchange(seen_hidden, true)) entry.hidden = value == "true";
        if (key == "X-GNOME-Autostart-enabled" && !std::exchange(seen_enabled, true)) {
            entry.autostart_enabled = value != "false";
        }
        if (key == "OnlyShowIn" && !std::exchange(seen_only, true)) entry.only_show_in = split_list(value);
        if (key == "NotShowIn" && !std::exchange(seen_not, true)) entry.not_show_in = split_list(value);
    }
    if (!found_group) return std::nullopt;
    entry.type = type.value_or("");
    entry.exec = exec;
    if (exec) {
        const auto arguments = split_exec_arguments(*exec);
        // Broken quoting or an empty Exec leaves program unset, while exec still holds the text.
        if (arguments && !arguments->empty()) entry.program = find_program(arguments->front(), path_variable);
    }
    return entry;
}

std::optional<DesktopEntry> read_desktop_entry(const std::string& path, std::string_view group) {
    const auto text = read_entry_text(path);
    if (!text) return std::nullopt;
    const char* path_variable = std::getenv("PATH");
    // A PATH that is set but empty is used as it is, and then no folder is searched.
    return parse_desktop_entry(*text, path_variable != nullptr ? std::string_view(path_variable) : kDefaultPath, group);
}

std::optional<ApplicationEntry> parse_application_entry(std::string_view text) {
    constexpr const char* kGroup = "Desktop Entry";
    const KeyFilePtr key_file(g_key_file_new());
    // The length is passed along, so the text needs no terminating NUL.
    if (!g_key_file_load_from_data(key_file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr) ||
        !g_key_file_has_group(key_file.get(), kGroup)) {
        return std::nullopt;
    }
    const auto string_of = [&](const char* key) -> std::optional<std::string> {
        // GLib hands over a string the caller must free; the handle does that after the copy is
        // made.
        const GCharPtr value(g_key_file_get_string(key_file.get(), kGroup, key, nullptr));
        if (!value) return std::nullopt;
        return std::string(value.get());
    };
    // A missing key or one that is not "true"/"false" reads as false.
    const auto flag_of = [&](const char* key) {
        return g_key_file_get_boolean(key_file.get(), kGroup, key, nullptr) == TRUE;
    };
    ApplicationEntry entry;
    entry.type = string_of("Type").value_or("");
    // A null locale means the current one; without a matching translation GLib gives the plain
    // Name.
    const GCharPtr name(g_key_file_get_locale_string(key_file.get(), kGroup, "Name", nullptr, nullptr));
    if (name) entry.name = std::string(name.get());
    entry.exec = string_of("Exec");
    entry.try_exec = string_of("TryExec");
    entry.icon = string_of("Icon");
    entry.no_display = flag_of("NoDisplay");
    entry.hidden = flag_of("Hidden");
    entry.appimage_version = string_of("X-AppImage-Version");
    entry.flatpak_id = string_of("X-Flatpak");
    entry.snap_instance = string_of("X-SnapInstanceName");
    return entry;
}

std::optional<ApplicationEntry> read_application_entry(const std::string& path) {
    // Flatpak exports its entries as links into each app's deploy; the
    // reader opens no link itself, so a link is resolved first.
    struct stat status {};
    // lstat describes the link itself; stat would follow it and S_ISLNK could not be true.
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    const auto resolved = S_ISLNK(status.st_mode) ? support::real_path(path) : std::optional<std::string>(path);
    if (!resolved) return std::nullopt;
    const auto text = read_entry_text(*resolved);
    if (!text) return std::nullopt;
    return parse_application_entry(*text);
}

}  // namespace velmor::security
