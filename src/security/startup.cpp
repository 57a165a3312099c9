/*
 * Collects the programs a Linux system starts by itself, from autostart entries and systemd units
 * to crontabs, init scripts and loadable modules, as a flat list of candidates. A StartupContext
 * carries the environment (home, XDG folders, PATH, root folder, process runner), so the readers
 * take their paths from it. read_startup_candidates walks kStartupLocations; read_startup_location
 * turns one location into concrete paths, and read_located hands each path to the reader the
 * location names. Readers append to a shared output vector and skip what they cannot read instead
 * of reporting an error. Unit and crontab command lines are reduced to the programs they name
 * before a candidate is built.
 */
#include "security/startup.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <sstream>

#include <glib.h>

#include "filesystem/read_only_file.hpp"
#include "security/desktop_entry.hpp"
#include "security/startup_command.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

#ifndef VELMOR_MULTIARCH
// A build that defines the macro beforehand keeps its own value. startup_context copies it into
// the context, where it replaces the <multiarch> placeholder of a location.
#define VELMOR_MULTIARCH ""
#endif

namespace velmor::security {
namespace {

namespace fs = std::filesystem;

static_assert(kStartupLocations.size() == 37, "one entry per folder, file or pattern read");

// The texts for one StartupCategory. The category's numeric value is the index into
// kCategoryTexts, so the rows must stay in the order of the enumerators. The lookups use at()
// inside noexcept functions: a value past the last row ends the program instead of reading beyond
// the table.
struct CategoryText {
    std::string_view name;
    std::string_view label;
    std::string_view explanation;
};

// What each kind of startup item is called and why it matters, as the user reads them.
constexpr std::array<CategoryText, 20> kCategoryTexts{{
    {"launch_agent", "Autostart entry", "Runs automatically when you log in."},
    {"launch_daemon", "System service", "Runs automatically at startup, as the system, before anyone logs in."},
    {"startup_item", "Init script",
     "An obsolete startup mechanism that the system still honours. Modern software does not use it."},
    {"login_hook", "Login script", "A script the system runs at every login or logout. Rarely legitimate today."},
    {"cron_job", "Scheduled job (cron)", "Runs on a schedule you set, whether or not the app is open."},
    {"periodic_script", "Periodic script", "Run by the system on a daily, weekly or monthly cycle."},
    {"shell_profile", "Shell startup file",
     "Runs every time you open a terminal, so anything added here runs as you."},
    {"system_extension", "System extension",
     "Loaded by the system with extended privileges, such as network filtering or endpoint monitoring."},
    {"kernel_extension", "Kernel module", "Loads into the kernel, the most privileged code on the computer."},
    {"audio_plugin", "Audio plug-in", "Loaded into the audio system, which also gives it a path to the microphone."},
    {"quick_look_plugin", "Thumbnailer", "Loaded whenever a file is previewed in Files."},
    {"spotlight_importer", "Spotlight importer", "Loaded by Spotlight when it indexes files."},
    {"security_agent_plugin", "Login module (PAM)", "Loaded into the login window, where passwords are typed."},
    {"authorization_plugin", "Authorization rule (polkit)",
     "Takes part in deciding who is allowed to authorise privileged actions."},
    {"input_method", "Input method module", "Loaded into apps to handle typing, so it can see what is typed."},
    {"screen_saver", "Screen saver", "Runs when the computer is idle."},
    {"preference_pane", "Preference pane", "Loaded by Settings."},
    {"internet_plugin", "Browser plug-in", "Loaded by apps that display web content."},
    {"configuration_profile", "Managed policy",
     "Applies settings centrally, and can enforce them so you cannot change them back."},
    {"sudoers_rule", "Administrator rule (sudoers)",
     "Changes who may run commands as the administrator, and whether a password is needed."},
}};

// Where systemd looks for a bare ExecStart program name (systemd.service(5)).
constexpr std::array<std::string_view, 4> kUnitProgramFolders{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                              "/usr/bin"};
// Unit files, crontabs and key files are small; a larger file is not one.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The extensions of loadable bundles and modules, compared ignoring ASCII case.
constexpr std::array<std::string_view, 17> kBundleExtensions{
    "bundle", "plugin", "kext", "systemextension", "appex", "saver", "qlgenerator", "mdimporter", "prefpane",
    "component", "driver", "app", "framework", "so", "ko", "ko.xz", "ko.zst"};

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Puts exactly one "/" between the parts when the folder has none at its end: "/etc" and "/etc/"
// both give "/etc/x" for "x". An empty folder gives "/x", so callers must not pass one where a
// relative path is meant.
std::string join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// An absolute path below the root folder.
std::string rooted(const StartupContext& context, std::string_view absolute) {
    // The absolute path must begin with "/", since none is inserted. Slashes at the end of the
    // root are dropped first: root "/mnt/" and "/etc/skel" give "/mnt/etc/skel". An empty root or
    // "/" leaves the path unchanged.
    if (context.root.empty() || context.root == "/") return std::string(absolute);
    std::string path = context.root;
    while (!path.empty() && path.back() == '/') path.pop_back();
    path.append(absolute);
    return path;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// stat follows links, so a link to a regular file counts as one, and a dangling link does not.
bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_executable_file(const std::string& path) {
    return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// The whole file as UTF-8 text: a regular file of ours or root's, at most 1 MiB.
std::optional<std::string> read_text_file(const std::string& path) {
    struct stat status {};
    // The type and owner are checked before the file is opened, so a folder or a device is turned
    // away early. A file owned by another ordinary user is treated as unreadable.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_uid != 0 && status.st_uid != ::getuid()) return std::nullopt;
    const auto file = filesystem::ReadOnlyFile::open(path);
    if (!file) return std::nullopt;
    // One byte more than the limit is asked for, which makes an oversized file visible: a file of
    // exactly 1048576 bytes passes, while one that yields 1048577 is refused. Judging by the bytes
    // read, not by st_size, also covers a file that grows after the stat.
    std::string text(kMaxFileBytes + 1, '\0');
    const auto count = file->read_at(0, std::as_writable_bytes(std::span(text)));
    if (!count || *count > kMaxFileBytes) return std::nullopt;
    text.resize(*count);
    // The parsers decode this text as UTF-8, so a file with invalid bytes is refused whole and not
    // repaired.
    if (g_utf8_validate_len(text.data(), text.size(), nullptr) == FALSE) return std::nullopt;
    return text;
}

// Alternates between skipping white space and collecting a word, moving by whole code points so
// that a multi-byte character is never cut. "a  b " gives "a" and "b"; the check on start keeps
// trailing blanks from adding an empty word.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t index = 0;
    while (index < text.size()) {
        while (index < text.size()) {
            const auto [c, length] = support::decode_utf8_at(text, index);
            if (!support::is_unicode_white_space(c)) break;
            index += length;
        }
        const std::size_t start = index;
        while (index < text.size()) {
            const auto [c, length] = support::decode_utf8_at(text, index);
            if (support::is_unicode_white_space(c)) break;
            index += length;
        }
        if (index > start) words.emplace_back(text.substr(start, index - start));
    }
    return words;
}

// A candidate that runs `programs` (at least one).
StartupCandidate running(std::string path, std::string label, std::vector<std::string> programs, bool disabled,
                         StartupCategory category) {
    // front() needs a non-empty list, so callers drop the item or supply an empty string when no
    // program is known. The first program becomes the main one and the rest go to other_programs:
    // {"a", "b", "c"} gives "a" plus {"b", "c"}.
    StartupCandidate candidate{std::move(path), std::move(label), std::move(programs.front()), disabled, category, true};
    candidate.other_programs.assign(std::make_move_iterator(programs.begin() + 1),
                                    std::make_move_iterator(programs.end()));
    return candidate;
}

// ---- Autostart entries ----------------------------------------------------

bool desktop_listed(const std::vector<std::string>& desktops, std::string_view current) {
    // The current desktop is itself a colon-separated list, as in "ubuntu:GNOME", and one part
    // equal to one listed name is enough. The comparison is exact, including letter case. The "<="
    // lets the last part, or an empty string, be examined once before start moves past the end.
    for (const std::string& listed : desktops) {
        std::size_t start = 0;
        while (start <= current.size()) {
            const std::size_t end = std::min(current.find(':', start), current.size());
            if (current.substr(start, end - start) == listed) return true;
            start = end + 1;
        }
    }
    return false;
}

// The folders of autostart entries in precedence order: the user's, then each system one.
std::vector<std::string> autostart_folders(const StartupContext& context) {
    // read_autostart finds its folder in this list by string comparison. The paths must therefore
    // be built with the same join and rooted calls that read_startup_location uses.
    std::vector<std::string> folders{join(context.config_home, "autostart")};
    for (const std::string& folder : context.config_dirs) folders.push_back(rooted(context, join(folder, "autostart")));
    return folders;
}

// Builds the candidate for one .desktop file, or none when it is unreadable, not an application or
// names no program. Conditions that merely keep the entry from starting set the disabled flag, so
// such an entry is still listed.
std::optional<StartupCandidate> autostart_candidate(const std::string& path, const StartupContext& context,
                                                    bool shadowed) {
    const auto text = read_text_file(path);
    if (!text) return std::nullopt;
    const auto entry = parse_desktop_entry(*text, context.path_variable);
    if (!entry || entry->type != "Application" || !entry->exec || !entry->program) return std::nullopt;
    bool disabled = shadowed || entry->hidden || !entry->autostart_enabled;
    // TryExec names a program that must exist for the entry to start. It is looked up through PATH
    // in the same way as the programs below.
    if (entry->try_exec && !is_executable_file(find_program(*entry->try_exec, context.path_variable))) disabled = true;
    // Without a known desktop neither list is applied, so OnlyShowIn cannot mark an entry as
    // disabled. With one, an empty OnlyShowIn allows any desktop, while a match in NotShowIn
    // disables.
    if (context.current_desktop) {
        if (!entry->only_show_in.empty() && !desktop_listed(entry->only_show_in, *context.current_desktop)) {
            disabled = true;
        }
        if (desktop_listed(entry->not_show_in, *context.current_desktop)) disabled = true;
    }
    const std::string label = entry->name.value_or(fs::path(path).stem().string());
    std::vector<std::string> programs{*entry->program};
    // "sh -c 'a && b'": what runs is what the script names.
    const auto arguments = split_exec_arguments(*entry->exec);
    if (const auto script = arguments ? shell_script_of(*arguments) : std::nullopt) {
        std::vector<std::string> named = shell_command_programs(*script, context.home);
        // The shell is replaced only when the script names at least one program. A script of
        // nothing but builtins keeps the shell as the program, which also keeps the list non-empty
        // for running().
        if (!named.empty()) programs.clear();
        for (const std::string& name : named) programs.push_back(find_program(name, context.path_variable));
    }
    return running(path, label, std::move(programs), disabled, StartupCategory::launch_agent);
}

void read_autostart(const std::string& folder, const StartupContext& context, std::vector<StartupCandidate>& out) {
    // An entry is replaced by a same-named one in a folder that comes first.
    const std::vector<std::string> folders = autostart_folders(context);
    // The folders before this position outrank the one being read. A folder that is not in the
    // list leaves the position at the end, and then every listed folder would count as earlier.
    const auto position = std::find(folders.begin(), folders.end(), folder);
    for (const std::string& path : list_directory_sorted(folder)) {
        if (fs::path(path).extension() != ".desktop") continue;
        const std::string name = file_name_of(path);
        const bool shadowed = std::any_of(folders.begin(), position, [&](const std::string& earlier) {
            struct stat status {};
            // lstat looks at the name alone, so even a dangling link or an unparsable file in an
            // earlier folder shadows the entry.
            return ::lstat(join(earlier, name).c_str(), &status) == 0;
        });
        if (auto candidate = autostart_candidate(path, context, shadowed)) out.push_back(std::move(*candidate));
    }
}

// ---- systemd units --------------------------------------------------------

struct UnitSettings {
    std::vector<std::string> exec_start;  // [Service] ExecStart=, an empty value resetting the list
    std::optional<std::string> unit;      // [Timer] Unit=, [Socket] Service=
    bool accept = false;                  // [Socket] Accept=yes: each connection starts an instance
    bool install_section = false;         // an [Install] section, which enabling reads
};

// A unit file's text after systemd.unit(5): sections, "#"/";" comments, a trailing "\" continuing the line.
void apply_unit_text(const std::string& text, UnitSettings& settings) {
    // Adds to the settings it is given instead of starting afresh. read_unit relies on this: it
    // applies the main file and then the drop-ins to one object, so the order of the calls decides
    // which value stands.
    std::istringstream lines(text);
    std::string line;
    std::string section;
    std::string logical;
    while (std::getline(lines, line)) {
        std::string_view content = support::trim_unicode_whitespace(line);
        if (logical.empty() && (content.empty() || content.front() == '#' || content.front() == ';')) continue;
        if (!content.empty() && content.back() == '\\') {
            // The backslash gives way to a blank and the statement stays open. "ExecStart=/bin/a\"
            // followed by "-x" is parsed as "ExecStart=/bin/a -x".
            logical.append(content.substr(0, content.size() - 1));
            logical.push_back(' ');
            continue;
        }
        logical.append(content);
        // Takes the finished statement and empties the buffer for the next one. The views
        // statement and key point into whole, so it must live until the end of this pass.
        const std::string whole = std::exchange(logical, {});
        const std::string_view statement = support::trim_unicode_whitespace(whole);
        if (statement.empty()) continue;
        if (statement.front() == '[') {
            // The brackets are kept, which is why the comparisons below read "[Service]".
            // Assignments ahead of the first header find an empty section and match nothing.
            section = std::string(statement);
            if (section == "[Install]") settings.install_section = true;
            continue;
        }
        // The split is at the first "=", so later ones belong to the value: "ExecStart=/bin/a
        // --mode=1" has the value "/bin/a --mode=1".
        const std::size_t equals = statement.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = support::trim_unicode_whitespace(statement.substr(0, equals));
        const std::string value(support::trim_unicode_whitespace(statement.substr(equals + 1)));
        if (section == "[Service]" && key == "ExecStart") {
            // An empty assignment discards the commands gathered so far. A drop-in with
            // "ExecStart=" and then "ExecStart=/bin/b" leaves just "/bin/b", whatever the main
            // file said.
            if (value.empty()) {
                settings.exec_start.clear();
            } else {
                settings.exec_start.push_back(value);
            }
        } else if ((section == "[Timer]" && key == "Unit") || (section == "[Socket]" && key == "Service")) {
            settings.unit = value;
        } else if (section == "[Socket]" && key == "Accept") {
            settings.accept = value == "yes" || value == "true" || value == "1" || value == "on";
        }
    }
}

// A file that cannot be read returns false and leaves the settings as they were. The caller
// decides whether that matters.
bool apply_unit_file(const std::string& path, UnitSettings& settings) {
    const auto text = read_text_file(path);
    if (!text) return false;
    apply_unit_text(*text, settings);
    return true;
}

// The folders of a PATH-like list that can be searched: absolute ones only.
std::vector<std::string> search_folders(std::string_view list) {
    // Empty and relative parts are dropped: "/usr/bin::bin:/bin" gives "/usr/bin" and "/bin". The
    // order is kept, because lookups take the first match.
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string_view folder = list.substr(start, end - start);
        if (folder.starts_with("/")) folders.emplace_back(folder);
        start = end + 1;
    }
    return folders;
}

// A program word as its runner finds it: a path stays (one relative to
// `working_folder` is joined to it); a bare name is the first executable file
// of that name in `folders`, looked for below the root. Not found: the name
// as it stands, which names no file.
std::string locate_program(const std::string& word, const std::vector<std::string>& folders,
                           const std::optional<std::string>& working_folder, const StartupContext& context) {
    if (word.starts_with("/")) return word;
    if (word.find('/') != std::string::npos) {
        // With the working folder "/home/u", "./run" and "run/x" become "/home/u/run" and
        // "/home/u/run/x". Without a working folder the relative word is returned as it is.
        return working_folder ? join(*working_folder, word.starts_with("./") ? word.substr(2) : word) : word;
    }
    for (const std::string& folder : folders) {
        const std::string candidate = join(folder, word);
        // The root folder is used for the check alone. The path returned is the one the program
        // has inside that root, so with root "/mnt" a hit at "/mnt/usr/bin/a" is reported as
        // "/usr/bin/a".
        if (is_executable_file(rooted(context, candidate))) return candidate;
    }
    return word;
}

// What a command line runs: the programs it names, each located; a line
// that names none (only builtins) runs its shell alone.
std::vector<std::string> command_line_programs(std::string_view command, const std::string& shell,
                                               const std::vector<std::string>& folders,
                                               const std::optional<std::string>& home, const StartupContext& context) {
    std::vector<std::string> programs;
    for (const std::string& named : shell_command_programs(command, home)) {
        programs.push_back(locate_program(named, folders, home, context));
    }
    // Guarantees at least one program, as running() requires. Cron lines depend on this, since
    // add_cron_lines passes the result on unchecked.
    if (programs.empty()) programs.push_back(shell);
    return programs;
}

// ExecStart's programs: its first word (prefixes dropped, a bare name looked
// up in systemd's fixed folders); when that is a shell given a script with
// -c, the programs the script names instead.
std::vector<std::string> exec_start_programs(std::string_view exec, const StartupContext& context) {
    exec = support::trim_unicode_whitespace(exec);
    // Skips the special characters that may precede the path: "-/usr/bin/a" and "!!/usr/bin/a"
    // both leave "/usr/bin/a". A value made up of such characters alone names no program.
    const std::size_t start = exec.find_first_not_of("@-:+!");
    if (start == std::string_view::npos) return {};
    const auto words = split_command_words(exec.substr(start));
    // An empty result here means that the line cannot be split or has no program word.
    // unit_programs passes it on, and the unit readers then leave the unit out.
    if (!words || words->empty() || words->front().empty()) return {};
    const std::vector<std::string> folders(kUnitProgramFolders.begin(), kUnitProgramFolders.end());
    // No working folder is passed, so a relative path in a unit stays as written. For a shell with
    // a script, this located path serves as the fallback when the script names no program.
    const std::string program = locate_program(words->front(), folders, std::nullopt, context);
    if (const auto script = shell_script_of(*words)) {
        return command_line_programs(*script, program, folders, std::nullopt, context);
    }
    return {program};
}

// The unit search path, user or system, most important first.
std::vector<std::string> unit_search_path(bool user, const StartupContext& context) {
    std::vector<std::string> folders;
    // find_unit takes the first hit, so the order of these folders decides which file represents a
    // unit. Only the fixed system folders go below the root; the two folders from the context's
    // home settings are used as they stand.
    const std::vector<std::string_view> system_folders =
        user ? std::vector<std::string_view>{"/etc/systemd/user", "/run/systemd/user", "/usr/local/lib/systemd/user",
                                             "/usr/lib/systemd/user"}
             : std::vector<std::string_view>{"/etc/systemd/system", "/run/systemd/system",
                                             "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",
                                             "/lib/systemd/system"};
    if (user) folders.push_back(join(context.config_home, "systemd/user"));
    for (const std::string_view folder : system_folders) folders.push_back(rooted(context, folder));
    if (user) folders.push_back(join(context.data_home, "systemd/user"));
    return folders;
}

// "a@b.service" → "a@.service"; other names unchanged.
std::string template_of(const std::string& name) {
    const std::size_t at = name.find('@');
    const std::size_t dot = name.rfind('.');
    if (at == std::string::npos || dot == std::string::npos || dot < at) return name;
    return name.substr(0, at + 1) + name.substr(dot);
}

// A unit is masked by linking its name to /dev/null. The link itself is inspected, not its target,
// and the error_code overloads turn a missing path into false instead of an exception.
bool is_masked_link(const std::string& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error)) && fs::read_symlink(path, error) == "/dev/null";
}

