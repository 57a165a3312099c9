#include "applications/discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include <glib.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "support/path_components.hpp"
#include "filesystem/read_only_file.hpp"
#include "platform/glib_handles.hpp"
#include "security/desktop_entry.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"
#include "support/unique_handle.hpp"

namespace velmor::applications {
namespace {

// A desktop's PATH when none is set.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::string_view kSystemFlatpakInstallation = "/var/lib/flatpak";
// The field codes of the Desktop Entry Specification, deprecated ones included.
constexpr std::string_view kFieldCodes = "fFuUdDnNickvm";
// env(1) options that take the next argument as their value.
constexpr std::array<std::string_view, 4> kEnvOptionsWithValue{"-u", "--unset", "-C", "--chdir"};

using DirPtr = support::UniqueHandle<DIR, ::closedir>;
using KeyFilePtr = support::UniqueHandle<GKeyFile, g_key_file_unref>;

std::string environment_or(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}


bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_folder(const std::string& path, bool follow_links) {
    struct stat status {};
    const int result = follow_links ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    return result == 0 && S_ISDIR(status.st_mode);
}

bool is_executable_file(const std::string& path) {
    return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           support::ascii_lower(text.substr(text.size() - suffix.size())) == support::ascii_lower(suffix);
}

// A name of a folder with the type its listing gave, which saves an lstat
// per name on the file systems that give one (a folder of 2,000 entries is
// 2,000 system calls, and discovery waits for them before anything else).
struct ListedName {
    std::string name;
    unsigned char type = DT_UNKNOWN;

