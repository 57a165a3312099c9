/*
 * Works out what removing one application would take, without moving or deleting anything itself.
 * A path is normalised, turned into a discovered application, matched with its owner and measured;
 * from that come the reason to refuse, if there is one, and the list of items. Leftovers are first
 * collected as candidate paths built from the identifier, name, program and icon, then cut down to
 * those that exist. The safety policy judges each item, and that verdict together with the item's
 * kind decides its level and whether it is preselected. The kind is also what later tells the
 * application's own files from its leftovers, so its text is more than a label.
 */
#include "applications/uninstall.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "applications/last_used.hpp"
#include "support/path_components.hpp"
#include "filesystem/walk.hpp"
#include "platform/proc_info.hpp"
#include "security/desktop_entry.hpp"
#include "security/program_trust.hpp"

namespace velmor::applications {
namespace {

using filesystem::SafetyLevel;
using filesystem::SafetyPurpose;

// This text and kRunningReason hold one {} each and are formatted through fmt::runtime, so the
// compiler does not check them: the call must pass a matching argument, or fmt throws when the
// reason is built.
constexpr std::string_view kPackageReason = "Installed by the package manager ({}). Remove it with the package manager.";
constexpr std::string_view kFlatpakReason = "Installed with Flatpak. Remove it with Flatpak or your software centre.";
constexpr std::string_view kSnapReason = "Installed with Snap. Remove it with snap.";
constexpr std::string_view kOutsideHomeReason =
    "Installed outside your home folder. Removing it needs administrator rights.";
constexpr std::string_view kBuiltInReason = "Built-in Apple applications cannot be uninstalled.";
constexpr std::string_view kProtectedReason = "You protected this application.";
constexpr std::string_view kRunningReason = "Quit {} before uninstalling.";

// choose_safety_purpose recognises the application's own items by these texts. A kind given to
// application_item but absent from kApplicationKinds would be checked as a leftover.
constexpr std::string_view kApplicationKind = "Application";
// The items that are the application itself: the entry (or bare AppImage) and its program.
constexpr std::array<std::string_view, 3> kApplicationKinds = {kApplicationKind, "AppImage", "Program"};
// Also compared in leftover_item, where it brings the note about documents and stops the item from
// being preselected.
constexpr std::string_view kDataKind = "Application Data";
constexpr std::string_view kContainerNote = "May contain documents you created in this app";
// Linux adds this to the target of /proc/PID/exe once the file a process was started from has been
// unlinked. The leading space is part of it.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The home under which each leftover candidate is named after the
// application's identifier and its name, with the label the user reads.
struct NamedLeftover {
    // A pointer to a member, so the table can be a constant although the folders are known only at
    // run time; find_leftovers reads it as homes.*named.home.
    std::string support::XdgBaseDirs::*home;
    std::string_view kind;
};
// The order of the rows counts: if two homes are the same folder, both give the same path, and the
// row listed first decides the kind that is kept.
constexpr std::array kNamedLeftovers{
    NamedLeftover{&support::XdgBaseDirs::config, "Settings"},
    NamedLeftover{&support::XdgBaseDirs::data, kDataKind},
    NamedLeftover{&support::XdgBaseDirs::cache, "Caches"},
    NamedLeftover{&support::XdgBaseDirs::state, "State"},
};

// Entries of the XDG homes that the desktop and every program share (the
// freedesktop.org specifications' own folders and files, and the desktop's
// settings stores). An application named like one of them (a user entry can
// carry any Name) must not offer the whole shared folder as its leftover.
constexpr std::array<std::string_view, 22> kSharedHomeEntries = {
    "applications",   "autostart",     "icons",     "mime",          "Trash",        "menus",
    "desktop-directories", "fonts",    "themes",    "sounds",        "thumbnails",   "systemd",
    "environment.d",  "dconf",         "keyrings",  "flatpak",       "mimeapps.list", "user-dirs.dirs",
    "user-dirs.locale", "recently-used.xbel", "gtk-3.0", "gtk-4.0",
};

constexpr std::array<std::string_view, 3> kIconExtensions = {"png", "svg", "xpm"};

// Not empty, no "/" and no NUL byte, neither "." nor "..".
bool is_plain_component(std::string_view name) {
    // The name is appended to a home folder as its last part. An empty name or "." would stand for
    // the home itself, ".." for its parent, and a NUL byte would cut the path short when it is
    // passed as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool exists_without_following(const std::string& path) {
    struct stat status {};
    // lstat looks at the link itself, so a link whose target is gone still counts as existing. A
    // failure for another reason, such as a folder that may not be searched, counts as absent.
    return ::lstat(path.c_str(), &status) == 0;
}

// The same file (links followed), or the same text where either cannot be examined.
bool same_program(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        // An inode number is unique only within one file system, so the device has to match as
        // well.
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return support::normalize_absolute_path(a) == support::normalize_absolute_path(b);
}

// What an autostart entry starts: TryExec, else Exec's program.
std::optional<std::string> autostart_program(const std::string& entry_path, std::string_view path_variable) {
    const auto entry = security::read_application_entry(entry_path);
    if (!entry) return std::nullopt;
    // A TryExec settles the matter even when no program is found for it; Exec is then not
    // consulted.
    if (entry->try_exec) return security::find_program(*entry->try_exec, path_variable);
    if (entry->exec) return exec_program(*entry->exec, path_variable, std::nullopt);
    return std::nullopt;
}

void add_autostart_entries(const std::string& config, const LeftoverQuery& query, std::vector<Leftover>& found) {
    const std::string folder = config + "/autostart";
    const std::string own_name = query.bundle_id + ".desktop";
    for (const std::string& name : folder_names(folder)) {
        const std::string path = folder + "/" + name;
        bool belongs = name == own_name;
        if (!belongs && query.program && name.ends_with(".desktop")) {
            const auto program = autostart_program(path, query.path_variable);
            belongs = program && same_program(*program, *query.program);
        }
        if (belongs) found.push_back(Leftover{path, "Autostart Entry"});
    }
}

// Lists possible paths without looking whether they exist; find_leftovers drops the absent ones.
// The icon "notes" with the size folders 48x48 and scalable gives 2 x 3 = 6 candidates. The icon
// becomes part of a path, so the caller must have checked that it is a plain component.
void add_icon_files(const std::string& data, const std::string& icon, std::vector<Leftover>& found) {
    const std::string theme = data + "/icons/hicolor";
    for (const std::string& size : folder_names(theme)) {
        for (const std::string_view extension : kIconExtensions) {
            found.push_back(Leftover{fmt::format("{}/{}/apps/{}.{}", theme, size, icon, extension), "Icon"});
        }
    }
}

// Comparing whole names keeps a folder next to what lies in it. As plain text, /h/app-x would come
// before /h/app/y, because "-" sorts before "/"; by names, "app" comes before "app-x".
bool path_order(const Leftover& a, const Leftover& b) {
    const auto left = support::lexical_components(a.path);
    const auto right = support::lexical_components(b.path);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}


// Why the user cannot remove the application here, for a system application
// by what installed it; nullopt when the user could have put it there alone.
std::optional<std::string> system_reason(const OwnedApp& owned, const InstalledApp& installed, bool entry_outside_home) {
    // The more specific reasons come first: a packaged program usually lies outside the home
    // folder too, and naming the package tells the user more than asking for administrator rights.
    if (owned.package) return fmt::format(fmt::runtime(kPackageReason), *owned.package);
    if (owned.app.store == AppStore::Flatpak) return std::string(kFlatpakReason);
    if (owned.app.store == AppStore::Snap) return std::string(kSnapReason);
    if (installed.is_system || entry_outside_home) return std::string(kOutsideHomeReason);
    return std::nullopt;
}

// The first reason that applies is the one shown. Running comes last because it is the one the
// user can clear by quitting; asking for that first would be pointless if another reason still
// blocked the removal afterwards.
std::optional<std::string> blocked_reason(const UninstallContext& context, const OwnedApp& owned,
                                          const InstalledApp& installed, bool entry_outside_home, bool running) {
    if (auto reason = system_reason(owned, installed, entry_outside_home)) return reason;
    if (is_apple_bundle_id(installed.bundle_id)) return std::string(kBuiltInReason);
    if (protected_bundle_ids(context.policy).contains(installed.bundle_id)) return std::string(kProtectedReason);
    if (running) return fmt::format(fmt::runtime(kRunningReason), installed.name);
    return std::nullopt;
}

// The entry lies neither in the home folder nor in the user's applications
// folder (which $XDG_DATA_HOME may put elsewhere).
bool entry_outside_home(const UninstallContext& context, const std::string& path) {
    // Lying in one of the home's forms is enough, and the applications folder is looked at only
    // after that.
    if (inside_home(path, context.policy.home_forms())) return false;
    const auto user_applications = context.policy.user_applications_forms();
    return std::none_of(user_applications.begin(), user_applications.end(),
                        [&](const std::string& folder) { return support::lies_inside(path, folder); });
}

// The program as an item of its own: a regular file itself (a link would be
// moved without what it names) inside the home folder, other than the entry.
// A store's program lies in the store's deploy, which only the store removes.
std::optional<std::string> program_item_path(const UninstallContext& context, const DiscoveredApp& app) {
    // The result has two uses in preview_items: it becomes an item, and it is the program that
    // autostart entries are compared with. nullopt therefore also switches off the comparison by
    // program.
    if (!app.program || app.store != AppStore::None) return std::nullopt;
    auto program = support::normalize_absolute_path(*app.program);
    // For a bare AppImage the program can be the very path already listed as the application;
    // without this test it would appear, and be counted, twice.
    if (!program || *program == app.path || !inside_home(*program, context.policy.home_forms())) return std::nullopt;
    struct stat status {};
    struct stat entry {};
    if (::lstat(program->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // stat follows links here, unlike the lstat above: if app.path is a link to the program, both
    // have the same device and inode, and the program gets no item of its own.
    if (::stat(app.path.c_str(), &entry) == 0 && entry.st_dev == status.st_dev && entry.st_ino == status.st_ino) {
        return std::nullopt;
    }
    return program;
}

// The application itself and its program: judged for uninstalling, never
// shown as "safe", and always preselected, whatever the verdict.
UninstallItem application_item(const UninstallContext& context, const std::string& path, std::string kind) {
    filesystem::PathSafety verdict = filesystem::classify_path_safety(context.policy, path, SafetyPurpose::Uninstall);
    UninstallItem item{path, std::move(kind), filesystem::measure_directory(path).allocated_bytes,
                       std::max(verdict.level, SafetyLevel::Review), std::move(verdict.reasons), true};
    return item;
}

// The path is judged before it is moved into the item, and measured from the item afterwards,
// since leftover.path no longer holds it by then. The size starts at 0 for that reason.
UninstallItem leftover_item(const UninstallContext& context, Leftover leftover) {
    filesystem::PathSafety verdict =
        filesystem::classify_path_safety(context.policy, leftover.path, SafetyPurpose::UninstallLeftover);
    UninstallItem item{std::move(leftover.path), std::move(leftover.kind), 0, verdict.level, std::move(verdict.reasons),
                       false};
    item.size_bytes = filesystem::measure_directory(item.path).allocated_bytes;
    const bool holds_documents = item.kind == kDataKind;
    if (holds_documents) {
        item.reasons.emplace_back(kContainerNote);
        // Only Safe is raised; a stricter level from the policy stays.
        if (item.level == SafetyLevel::Safe) item.level = SafetyLevel::Review;
    }
    // A cache judged Safe or Review is preselected and one judged Blocked is not. Application data
    // is left for the user to tick, whatever its level.
    item.selected_by_default = item.level <= SafetyLevel::Review && !holds_documents;
    return item;
}

// The order built here is the order the preview promises: application, program, leftovers.
std::vector<UninstallItem> preview_items(const UninstallContext& context, const DiscoveredApp& app) {
    std::vector<UninstallItem> items;
    items.push_back(application_item(context, app.path, std::string(kApplicationKind)));
    const auto program = program_item_path(context, app);
    if (program) items.push_back(application_item(context, *program, is_appimage(*program) ? "AppImage" : "Program"));
    // Takes the program found above and not app.program. An entry that runs through
    // /usr/bin/python3 would otherwise claim the autostart entries of other programs started by
    // that interpreter. The members are filled by position, so this must follow the order declared
    // in LeftoverQuery.
    const LeftoverQuery query{app.bundle_id, app.name, program, app.icon, context.roots.path_variable};
    for (Leftover& leftover : find_leftovers(context.homes, query)) {
        items.push_back(leftover_item(context, std::move(leftover)));
    }
    return items;
}

}  // namespace

// nlohmann finds this overload by the argument's namespace, which is how a whole list of items can
// be assigned in the preview's version. ordered_json keeps the keys in the order they are written.
void to_json(nlohmann::ordered_json& json, const UninstallItem& item) {
    json = nlohmann::ordered_json::object();
    json["path"] = item.path;
    json["kind"] = item.kind;
    json["sizeBytes"] = item.size_bytes;
    json["level"] = filesystem::safety_level_text(item.level);
    json["reasons"] = item.reasons;
    json["selectedByDefault"] = item.selected_by_default;
}

void to_json(nlohmann::ordered_json& json, const UninstallPreview& preview) {
    json = nlohmann::ordered_json::object();
    json["app"] = preview.app;
    json["isRunning"] = preview.is_running;
    json["items"] = preview.items;
    json["totalBytes"] = preview.total_bytes;
    // The key is written even without a reason, as null. Both branches are wrapped because the
    // conditional operator needs one common type.
    json["blockedReason"] =
        preview.blocked_reason ? nlohmann::ordered_json(*preview.blocked_reason) : nlohmann::ordered_json(nullptr);
}

// Collects candidates first and tests them for existence in one place, so the helpers may add
// paths freely.
std::vector<Leftover> find_leftovers(const support::XdgBaseDirs& homes, const LeftoverQuery& query) {
    // One unusable name is enough to give up on both: with the name "A/B", not even the folders
    // named after a good identifier are offered.
    if (!is_plain_component(query.bundle_id) || !is_plain_component(query.name)) return {};
    std::vector<Leftover> candidates;
    for (const NamedLeftover& named : kNamedLeftovers) {
        const auto home = support::normalize_absolute_path(homes.*named.home);
        if (!home) continue;
        for (const std::string* component : {&query.bundle_id, &query.name}) {
            // Each of the two names is tested alone. An application named "fonts" with the
            // identifier org.example.Fonts loses the first as a candidate and keeps the second.
            if (std::find(kSharedHomeEntries.begin(), kSharedHomeEntries.end(), *component) != kSharedHomeEntries.end()) {
                continue;
            }
            candidates.push_back(Leftover{*home + "/" + *component, std::string(named.kind)});
        }
    }
    if (const auto config = support::normalize_absolute_path(homes.config)) {
        add_autostart_entries(*config, query, candidates);
    }
    const auto data = support::normalize_absolute_path(homes.data);
    // An Icon that is an absolute file contains "/" and so fails the test; only a theme name is
    // searched for.
    if (data && query.icon && is_plain_component(*query.icon)) add_icon_files(*data, *query.icon, candidates);

    std::vector<Leftover> found;
    for (Leftover& candidate : candidates) {
        if (exists_without_following(candidate.path)) found.push_back(std::move(candidate));
    }
    // std::unique drops equal neighbours only, so sorting has to come first. The sort is stable to
    // keep equal paths in the order they were collected, which lets the first kind win, as when
    // the identifier and the name are the same text.
    std::stable_sort(found.begin(), found.end(), path_order);
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Leftover& a, const Leftover& b) { return a.path == b.path; }),
                found.end());
    return found;
}