// A hit in the unit search path. A masked unit is still returned, since callers must be able to
// tell it from one that does not exist.
struct FoundUnit {
    std::string path;
    bool masked = false;
};

// The unit's file in the search path, its template's for an instance.
std::optional<FoundUnit> find_unit(const std::string& name, const std::vector<std::string>& search_path) {
    for (const std::string& candidate : {name, template_of(name)}) {
        for (const std::string& folder : search_path) {
            const std::string path = join(folder, candidate);
            struct stat status {};
            // lstat accepts dangling links and links to /dev/null. The first entry of that name
            // ends the search, so a mask in an important folder hides a real unit file further
            // down.
            if (::lstat(path.c_str(), &status) != 0) continue;
            return FoundUnit{path, is_masked_link(path)};
        }
    }
    return std::nullopt;
}

// The unit file and its drop-ins (NAME.d/*.conf in the search path, by file
// name, a name in a more important folder replacing the same name further on).
std::optional<UnitSettings> read_unit(const std::string& name, const std::string& path,
                                      const std::vector<std::string>& search_path) {
    UnitSettings settings;
    // Without a readable main file there is no result, so drop-ins alone do not make a unit.
    if (!apply_unit_file(path, settings)) return std::nullopt;
    std::map<std::string, std::string> drop_ins;
    for (const std::string& unit_name : {template_of(name), name}) {
        for (const std::string& folder : search_path) {
            for (const std::string& conf : list_directory_sorted(join(folder, unit_name + ".d"))) {
                if (!ends_with(conf, ".conf")) continue;
                // try_emplace keeps the path that was found first, so a later file of the same
                // name is ignored. The map then iterates by file name: "10-a.conf" is applied
                // before "20-b.conf" whichever folders they came from.
                drop_ins.try_emplace(file_name_of(conf), conf);
            }
        }
    }
    // The return value is dropped on purpose: an unreadable drop-in changes nothing, and the
    // settings gathered so far remain valid.
    for (const auto& [file, conf] : drop_ins) apply_unit_file(conf, settings);
    return settings;
}