    // Not following a link, as lstat would not.
    [[nodiscard]] bool is_folder(const std::string& path) const {
        return type == DT_UNKNOWN ? applications::is_folder(path, false) : type == DT_DIR;
    }
};

// The names but "." and "..", sorted; none when the folder cannot be listed.
std::vector<ListedName> list_folder(const std::string& folder) {
    std::vector<ListedName> names;
    const DirPtr dir(::opendir(folder.c_str()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.push_back(ListedName{std::string(name), entry->d_type});
    }
    std::sort(names.begin(), names.end(), [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
    return names;
}

// The command a Flatpak app runs when none is given: [Application] command= of its metadata.
std::optional<std::string> flatpak_default_command(const std::string& deploy) {
    const KeyFilePtr metadata(g_key_file_new());
    if (!g_key_file_load_from_file(metadata.get(), (deploy + "/metadata").c_str(), G_KEY_FILE_NONE, nullptr)) {
        return std::nullopt;
    }
    const platform::GCharPtr command(g_key_file_get_string(metadata.get(), "Application", "command", nullptr));
    if (!command || *command == '\0') return std::nullopt;
    return std::string(command.get());
}

// Inside the sandbox the app's files are mounted at /app; outside they are the deploy's files/.
std::string flatpak_program(const std::string& deploy, const std::string& command) {
    if (command.starts_with("/app/")) return deploy + "/files/" + command.substr(5);
    if (command.find('/') != std::string::npos) return command;
    return deploy + "/files/bin/" + command;
}

// The arguments after `flatpak [global options] run`; nullopt when it is not such a line.
std::optional<std::vector<std::string>> flatpak_run_arguments(const std::vector<std::string>& arguments,
                                                              std::size_t program_index) {
    if (program_index >= arguments.size() || support::path_file_name(arguments[program_index]) != "flatpak") {
        return std::nullopt;
    }
    for (std::size_t index = program_index + 1; index < arguments.size(); ++index) {
        if (arguments[index] == "run") return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(index + 1), arguments.end());
        if (!arguments[index].starts_with("-")) return std::nullopt;
    }
    return std::nullopt;
}

// The index of the program in Exec's arguments, past a leading `env` and its options and assignments.
std::size_t program_index(const std::vector<std::string>& arguments) {
    if (arguments.empty() || support::path_file_name(arguments.front()) != "env") return 0;
    std::size_t index = 1;
    while (index < arguments.size()) {
        const std::string& argument = arguments[index];
        const bool takes_value = std::find(kEnvOptionsWithValue.begin(), kEnvOptionsWithValue.end(), argument) !=
                                 kEnvOptionsWithValue.end();
        if (takes_value) {
            index += 2;
        } else if (argument.starts_with("-") || argument.find('=') != std::string::npos) {
            ++index;
        } else {
            break;
        }
    }
    return index;
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
    auto arguments = security::split_exec_arguments(exec);
    if (!arguments) return std::nullopt;
    return drop_field_codes(*arguments);
}

// The deploy of a Flatpak app: in the installation whose exports list the
// entry, else the user's installation, else the system's.
std::optional<std::string> find_flatpak_deploy(const std::string& app_id, const std::string& data_folder,
                                               const ApplicationRoots& roots) {
    constexpr std::string_view kExports = "/exports/share";
    std::vector<std::string> installations;
    if (data_folder.ends_with(kExports)) installations.push_back(data_folder.substr(0, data_folder.size() - kExports.size()));
    installations.push_back(roots.user_data + "/flatpak");
    installations.emplace_back(kSystemFlatpakInstallation);
    for (const std::string& installation : installations) {
        const std::string deploy = installation + "/app/" + app_id + "/current/active";
        if (is_folder(deploy, true)) return deploy;
    }
    return std::nullopt;
}

// One file of an applications folder, in menu precedence.
struct Candidate {
    std::string path;
    std::string id;
    const std::string* data_folder;
    bool system;
};

// What one file turned out to be: no entry at all (it claims no ID), an entry
// that is not listed (it claims its ID and hides later files of it), or a
// listed application.
struct Examined {
    bool is_entry = false;
    std::optional<DiscoveredApp> app;
};

// Sets the program (and a Flatpak's store and deploy); false when a system
// entry's TryExec is not found, which hides the entry.
bool resolve_program(const ApplicationRoots& roots, const security::ApplicationEntry& entry,
                     const std::string& data_folder, DiscoveredApp& app) {
    auto flatpak_id = entry.flatpak_id;
    if (!flatpak_id && entry.exec) flatpak_id = flatpak_run_id(*entry.exec);
    if (flatpak_id) {
        app.store = AppStore::Flatpak;
        app.flatpak_deploy = find_flatpak_deploy(*flatpak_id, data_folder, roots);
    }
    if (entry.try_exec) {
        const std::string found = security::find_program(*entry.try_exec, roots.path_variable);
        // A stale user entry is still listed: it is worth removing.
        if (app.in_system_folder && !(found.starts_with("/") && is_executable_file(found))) return false;
        app.program = found;
    } else if (entry.exec) {
        app.program = exec_program(*entry.exec, roots.path_variable, app.flatpak_deploy);
    }
    return true;
}

Examined examine(const ApplicationRoots& roots, const Candidate& candidate) {
    Examined result;
    if (!is_regular_file(candidate.path)) return result;
    const auto entry = security::read_application_entry(candidate.path);
    if (!entry) return result;
    result.is_entry = true;
    if (entry->type != "Application" || !entry->name || entry->no_display || entry->hidden) return result;
    DiscoveredApp app;
    app.path = candidate.path;
    app.bundle_id = candidate.id.substr(0, candidate.id.size() - std::string_view(".desktop").size());
    app.name = *entry->name;
    app.icon = entry->icon;
    app.in_system_folder = candidate.system;
    app.appimage_version = entry->appimage_version;
    if (!resolve_program(roots, *entry, *candidate.data_folder, app)) return result;
    if (entry->snap_instance || candidate.data_folder->ends_with("/snapd/desktop") ||
        (app.program && support::lies_inside(*app.program, "/snap"))) {
        app.store = AppStore::Snap;
    }
    result.app = std::move(app);
    return result;
}

DiscoveredApp bare_appimage(std::string path) {
    DiscoveredApp app;
    const std::string name(support::path_file_name(path));
    app.path = std::move(path);
    app.bundle_id = name;
    app.name = ends_with_ignoring_case(name, ".AppImage") ? name.substr(0, name.size() - 9) : name;
    app.is_bare_appimage = true;
    app.program = app.path;
    return app;
}

// Walks the folders and keeps the first file of each desktop-file ID. The
// files are read in parallel; the IDs are claimed in precedence order after.
class Discovery {
public:
    explicit Discovery(const ApplicationRoots& roots) : roots_(roots) {}

    std::vector<DiscoveredApp> run() {
        collect_candidates(roots_.user_data, false);
        for (const std::string& folder : roots_.system_data) collect_candidates(folder, true);
        std::vector<Examined> examined(candidates_.size());
        arena_.execute([&] {
            tbb::parallel_for(std::size_t{0}, candidates_.size(),
                              [&](std::size_t i) { examined[i] = examine(roots_, candidates_[i]); });
        });
        std::set<std::string> claimed_ids;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            if (!examined[i].is_entry || !claimed_ids.insert(candidates_[i].id).second) continue;
            if (examined[i].app) apps_.push_back(std::move(*examined[i].app));
        }
        add_bare_appimages();
        return std::move(apps_);
    }

private:
    const ApplicationRoots& roots_;
    tbb::task_arena arena_;
    std::vector<DiscoveredApp> apps_;
    std::vector<Candidate> candidates_;
    std::set<std::string> scanned_folders_;

    // <data>/applications at depth 2: its entries and those of its subfolders.
    void collect_candidates(const std::string& data_folder, bool system) {
        const std::string folder = data_folder + "/applications";
        if (!scanned_folders_.insert(folder).second) return;  // listed twice in XDG_DATA_DIRS
        const auto add = [&](std::string path, std::string id) {
            if (id.ends_with(".desktop")) candidates_.push_back(Candidate{std::move(path), std::move(id), &data_folder, system});
        };
        for (const ListedName& listed : list_folder(folder)) {
            const std::string path = folder + "/" + listed.name;
            if (listed.is_folder(path)) {
                for (const ListedName& inner : list_folder(path)) {
                    add(path + "/" + inner.name, desktop_file_id(listed.name + "/" + inner.name));
                }
            } else {
                add(path, desktop_file_id(listed.name));
            }
        }
    }

    // An AppImage that a listed entry starts is that entry's program, matched
    // by device and inode so that a link to it counts too.
    void add_bare_appimages() {
        std::vector<std::pair<std::string, struct stat>> images;
        for (const std::string& name : folder_names(roots_.appimage_folder)) {
            const std::string path = roots_.appimage_folder + "/" + name;
            struct stat status {};
            if (is_appimage(path) && ::stat(path.c_str(), &status) == 0) images.emplace_back(name, status);
        }
        if (images.empty()) return;
        // One stat per listed program: spread over the arena, as the entries were read.
        std::vector<std::optional<std::pair<dev_t, ino_t>>> programs(apps_.size());
        arena_.execute([&] {
            tbb::parallel_for(std::size_t{0}, apps_.size(), [&](std::size_t i) {
                struct stat status {};
                if (apps_[i].program && ::stat(apps_[i].program->c_str(), &status) == 0) {
                    programs[i].emplace(status.st_dev, status.st_ino);
                }
            });
        });
        std::set<std::pair<dev_t, ino_t>> started;
        for (const auto& program : programs) {
            if (program) started.insert(*program);
        }
        for (const auto& [name, status] : images) {
            if (started.contains({status.st_dev, status.st_ino})) continue;
            apps_.push_back(bare_appimage(roots_.appimage_folder + "/" + name));
        }
    }
};

}  // namespace

ApplicationRoots application_roots_from_environment() {
    ApplicationRoots roots;
    roots.home = support::home_dir_or_root();
    roots.user_data = support::xdg_base_dirs(roots.home).data;
    roots.system_data = support::xdg_data_dirs();
    roots.appimage_folder = support::join_path(roots.home, "Applications");
    roots.path_variable = environment_or("PATH", kDefaultPath);
    return roots;
}

std::vector<DiscoveredApp> discover_applications(const ApplicationRoots& roots) { return Discovery(roots).run(); }

std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    for (ListedName& listed : list_folder(folder)) names.push_back(std::move(listed.name));
    return names;
}

std::optional<DiscoveredApp> discover_application_at(const ApplicationRoots& roots, const std::string& path) {
    const auto kind = application_file_kind(path);
    if (!kind) return std::nullopt;
    if (*kind == AppFileKind::AppImage) return bare_appimage(path);
    static const std::string kNoDataFolder;
    Candidate candidate{path, std::string(support::path_file_name(path)), &kNoDataFolder, false};
    const auto place_in = [&](const std::string& data_folder, bool system) {
        const auto relative = support::relative_below(path, data_folder + "/applications");
        // Discovery looks two levels deep: "kde/foo.desktop" is "kde-foo.desktop".
        if (!relative || relative->empty() || std::count(relative->begin(), relative->end(), '/') > 1) return false;
        candidate = Candidate{path, desktop_file_id(*relative), &data_folder, system};
        return true;
    };
    if (!place_in(roots.user_data, false)) {
        for (const std::string& folder : roots.system_data) {
            if (place_in(folder, true)) break;
        }
    }
    return examine(roots, candidate).app;
}

std::string desktop_file_id(std::string_view relative_path) {
    std::string id(relative_path);
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

std::vector<std::string> drop_field_codes(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    for (const std::string& argument : arguments) {
        if (argument.size() == 2 && argument[0] == '%' && kFieldCodes.find(argument[1]) != std::string_view::npos) {
            continue;
        }
        std::string text;
        for (std::size_t index = 0; index < argument.size(); ++index) {
            if (argument[index] != '%' || index + 1 == argument.size()) {
                text.push_back(argument[index]);
            } else if (argument[++index] == '%') {
                text.push_back('%');
            }  // any other code inside an argument expands to nothing here
        }
        kept.push_back(std::move(text));
    }
    return kept;
}

std::optional<std::string> flatpak_run_id(std::string_view exec) {
    const auto arguments = exec_arguments(exec);
    if (!arguments) return std::nullopt;
    const auto run = flatpak_run_arguments(*arguments, program_index(*arguments));
    if (!run) return std::nullopt;
    for (std::size_t index = 0; index < run->size(); ++index) {
        const std::string& argument = (*run)[index];
        if (argument == "--command" || argument == "--branch" || argument == "--arch" || argument == "--runtime") {
            ++index;  // the option's value follows
        } else if (!argument.starts_with("-")) {
            return argument.substr(0, argument.find('/'));
        }
    }
    return std::nullopt;
}

std::optional<std::string> exec_program(std::string_view exec, std::string_view path_variable,
                                        const std::optional<std::string>& flatpak_deploy) {
    const auto arguments = exec_arguments(exec);
    if (!arguments) return std::nullopt;
    const std::size_t index = program_index(*arguments);
    if (index >= arguments->size() || (*arguments)[index].empty()) return std::nullopt;
    if (const auto run = flatpak_run_arguments(*arguments, index)) {
        // The flatpak launcher is shared by every app: the app's own program is the one that counts.
        if (!flatpak_deploy) return std::nullopt;
        std::optional<std::string> command;
        for (std::size_t at = 0; at < run->size(); ++at) {
            if ((*run)[at].starts_with("--command=")) command = (*run)[at].substr(10);
            if ((*run)[at] == "--command" && at + 1 < run->size()) command = (*run)[at + 1];
        }
        if (!command) command = flatpak_default_command(*flatpak_deploy);
        if (!command) return std::nullopt;
        return flatpak_program(*flatpak_deploy, *command);
    }
    return security::find_program((*arguments)[index], path_variable);
}

bool is_appimage(const std::string& path) {
    if (!is_regular_file(path)) return false;
    if (ends_with_ignoring_case(support::path_file_name(path), ".AppImage")) return true;
    // Looking for the AppImage mark is not using the program: its access time stays.
    const support::UniqueFd fd(filesystem::open_for_reading(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::array<unsigned char, 3> magic{};
    if (::pread(fd.get(), magic.data(), magic.size(), 8) != static_cast<ssize_t>(magic.size())) return false;
    return magic[0] == 'A' && magic[1] == 'I' && (magic[2] == 1 || magic[2] == 2);
}

std::optional<AppFileKind> application_file_kind(const std::string& path) {
    const std::string_view name = support::path_file_name(path);
    if (name.size() > 8 && name.ends_with(".desktop") && is_regular_file(path)) return AppFileKind::DesktopEntry;
    if (is_appimage(path)) return AppFileKind::AppImage;
    return std::nullopt;
}

}  // namespace velmor::applications