bool is_program_running(const platform::ProcInfo& proc, const std::string& program) {
    // The exe link holds a resolved path, so a program reached through a link has to be resolved
    // before comparing. If that fails, for instance because the file is gone, the given text is
    // used.
    const std::string target = support::real_path(program).value_or(program);
    const std::string replaced = target + std::string(kDeletedSuffix);
    const std::uint32_t own_user = ::geteuid();
    for (const std::int32_t pid : proc.process_ids()) {
        const auto exe = proc.executable_path(pid);
        // A process whose link cannot be read is passed over. The owner is looked up only for a
        // matching program, which spares that lookup for the other processes.
        if (!exe || (*exe != target && *exe != replaced)) continue;
        const auto owner = proc.parent_and_user(pid);
        if (owner && owner->user_id == own_user) return true;
    }
    return false;
}

// Both the kind and the path must match. A path that is in no item gets the leftover purpose, so
// this does not show that a path was in the preview; start_uninstall_job checks that beforehand.
filesystem::SafetyPurpose choose_safety_purpose(const UninstallPreview& preview, std::string_view path) {
    const auto components = support::lexical_components(path);
    const bool removes_the_application = std::any_of(preview.items.begin(), preview.items.end(), [&](const UninstallItem& item) {
        return std::find(kApplicationKinds.begin(), kApplicationKinds.end(), item.kind) != kApplicationKinds.end() &&
               support::lexical_components(item.path) == components;
    });
    return removes_the_application ? SafetyPurpose::Uninstall : SafetyPurpose::UninstallLeftover;
}