// The programs of a unit's first ExecStart=; empty when it has none.
std::vector<std::string> unit_programs(const std::string& name, const std::string& path,
                                       const std::vector<std::string>& search_path, const StartupContext& context) {
    const auto settings = read_unit(name, path, search_path);
    // The check comes after the drop-ins are applied. A unit whose commands were cleared and not
    // set again counts as having no program.
    if (!settings || settings->exec_start.empty()) return {};
    return exec_start_programs(settings->exec_start.front(), context);
}

constexpr std::array<std::string_view, 3> kDependencyFolderSuffixes{".wants", ".requires", ".upholds"};

bool is_dependency_folder(const std::string& path) {
    return std::any_of(kDependencyFolderSuffixes.begin(), kDependencyFolderSuffixes.end(),
                       [&](std::string_view suffix) { return ends_with(path, suffix); });
}

// The unit names linked from the *.wants/, *.requires/ and *.upholds/ folders of `folder`.
std::vector<std::string> linked_units(const std::string& folder) {
    // Enabling a unit puts a link to it into a dependency folder, so the link's name is what
    // counts: "x.target.wants/a.service" gives "a.service". Regular files there are ignored. A
    // unit linked from two folders appears twice, and both callers remove such repeats.
    std::vector<std::string> names;
    for (const std::string& sub : list_directory_sorted(folder)) {
        if (!is_dependency_folder(sub)) continue;
        for (const std::string& link : list_directory_sorted(sub)) {
            std::error_code error;
            if (fs::is_symlink(fs::symlink_status(link, error))) names.push_back(file_name_of(link));
        }
    }
    return names;
}

// The user units linked from a dependency folder of the user's unit search
// path, and the templates of those that are instances.
std::set<std::string> enabled_user_units(const StartupContext& context) {
    std::set<std::string> enabled;
    for (const std::string& path_folder : unit_search_path(true, context)) {
        for (const std::string& name : linked_units(path_folder)) {
            enabled.insert(name);
            enabled.insert(template_of(name));
        }
    }
    return enabled;
}

// Lists the .service files in a folder of the user's own units, enabled or not. That differs from
// read_enabled_units, which starts from the dependency links and reports just what those lead to.
void read_own_units(const std::string& folder, const StartupContext& context, std::vector<StartupCandidate>& out) {
    const std::vector<std::string> search_path = unit_search_path(true, context);
    const std::set<std::string> enabled = enabled_user_units(context);
    for (const std::string& path : list_directory_sorted(folder)) {
        const std::string name = file_name_of(path);
        if (!ends_with(name, ".service")) continue;
        const bool masked = is_masked_link(path);
        // A masked unit has no commands to read but is still listed as disabled. The single empty
        // string satisfies running(), which needs one program.
        std::vector<std::string> programs{std::string()};
        if (!masked) {
            programs = unit_programs(name, path, search_path, context);
            // A service without a usable ExecStart runs no program that could be shown, so it is
            // left out.
            if (programs.empty()) continue;
        }
        const bool disabled = masked || !enabled.contains(name);
        out.push_back(running(path, name, std::move(programs), disabled, StartupCategory::launch_agent));
    }
}