error::Result<UninstallPreview> build_uninstall_preview(const UninstallContext& context, std::string_view path) {
    const auto normalized = support::normalize_absolute_path(path);
    if (!normalized) return error::fail(error::invalid_path_error("invalid app path"));
    if (!application_file_kind(*normalized)) return error::fail(error::invalid_path_error("not an application bundle"));
    // Needs the normalised path, and runs only once the path has the form of an application file.
    const auto discovered = discover_application_at(context.roots, *normalized);
    if (!discovered) {
        return error::fail(error::invalid_argument_error("the application has no readable desktop entry"));
    }
    const std::vector<std::string> home_forms(context.policy.home_forms().begin(), context.policy.home_forms().end());
    security::ProgramTrust trust(context.runner);
    // One application goes in, and front() below takes its result.
    const std::vector<OwnedApp> owned = look_up_owners({*discovered}, trust, home_forms);
    const MeasureContext measure{home_forms, {}, read_mount_table()};

    UninstallPreview preview;
    preview.app = measure_application(owned.front(), measure);
    const bool outside_home = entry_outside_home(context, preview.app.path);
    // Must come before blocked_reason, which reads is_system from preview.app.
    preview.app.is_system = preview.app.is_system || outside_home;
    // A snap's program is the launcher every snap shares: it says nothing of this one.
    preview.is_running = discovered->program && discovered->store != AppStore::Snap &&
                         is_program_running(context.proc, *discovered->program);
    preview.blocked_reason = blocked_reason(context, owned.front(), preview.app, outside_home, preview.is_running);
    preview.app.is_protected = preview.blocked_reason.has_value() && !preview.is_running;
    preview.items = preview_items(context, *discovered);
    for (const UninstallItem& item : preview.items) {
        // Only preselected items count. An entry of 4096 bytes, a program of 8388608 and a
        // preselected cache of 1048576 give 9441280; application data of 2097152 beside them adds
        // nothing.
        if (item.selected_by_default) preview.total_bytes += item.size_bytes;
    }
    return preview;
}

}  // namespace velmor::applications