// Starts from the links in the dependency folders and resolves each to a unit file and its
// programs. Sockets and timers run nothing themselves, so the service they activate supplies the
// programs, while the candidate's path and label stay those of the socket or timer.
void read_enabled_units(const std::string& folder, const StartupLocation& location, const StartupContext& context,
                        std::vector<StartupCandidate>& out) {
    // The location's category decides between the user's and the system's search path. A wrong
    // category in the location table would make the lookup search the other set of folders.
    const bool user = location.category == StartupCategory::launch_agent;
    const std::vector<std::string> search_path = unit_search_path(user, context);
    std::set<std::string> seen;
    for (const std::string& linked : linked_units(folder)) {
        const std::string name = template_of(linked);
        if (!seen.insert(name).second) continue;
        const bool is_service = ends_with(name, ".service");
        const bool is_socket = ends_with(name, ".socket");
        const bool is_timer = ends_with(name, ".timer");
        if (!is_service && !is_socket && !is_timer) continue;
        // The lookup uses the linked name and not the folded one, so that a file written for that
        // instance is found before the template.
        const auto found = find_unit(linked, search_path);
        if (!found || found->masked) continue;
        std::string service = linked;
        std::string service_path = found->path;
        if (!is_service) {
            UnitSettings settings;
            if (!apply_unit_file(found->path, settings)) continue;
            const std::string stem = linked.substr(0, linked.rfind('.'));
            // The default follows the unit's own name: "a.timer" leads to "a.service". A socket
            // with Accept=yes starts an instance per connection, so "a.socket" leads to the
            // template "a@.service". An explicit Unit= or Service= replaces both.
            service = settings.unit.value_or(stem + (settings.accept ? "@.service" : ".service"));
            const auto service_file = find_unit(service, search_path);
            if (!service_file || service_file->masked) continue;
            service_path = service_file->path;
        }
        std::vector<std::string> programs = unit_programs(service, service_path, search_path, context);
        if (programs.empty()) continue;
        StartupCategory category = location.category;
        // Timers run on a schedule, so they are shown with the scheduled kinds: the user's as cron
        // jobs, the system's as periodic scripts. Services and sockets keep the category of the
        // location.
        if (is_timer) category = user ? StartupCategory::cron_job : StartupCategory::periodic_script;
        out.push_back(running(found->path, name, std::move(programs), false, category));
    }
}

// ---- Everything else --------------------------------------------------------

StartupCandidate plain_candidate(const std::string& path, const StartupLocation& location, bool check_signature) {
    // For items that are themselves what gets run or loaded: the file is both the path and the
    // program, and its name is the label.
    return {path, file_name_of(path), path, false, location.category, check_signature};
}

// A crontab line: its command (the rest joined with single blanks) and, in
// the system's crontabs, the user it runs as.
struct CronLine {
    std::string command;
    std::string user;
};

// The cron-line rule; `user_field` for the system's crontabs, whose lines name
// the user after the schedule (crontab(5)). The command, or none.
std::optional<CronLine> cron_line(std::string_view line, bool user_field) {
    line = support::trim_unicode_whitespace(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const std::vector<std::string> words = split_words(line);
    // Five time fields come before the command, or one word such as "@reboot". A system crontab
    // adds the user: in "17 * * * * root cd /" the schedule becomes 6, words[5] is "root" and the
    // command is "cd /".
    std::size_t schedule = 5;
    if (line.front() == '@') {
        schedule = 1;
    } else if (words.front().find('=') != std::string::npos) {
        return std::nullopt;
    }
    if (user_field) ++schedule;
    // A line with no word after the schedule has no command and is not a job. The check also makes
    // the index for the user field valid.
    if (words.size() <= schedule) return std::nullopt;
    CronLine found;
    if (user_field) found.user = words[schedule - 1];
    for (std::size_t index = schedule; index < words.size(); ++index) {
        if (!found.command.empty()) found.command.push_back(' ');
        found.command.append(words[index]);
    }
    return found;
}

// What the environment lines of a crontab set for the lines after them; the
// defaults are cron's own (crontab(5)).
struct CronEnvironment {
    std::string path = "/usr/bin:/bin";
    std::string shell = "/bin/sh";
    std::optional<std::string> home;
};

// "NAME = value" (blanks around "=" allowed, the value perhaps quoted) sets
// NAME for the lines that follow.
void apply_cron_setting(std::string_view line, CronEnvironment& environment) {
    // Receives the lines that cron_line did not accept, so blank lines, comments and broken
    // entries arrive here too. Names other than PATH, SHELL and HOME have no effect on which
    // program is found and are ignored.
    line = support::trim_unicode_whitespace(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.starts_with("#")) return;
    const std::string_view name = support::trim_unicode_whitespace(line.substr(0, equals));
    std::string_view value = support::trim_unicode_whitespace(line.substr(equals + 1));
    // One pair of matching quotes is removed. The length check keeps a lone quote character from
    // being taken as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    if (name == "PATH") environment.path = value;
    if (name == "SHELL") environment.shell = value;
    if (name == "HOME") environment.home = std::string(value);
}

// cron hands the shell the command up to its first "%" that is not written
// "\%"; the rest is the command's input (crontab(5)).
std::string shell_part_of(std::string_view command) {
    std::string part;
    for (std::size_t index = 0; index < command.size(); ++index) {
        // The escaped form is tested first, otherwise its "%" would end the command. "date +\%F"
        // becomes "date +%F", while "cat%hello" becomes "cat".
        if (command[index] == '\\' && index + 1 < command.size() && command[index + 1] == '%') {
            part.push_back('%');
            ++index;
        } else if (command[index] == '%') {
            break;
        } else {
            part.push_back(command[index]);
        }
    }
    return part;
}

std::optional<std::string> home_of_user(const std::string& user) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    // getpwnam_r reports an unknown user as success with a null result, so both are checked. The
    // strings of the entry live in the local buffer, and the folder is therefore copied before
    // returning.
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// Every command line of a crontab as a candidate; a line runs in its user's
// home folder, with the PATH and SHELL the crontab set before it.
void add_cron_lines(std::string_view text, const std::string& path, std::string_view owner, bool user_field,
                    const StartupContext& context, std::vector<StartupCandidate>& out) {
    // The environment builds up from line to line, so a PATH set halfway down affects the jobs
    // below it and not those above.
    CronEnvironment environment;
    std::size_t start = 0;
    while (start <= text.size()) {
        // A last line without a newline ends at the end of the text and is handled like the
        // others.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view text_line = text.substr(start, end - start);
        start = end + 1;
        const auto line = cron_line(text_line, user_field);
        if (!line) {
            apply_cron_setting(text_line, environment);
            continue;
        }
        std::string label(owner);
        // The label shows the whole command, including any input after "%". The program search
        // below sees only the part that the shell receives.
        label.append(": ").append(line->command);
        std::optional<std::string> home = environment.home;
        // HOME set in the crontab wins. Otherwise a system crontab uses the home folder of the
        // user named on the line, and the user's own crontab uses the context's. An unknown user
        // leaves no folder, and relative program paths then stay relative.
        if (!home) home = user_field ? home_of_user(line->user) : std::optional<std::string>(context.home);
        std::vector<std::string> programs = command_line_programs(
            shell_part_of(line->command), environment.shell, search_folders(environment.path), home, context);
        out.push_back(running(path, std::move(label), std::move(programs), false, StartupCategory::cron_job));
    }
}

// Debian's cron skips /etc/cron.d files named other than by letters, digits, "_" and "-".
bool cron_d_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '_' || c == '-';
    });
}

void read_user_crontab(const StartupContext& context, std::vector<StartupCandidate>& out) {
    // Without a runner or a login name the user's table is not listed. Both are needed: one to
    // start crontab, the other to label the jobs.
    if (context.runner == nullptr || context.user.empty()) return;
    support::ProcessRequest request;
    request.argv = {"/usr/bin/crontab", "-l"};
    const auto outcome = context.runner->run(request);
    // Exit 1 is "no crontab for ..."; a tool that cannot start lists nothing either.
    if (!outcome || outcome->exit_code != 0 || outcome->truncated) return;
    if (g_utf8_validate_len(outcome->out.data(), outcome->out.size(), nullptr) == FALSE) return;
    // The path tells the user where the table belongs; the text comes from the tool's output and
    // the path is not opened here. Lines in this table carry no user field, hence false.
    add_cron_lines(outcome->out, "/var/spool/cron/crontabs/" + context.user, context.user, false, context, out);
}

// Takes either one crontab file or a folder of them. The file-name rule applies to folder entries
// alone, so a single file is read whatever its name.
void read_crontabs(const std::string& location, const StartupContext& context, std::vector<StartupCandidate>& out) {
    struct stat status {};
    if (::stat(location.c_str(), &status) != 0) return;
    const std::vector<std::string> files =
        S_ISDIR(status.st_mode) ? list_directory_sorted(location) : std::vector<std::string>{location};
    for (const std::string& path : files) {
        const std::string name = file_name_of(path);
        if (S_ISDIR(status.st_mode) && !cron_d_name(name)) continue;
        if (const auto text = read_text_file(path)) add_cron_lines(*text, path, name, true, context, out);
    }
}

// Started in a runlevel: an "S<nn>name" link in /etc/rc2.d ... /etc/rc5.d.
bool has_start_link(const std::string& name, const StartupContext& context) {
    for (const char level : std::string_view("2345")) {
        for (const std::string& link : list_directory_sorted(rooted(context, std::string("/etc/rc") + level + ".d"))) {
            const std::string link_name = file_name_of(link);
            if (link_name.size() < 2 || link_name.front() != 'S') continue;
            // Finds where the number ends. "S01ssh" gives 3, and the rest, "ssh", is compared with
            // the script's name. A value of 1 would mean no digits, and npos that no name follows
            // them.
            const std::size_t digits = link_name.find_first_not_of("0123456789", 1);
            if (digits != std::string::npos && digits > 1 && link_name.substr(digits) == name) return true;
        }
    }
    return false;
}

void read_sysv(const std::string& location, const StartupLocation& spec, const StartupContext& context,
               std::vector<StartupCandidate>& out) {
    struct stat status {};
    if (::stat(location.c_str(), &status) != 0) return;
    // A location that is a file stands for one script, which counts only when it is executable. A
    // folder is read entry by entry below.
    if (!S_ISDIR(status.st_mode)) {
        if (is_executable_file(location)) out.push_back(plain_candidate(location, spec, false));
        return;
    }
    const std::vector<std::string> search_path = unit_search_path(false, context);
    for (const std::string& path : list_directory_sorted(location)) {
        const std::string name = file_name_of(path);
        if (name.starts_with(".") || !has_start_link(name, context)) continue;
        // A unit of the same name replaces the script (systemd-sysv-generator).
        if (find_unit(name + ".service", search_path)) continue;
        out.push_back(plain_candidate(path, spec, false));
    }
}

bool has_bundle_extension(std::string_view name) {
    const std::string lower = support::ascii_lower(name);
    return std::any_of(kBundleExtensions.begin(), kBundleExtensions.end(), [&](std::string_view extension) {
        // Demands a dot before the extension and at least one character before the dot: "a.so"
        // matches, ".so" and "also" do not. Listing "ko.xz" as one extension lets "a.ko.xz" match
        // although its last extension is "xz".
        return lower.size() > extension.size() + 1 && ends_with(lower, extension) &&
               lower[lower.size() - extension.size() - 1] == '.';
    });
}

void read_bundles(const std::string& folder, const StartupLocation& location, bool recursive, int depth,
                  std::vector<StartupCandidate>& out) {
    for (const std::string& path : list_directory_sorted(folder)) {
        // A match is reported and not entered, even when it is a folder, so modules inside a
        // bundle do not appear as items of their own.
        if (has_bundle_extension(file_name_of(path))) {
            out.push_back(plain_candidate(path, location, true));
            continue;
        }
        std::error_code error;
        // Real folders only: a link loop cannot hold the walk.
        if (recursive && depth < 16 && fs::is_directory(fs::symlink_status(path, error))) {
            read_bundles(path, location, recursive, depth + 1, out);
        }
    }
}

// Thumbnailer files share the key-file format of desktop entries under another section header, so
// the same parser is used with that header. Files without a program are skipped.
void read_thumbnailers(const std::string& folder, const StartupLocation& location, const StartupContext& context,
                       std::vector<StartupCandidate>& out) {
    for (const std::string& path : list_directory_sorted(folder)) {
        if (fs::path(path).extension() != ".thumbnailer") continue;
        const auto text = read_text_file(path);
        if (!text) continue;
        const auto entry = parse_desktop_entry(*text, context.path_variable, "[Thumbnailer Entry]");
        if (!entry || !entry->program) continue;
        out.push_back({path, fs::path(path).stem().string(), *entry->program, false, location.category, true});
    }
}

// Chooses the reader for one concrete path. Despite the parameter's name the path may be a file,
// as for login_hooks and profile_file. A path that does not exist adds nothing.
void read_located(const std::string& folder, const StartupLocation& location, const StartupContext& context,
                  std::vector<StartupCandidate>& out) {
    switch (location.reader) {
        case LocationReader::autostart: read_autostart(folder, context, out); break;
        case LocationReader::own_units: read_own_units(folder, context, out); break;
        case LocationReader::enabled_units: read_enabled_units(folder, location, context, out); break;
        case LocationReader::sysv: read_sysv(folder, location, context, out); break;
        case LocationReader::crontabs: read_crontabs(folder, context, out); break;
        case LocationReader::login_hooks:
            if (is_regular_file(folder)) {
                // The label is the name of the enclosing folder, because that is what tells these
                // hooks apart: "/x/PostLogin/Default" is shown as "PostLogin".
                out.push_back({folder, fs::path(folder).parent_path().filename().string(), folder, false,
                               location.category, false});
            }
            break;
        case LocationReader::entries:
            for (const std::string& path : list_directory_sorted(folder)) {
                if (!file_name_of(path).starts_with(".")) out.push_back(plain_candidate(path, location, false));
            }
            break;
        case LocationReader::profile_file: {
            struct stat status {};
            // An empty profile file runs nothing and is not reported.
            if (::stat(folder.c_str(), &status) == 0 && status.st_size > 0) {
                StartupCandidate candidate = plain_candidate(folder, location, false);
                // useradd copies the skeleton's files into every new home.
                const std::string skeleton = rooted(context, "/etc/skel/" + file_name_of(folder));
                // The skeleton path goes with the candidate, so that a user of the list can
                // compare the two files. The contents are not compared here.
                if (is_regular_file(skeleton)) candidate.vendor_copy = skeleton;
                out.push_back(std::move(candidate));
            }
            break;
        }
        case LocationReader::bundles:
            // Kernel modules lie in nested folders, so that category is read recursively. Other
            // bundle folders are read one level deep.
            read_bundles(folder, location, location.category == StartupCategory::kernel_extension, 0, out);
            break;
        case LocationReader::thumbnailers: read_thumbnailers(folder, location, context, out); break;
        case LocationReader::sudoers_files:
            for (const std::string& path : list_directory_sorted(folder)) {
                const std::string name = file_name_of(path);
                // Hidden files and names ending in "~", the usual form of editor backups, are
                // passed over.
                if (!name.starts_with(".") && !name.ends_with("~")) out.push_back(plain_candidate(path, location, false));
            }
            break;
    }
}

// "/a/*.d/b": every "/a/<x>.d/b", sorted; other paths as they stand.
std::vector<std::string> expand_pattern(const std::string& path) {
    const std::size_t star = path.find('*');
    if (star == std::string::npos) return {path};
    const std::size_t slash = path.find('/', star);
    const std::string parent = path.substr(0, star);
    const std::string suffix = path.substr(star + 1, slash == std::string::npos ? std::string::npos : slash - star - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::vector<std::string> paths;
    for (const std::string& entry : list_directory_sorted(parent)) {
        if (ends_with(file_name_of(entry), suffix)) paths.push_back(entry + rest);
    }
    return paths;
}

}  // namespace

std::string_view category_name(StartupCategory category) noexcept {
    return kCategoryTexts.at(static_cast<std::size_t>(category)).name;
}

std::string_view category_label(StartupCategory category) noexcept {
    return kCategoryTexts.at(static_cast<std::size_t>(category)).label;
}

std::string_view category_explanation(StartupCategory category) noexcept {
    return kCategoryTexts.at(static_cast<std::size_t>(category)).explanation;
}

// A missing or unreadable folder gives an empty list, which lets the readers try locations that
// are absent on this system. Sorting matters because directory order is arbitrary, and the first
// of several duplicates is the one kept.
std::vector<std::string> list_directory_sorted(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    fs::directory_iterator iterator(folder, error);
    if (error) return paths;
    for (const fs::directory_entry& entry : iterator) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Gathers the process environment once, so that the readers do not consult it themselves. The
// caller must keep the runner alive for as long as the context is used; a null runner means that
// the user's crontab is not listed.
StartupContext startup_context(const std::string& home, support::ProcessRunner* runner) {
    StartupContext context;
    context.home = home;
    const support::XdgBaseDirs xdg = support::xdg_base_dirs(home);
    context.config_home = xdg.config;
    context.data_home = xdg.data;
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr) context.config_dirs = search_folders(dirs);
    // Covers both an unset variable and one that holds no absolute folder.
    if (context.config_dirs.empty()) context.config_dirs.emplace_back("/etc/xdg");
    // An unset variable leaves current_desktop empty, which turns the desktop filters off. A
    // variable that is set but blank still counts as known and matches no ordinary desktop name.
    if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP"); desktop != nullptr) context.current_desktop = desktop;
    const char* path = std::getenv("PATH");
    context.path_variable = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    struct utsname name {};
    if (::uname(&name) == 0) context.kernel_release = name.release;
    context.multiarch = VELMOR_MULTIARCH;
    // The login name of our uid: crontab -l lists that user's table.
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    // If the lookup fails the user name is not filled in, and read_user_crontab has no table to
    // ask for.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        context.user = found->pw_name;
    }
    context.runner = runner;
    return context;
}

// Resolves the prefix of one location and reads the resulting paths. The numbers given to substr
// are the lengths of the prefixes, slash included: 17 for "$XDG_CONFIG_HOME/", 15 for
// "$XDG_DATA_HOME/". Folders in the user's home are used as they stand, system ones go below the
// root. A text with an unknown prefix yields nothing.
std::vector<StartupCandidate> read_startup_location(const StartupLocation& location, const StartupContext& context) {
    std::vector<StartupCandidate> out;
    const std::string_view home = location.linux_home;
    std::vector<std::string> folders;
    if (home.starts_with("~/")) {
        folders.push_back(join(context.home, home.substr(2)));
    } else if (home.starts_with("$XDG_CONFIG_HOME/")) {
        folders.push_back(join(context.config_home, home.substr(17)));
    } else if (home.starts_with("$XDG_DATA_HOME/")) {
        folders.push_back(join(context.data_home, home.substr(15)));
    } else if (home.starts_with("$XDG_CONFIG_DIRS/")) {
        for (const std::string& folder : context.config_dirs) {
            folders.push_back(rooted(context, join(folder, home.substr(17))));
        }
    } else if (home.starts_with("/")) {
        std::string path(home);
        if (const auto at = path.find("<release>"); at != std::string::npos) {
            // An unknown release ends the read, since an unfilled placeholder would give a path
            // that means something else. The same rule holds for <multiarch> below.
            if (context.kernel_release.empty()) return out;
            path.replace(at, 9, context.kernel_release);
        }
        if (const auto at = path.find("<multiarch>"); at != std::string::npos) {
            if (context.multiarch.empty()) return out;
            path.replace(at, 11, context.multiarch);
        }
        folders = expand_pattern(rooted(context, path));
    } else if (home == "crontab -l") {
        // This source is a command and not a path: it appends its candidates directly and leaves
        // the folder list empty.
        read_user_crontab(context, out);
    }
    for (const std::string& folder : folders) read_located(folder, location, context, out);
    return out;
}

// The result follows the order of kStartupLocations, and by path or name within a folder.
// Candidates from different locations are not compared, so repeats across locations remain.
std::vector<StartupCandidate> read_startup_candidates(const StartupContext& context) {
    std::vector<StartupCandidate> all;
    for (const StartupLocation& location : kStartupLocations) {
        std::vector<StartupCandidate> found = read_startup_location(location, context);
        std::move(found.begin(), found.end(), std::back_inserter(all));
    }
    return all;
}

// Describes a single .desktop or unit file without the rest of the system. The context gets no
// more than PATH, and a desktop entry is judged as if nothing shadowed it.
std::optional<LaunchdJob> read_launchd_job(const std::string& path) {
    StartupContext context;
    const char* variable = std::getenv("PATH");
    context.path_variable = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
    if (ends_with(path, ".desktop")) {
        const auto candidate = autostart_candidate(path, context, false);
        if (!candidate) return std::nullopt;
        return LaunchdJob{candidate->label, candidate->program, candidate->disabled};
    }
    const std::string name = file_name_of(path);
    if (is_masked_link(path)) return std::nullopt;
    // The search path is the file's own folder, so drop-ins are found only beside the file. Just
    // the first program is reported, and the disabled flag is false because the enabling links are
    // not looked at.
    const std::vector<std::string> search_path{fs::path(path).parent_path().string()};
    const auto programs = unit_programs(name, path, search_path, context);
    if (programs.empty()) return std::nullopt;
    return LaunchdJob{name, programs.front(), false};
}

std::optional<std::string> find_unit_file(const std::string& name, bool user, std::uint32_t uid,
                                          const StartupContext& context) {
    std::vector<std::string> search_path = unit_search_path(user, context);
    // The folders for units made at run time come after the regular ones, so a regular file of the
    // same name is found first. For uid 1000 the first added folder is
    // "/run/user/1000/systemd/transient"; uid has no effect on the system search.
    const std::string runtime = user ? "/run/user/" + std::to_string(uid) + "/systemd/" : std::string("/run/systemd/");
    for (const std::string_view folder : {"transient", "generator.early", "generator", "generator.late"}) {
        search_path.push_back(rooted(context, runtime + std::string(folder)));
    }
    const auto found = find_unit(name, search_path);
    if (!found || found->masked) return std::nullopt;
    return found->path;
}

// Judges the given text alone; drop-ins are the caller's concern. An ExecStart that a later empty
// assignment cleared does not count.
UnitFileSummary summarize_unit_text(const std::string& text) {
    UnitSettings settings;
    apply_unit_text(text, settings);
    return UnitFileSummary{!settings.exec_start.empty(), settings.install_section};
}

bool is_user_unit_enabled(const std::string& name, const StartupContext& context) {
    // Reads the dependency folders anew on each call, so a change on disk shows at once. For many
    // names, building the set one time is cheaper.
    return enabled_user_units(context).contains(name);
}

// True for files directly inside the user's autostart or unit folder; a file in a subfolder has
// another parent and fails. The category is tested first, because other kinds of items are never
// managed from these two folders.
bool is_own_launch_agent(StartupCategory category, const std::string& item_path, const StartupContext& context) {
    if (category != StartupCategory::launch_agent) return false;
    const fs::path parent = fs::path(item_path).parent_path();
    // Compared component by component; a trailing "/" adds no component.
    const auto same = [&](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // Slashes at the end were removed because path comparison would see an extra empty
        // component, while parent_path leaves none. The size check in the loop keeps "/" itself
        // intact.
        return parent == fs::path(folder);
    };
    return same(join(context.config_home, "autostart")) || same(join(context.config_home, "systemd/user"));
}

}  // namespace velmor::security
