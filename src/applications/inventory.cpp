/*
 * Builds the list of installed applications with each one's size, last use, package and marks, and
 * a short summary for the scan history. The job discovers the applications, works out which paths
 * the package database must be asked about, and parts the list accordingly. A background thread
 * gets the owners while the workers measure the rest; the asked ones are measured once the answers
 * are in. Discovery positions tie everything together: a slot index means the same application in
 * the owned and the measured vectors until the final sort. The measure context is filled before
 * the workers start and only read after that.
 */
#include "applications/inventory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "database/connection.hpp"
#include "filesystem/safety.hpp"
#include "support/path_components.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "jobs/runner.hpp"
#include "state/app_state.hpp"
#include "state/scan_history.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace velmor::applications {
namespace {

// Serves both as the kind of the started job and as the kind its summary is recorded under, so a
// changed value also parts new summaries from those stored before.
constexpr std::string_view kJobKind = "applications";
// 90 days: an application not started for longer counts as unused.
constexpr std::chrono::seconds kUnusedAfter{7'776'000};
constexpr std::size_t kLargestCount = 10;

// Compares the path as given, without following links; callers that care about links resolve the
// path first. An empty folder list gives false.
bool inside_any(std::string_view path, std::span<const std::string> folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return support::lies_inside(path, folder); });
}

// The home folder as given and, when it differs, with links followed: if /home/user is a link to
// /data/user, both are kept, so a path written either way is recognised. When it cannot be
// resolved the given form stands alone, so the result is never empty.
std::vector<std::string> home_forms_of(const std::string& home) {
    std::vector<std::string> forms{home};
    if (auto resolved = support::real_path(home); resolved && *resolved != home) forms.push_back(std::move(*resolved));
    return forms;
}

// A file may belong to several packages; the first listed speaks for it. An Owned answer with no
// package names is treated like no owner.
std::optional<std::string> first_package(const security::PackageOwnership& owner) {
    if (owner.kind != security::PackageOwnership::Kind::Owned || owner.packages.empty()) return std::nullopt;
    return owner.packages.front();
}

// The program when it exists and lies outside the home folder: then the user could not have put it there alone.
bool program_outside_home(const DiscoveredApp& app, std::span<const std::string> home_forms) {
    if (!app.program || !app.program->starts_with("/") || inside_any(*app.program, home_forms)) return false;
    // Both forms must lie outside: a link such as /usr/local/bin/tool that leads into the home
    // folder is still the user's own. A program that cannot be resolved proves nothing and gives
    // false.
    const auto resolved = support::real_path(*app.program);
    return resolved && !inside_any(*resolved, home_forms);
}

// Takes the first source that applies: the package's installed size, then the Flatpak deploy
// folder, then the entry plus a program in the home folder. The order matters, because a packaged
// application's entry alone may be a small launcher file.
std::uint64_t allocated_bytes(const OwnedApp& owned, std::span<const std::string> home_forms) {
    const DiscoveredApp& app = owned.app;
    // The package states its size in KiB, so 2,048 becomes 2,097,152 bytes and nothing on disk is
    // walked. Without that figure the size is measured below.
    if (owned.package_facts && owned.package_facts->installed_size_kib) {
        return *owned.package_facts->installed_size_kib * 1024;
    }
    // The deploy path is resolved before it is walked; if it does not resolve, the entry is
    // measured instead.
    if (app.flatpak_deploy) {
        if (const auto deploy = support::real_path(*app.flatpak_deploy)) return filesystem::measure_directory(*deploy).allocated_bytes;
    }
    std::uint64_t bytes = filesystem::measure_directory(app.path).allocated_bytes;
    // The program file itself (links followed), unless it is the entry: a bare AppImage counts once.
    struct stat program {};
    struct stat entry {};
    // The entry is compared by device and inode, not by path, so a program reached through a link
    // to the entry is not added twice. If the entry cannot be examined the two count as different
    // and the program is added. A program outside the home folder is left out of the sum.
    if (app.program && app.program->starts_with("/") && inside_home(*app.program, home_forms) &&
        ::stat(app.program->c_str(), &program) == 0 && S_ISREG(program.st_mode) &&
        !(::stat(app.path.c_str(), &entry) == 0 && entry.st_dev == program.st_dev && entry.st_ino == program.st_ino)) {
        // st_blocks counts units of 512 bytes whatever the file system's own block size: 8 blocks
        // are 4,096 bytes. This is space taken on disk, so a sparse file counts for less than its
        // length.
        bytes += static_cast<std::uint64_t>(program.st_blocks) * 512;
    }
    return bytes;
}

// An application's record with what the list needs of it: its sort key and
// its JSON, made by the worker that measured it, so that the list is only
// put in order once the package database has answered.
struct MeasuredApp {
    InstalledApp app;
    // Made once per application here and moved out by sorted_list, so that sorting never lowers a
    // name again.
    std::string sort_key;
    nlohmann::json json;
};

// The positions of `keys` in byte order of the keys; equal keys keep their order.
std::vector<std::size_t> stable_order(const std::vector<std::string>& keys) {
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting positions leaves the records where they are until the order is known: keys b, a, a
    // give 1, 2, 0, the two equal keys staying in their first order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

// One task per application of `indices` on the job's own arena; a cancelled
// or paused job stops or holds each worker at its next application.
void measure_applications(tbb::task_arena& arena, const std::vector<OwnedApp>& owned,
                          const std::vector<std::size_t>& indices, const MeasureContext& context,
                          jobs::JobProgress& progress, std::vector<std::optional<MeasuredApp>>& measured) {
    // Running inside the arena keeps the loop on its threads. The call returns after all tasks
    // have ended, so the captured references stay valid throughout.
    arena.execute([&] {
        // A grain of 1 with the simple partitioner makes each task a single application, so one
        // huge folder does not hold up others queued behind it in the same range.
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, indices.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t k = range.begin(); k != range.end(); ++k) {
                    // Leaving here ends this task alone and its slot stays empty; the remaining
                    // tasks meet the same check in turn. The caller has to check again before it
                    // uses the results.
                    if (!jobs::check_job_control(progress)) return;  // reported after the join
                    const std::size_t i = indices[k];
                    InstalledApp app = measure_application(owned[i], context);
                    jobs::record_scanned_item(progress, app.path, app.size_bytes);
                    // The key and the JSON are both made from the record before it is moved into
                    // its slot.
                    std::string sort_key = support::unicode_lower(app.name);
                    nlohmann::json json = app;
                    // No lock is needed: the vector already has its full size and an index occurs
                    // once in `indices`, so no two tasks write the same slot.
                    measured[i] = MeasuredApp{std::move(app), std::move(sort_key), std::move(json)};
                }
            },
            tbb::simple_partitioner());
    });
}

// For each application the paths dpkg is asked about, side by side: each
// question may resolve links, a system call per path component.
std::vector<OwnerQuestions> questions_of(tbb::task_arena& arena, const std::vector<DiscoveredApp>& apps,
                                         std::span<const std::string> home_forms) {
    // Sized beforehand so that each task fills its own element and the questions keep the
    // applications' order.
    std::vector<OwnerQuestions> questions(apps.size());
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, apps.size(),
                          [&](std::size_t i) { questions[i] = owner_questions(apps[i], home_forms); });
    });
    return questions;
}

// look_up_owners with each application's questions already worked out.
std::vector<OwnedApp> answer_owners(std::vector<DiscoveredApp> apps, const std::vector<OwnerQuestions>& questions,
                                    security::ProgramTrust& trust) {
    // For each application the index of its entry's and its program's question, if asked.
    std::vector<std::string> asked;
    std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> asked_at(apps.size());
    // Flattens the questions into one list and remembers where each went. If the first application
    // asks about entry and program, the second about nothing and the third about its program,
    // three paths are asked and the positions are (0, 1), (none, none) and (none, 2).
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (questions[i].entry) {
            asked_at[i].first = asked.size();
            asked.push_back(*questions[i].entry);
        }
        if (questions[i].program) {
            asked_at[i].second = asked.size();
            asked.push_back(*questions[i].program);
        }
    }
    // One call carries all paths. The positions noted above index its answer, so it must hold one
    // owner per path in the order asked.
    const std::vector<security::PackageOwnership> owners = trust.find_owners(asked);
    std::vector<OwnedApp> owned(apps.size());
    std::vector<std::string> packages;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto& [entry_question, program_question] = asked_at[i];
        if (entry_question) owned[i].package = first_package(owners[*entry_question]);
        // The program's owner counts only when the entry has none, as with a hand-written entry
        // for a packaged program.
        if (!owned[i].package && program_question) owned[i].package = first_package(owners[*program_question]);
        // Two applications of one package put its name in twice; the facts are looked up by name
        // below, so both receive them.
        if (owned[i].package) packages.push_back(*owned[i].package);
        owned[i].app = std::move(apps[i]);
    }
    const auto facts = trust.describe_packages(packages);
    for (OwnedApp& app : owned) {
        if (!app.package) continue;
        // A package without facts keeps its name, so the application still counts as system, but
        // its size is then measured on disk.
        if (const auto found = facts.find(*app.package); found != facts.end()) app.package_facts = found->second;
    }
    return owned;
}

nlohmann::json largest_entry(const InstalledApp& app) {
    return {{"name", app.name},
            {"sizeBytes", app.size_bytes},
            {"lastOpened", app.last_opened ? nlohmann::json(*app.last_opened) : nlohmann::json(nullptr)}};
}

}  // namespace

namespace {

// One body for both JSON types. The order of the fields matters for ordered_json, which keeps it;
// plain json sorts its keys.
template <class Json>
void write_installed_app(Json& json, const InstalledApp& app) {
    const auto optional_text = [](const std::optional<std::string>& text) {
        return text ? Json(*text) : Json(nullptr);
    };
    json = {{"name", app.name},
            {"bundleId", app.bundle_id},
            {"version", optional_text(app.version)},
            {"path", app.path},
            {"sizeBytes", app.size_bytes},
            {"lastOpened", optional_text(app.last_opened)},
            {"isSystem", app.is_system},
            {"isAppStore", app.is_app_store},
            {"executable", optional_text(app.executable)},
            {"protected", app.is_protected}};
}

}  // namespace

// The JSON library finds these overloads through the argument's namespace, so they have to stay in
// the one InstalledApp belongs to. The `json = app` conversion in measure_applications relies on
// the first.
void to_json(nlohmann::json& json, const InstalledApp& app) { write_installed_app(json, app); }
void to_json(nlohmann::ordered_json& json, const InstalledApp& app) { write_installed_app(json, app); }

// The text is compared first, which spares the system calls of resolving for most home paths. A
// link in the home folder counts as inside wherever it leads, and so does an outside path that
// leads into it. A path that cannot be resolved is judged by its text alone.
bool inside_home(const std::string& path, std::span<const std::string> home_forms) {
    if (inside_any(path, home_forms)) return true;
    const auto resolved = support::real_path(path);
    return resolved && inside_any(*resolved, home_forms);
}

// The values are copied into a set before measuring begins, so the workers look them up without
// touching the policy, and repeated exclusions collapse into one.
std::set<std::string> protected_bundle_ids(const filesystem::SafetyPolicy& policy) {
    std::set<std::string> ids;
    for (const filesystem::Exclusion& exclusion : policy.clone_exclusions()) {
        if (exclusion.kind == filesystem::ExclusionKind::Application) ids.insert(exclusion.value);
    }
    return ids;
}

// The closing dot is part of the prefix: "com.apple.notes" matches, "com.apple" and
// "com.applesauce.notes" do not.
bool is_apple_bundle_id(std::string_view bundle_id) noexcept { return bundle_id.starts_with("com.apple."); }

OwnerQuestions owner_questions(const DiscoveredApp& app, std::span<const std::string> home_forms) {
    OwnerQuestions questions;
    if (app.store != AppStore::None) return questions;  // the store, not dpkg, holds it
    if (!inside_home(app.path, home_forms)) questions.entry = app.path;
    // A bare command name has no path to ask about, and a program that is the entry itself would
    // only repeat the first question.
    if (app.program && app.program->starts_with("/") && *app.program != app.path &&
        !inside_home(*app.program, home_forms)) {
        questions.program = *app.program;
    }
    return questions;
}

std::vector<OwnedApp> look_up_owners(std::vector<DiscoveredApp> apps, security::ProgramTrust& trust,
                                     std::span<const std::string> home_forms) {
    tbb::task_arena arena;
    // The questions hold their own copies of the paths, so the applications can be moved away
    // right after.
    const std::vector<OwnerQuestions> questions = questions_of(arena, apps, home_forms);
    return answer_owners(std::move(apps), questions, trust);
}

// The marks build on one another: the store mark feeds the system mark, which feeds the protected
// mark, so these assignments must keep their order.
InstalledApp measure_application(const OwnedApp& owned, const MeasureContext& context) {
    const DiscoveredApp& app = owned.app;
    InstalledApp installed;
    installed.name = app.name;
    installed.bundle_id = app.bundle_id;
    // The AppImage's own version comes first; the package's version fills in when there is none.
    installed.version = app.appimage_version;
    if (!installed.version && owned.package_facts) installed.version = owned.package_facts->version;
    installed.path = app.path;
    installed.size_bytes = allocated_bytes(owned, context.home_forms);
    // A snap's program is the snap launcher every snap shares: its access time says nothing of this one.
    if (app.program && app.store != AppStore::Snap) installed.last_opened = read_last_used(*app.program, context.mounts);
    installed.is_app_store = app.store != AppStore::None;
    // Any one sign is enough. The check of the program's location comes last because it resolves
    // links; it catches, for example, a program in /opt that no package owns but whose entry lies
    // in the home folder.
    installed.is_system = app.in_system_folder || owned.package.has_value() || installed.is_app_store ||
                          program_outside_home(app, context.home_forms);
    if (app.program) {
        const std::string_view file_name = support::path_file_name(*app.program);
        // With no file name in the path, the executable stays null instead of becoming an empty
        // text.
        if (!file_name.empty()) installed.executable = std::string(file_name);
    }
    // Every system or store application is therefore protected too; a user's own application
    // becomes protected by its identifier.
    installed.is_protected = installed.is_system || is_apple_bundle_id(app.bundle_id) ||
                             context.protected_ids.contains(app.bundle_id);
    return installed;
}

void sort_applications(std::vector<InstalledApp>& apps) {
    std::vector<std::string> keys;
    keys.reserve(apps.size());
    for (const InstalledApp& app : apps) keys.push_back(support::unicode_lower(app.name));
    std::vector<InstalledApp> sorted;
    sorted.reserve(apps.size());
    // Each position occurs once in the order, so each record is moved exactly once.
    for (const std::size_t i : stable_order(keys)) sorted.push_back(std::move(apps[i]));
    apps = std::move(sorted);
}

nlohmann::json summarize_applications(const std::vector<InstalledApp>& sorted, support::SystemTime cutoff) {
    std::uint64_t count = 0;
    std::uint64_t unused_count = 0;
    std::uint64_t unused_bytes = 0;
    std::vector<const InstalledApp*> user_apps;
    for (const InstalledApp& app : sorted) {
        // System applications, and with them the store's, enter none of the figures, not even the
        // largest list.
        if (app.is_system) continue;
        ++count;
        user_apps.push_back(&app);
        // A protected application of the user's still counts and can be among the largest, but is
        // never reported as unused.
        if (!app.is_protected && is_unused(app.last_opened, cutoff)) {
            ++unused_count;
            unused_bytes += app.size_bytes;
        }
    }
    // Sorts pointers into `sorted`, which stays unchanged. Equal sizes keep the list's order:
    // sizes 5, 9, 5 give 9, then the first 5, then the second.
    std::stable_sort(user_apps.begin(), user_apps.end(),
                     [](const InstalledApp* a, const InstalledApp* b) { return a->size_bytes > b->size_bytes; });
    nlohmann::json largest = nlohmann::json::array();
    for (std::size_t i = 0; i < std::min(kLargestCount, user_apps.size()); ++i) largest.push_back(largest_entry(*user_apps[i]));
    return {{"count", count}, {"unusedCount", unused_count}, {"unusedBytes", unused_bytes}, {"largest", largest}};
}

namespace {

// The discovered applications parted by whether dpkg is asked about them:
// those it is not (the user's own) are measured while it answers.
struct PartedApps {
    std::vector<OwnedApp> owned;  // the others' slots hold their application already
    // This and the next two run in parallel: element k of each concerns the same application, and
    // asked_indices[k] is its slot in `owned`. If only the second of three applications is asked
    // about, asked_indices is {1}, other_indices is {0, 2} and owned[1] waits for its answer.
    std::vector<DiscoveredApp> asked;
    std::vector<OwnerQuestions> asked_questions;
    std::vector<std::size_t> asked_indices;
    std::vector<std::size_t> other_indices;
};

PartedApps part_applications(tbb::task_arena& arena, std::vector<DiscoveredApp> discovered,
                             std::span<const std::string> home_forms) {
    // All questions are worked out before the loop below starts to move applications out of
    // `discovered`.
    std::vector<OwnerQuestions> questions = questions_of(arena, discovered, home_forms);
    PartedApps parted;
    parted.owned.resize(discovered.size());
    for (std::size_t i = 0; i < discovered.size(); ++i) {
        if (questions[i].entry || questions[i].program) {
            parted.asked_indices.push_back(i);
            parted.asked.push_back(std::move(discovered[i]));
            parted.asked_questions.push_back(std::move(questions[i]));
        } else {
            parted.other_indices.push_back(i);
            parted.owned[i].app = std::move(discovered[i]);
        }
    }
    return parted;
}

// The records in list order (by sort key, equal keys in discovery order) and their JSON array.
std::pair<std::vector<InstalledApp>, nlohmann::json> sorted_list(std::vector<std::optional<MeasuredApp>> measured) {
    std::vector<MeasuredApp> apps;
    apps.reserve(measured.size());
    for (auto& app : measured) {
        // Slots left empty by a stopped worker are passed over.
        if (app) apps.push_back(std::move(*app));
    }
    std::vector<std::string> keys;
    keys.reserve(apps.size());
    for (MeasuredApp& app : apps) keys.push_back(std::move(app.sort_key));
    std::vector<InstalledApp> records;
    records.reserve(apps.size());
    nlohmann::json list = nlohmann::json::array();
    list.get_ref<nlohmann::json::array_t&>().reserve(apps.size());
    // Records and JSON are filled in the same pass, so position n means the same application in
    // both.
    for (const std::size_t i : stable_order(keys)) {
        records.push_back(std::move(apps[i].app));
        list.push_back(std::move(apps[i].json));
    }
    return {std::move(records), std::move(list)};
}

}  // namespace

// The package database takes about a second to answer whatever the number
// of paths, so the applications it is not asked about (the user's own) are
// measured meanwhile, each with its JSON; the phase turns to "measuring" once
// its answers are in.
error::Result<jobs::JobOutcome> run_applications_job(state::AppState& state, jobs::JobProgress& progress,
                                                      const ApplicationRoots& roots) {
    jobs::set_job_phase(progress, "discovering");
    MeasureContext context;
    context.home_forms = home_forms_of(roots.home);
    context.protected_ids = protected_bundle_ids(*state.safety);
    context.mounts = read_mount_table();
    tbb::task_arena arena;
    PartedApps parted = part_applications(arena, discover_applications(roots), context.home_forms);
    // Counts the asked applications as well, since both measuring passes report to the same
    // progress.
    progress.total = parted.owned.size();
    // dpkg-query answers the owners here, one run per 1,000 paths, while the
    // applications are measured (compare/applications.sh times it against those runs).
    security::PackageToolOptions tools;
    tools.read_dpkg_database = false;
    security::ProgramTrust trust(state.process_runner, tools);
    // The thread uses the asked applications and their questions while this one uses `owned` and
    // the other indices, so they share no member. The future is declared after `parted` and
    // `trust` and its destructor waits, so both outlive the thread even if measuring throws.
    auto owners = std::async(std::launch::async, [&] {
        return answer_owners(std::move(parted.asked), parted.asked_questions, trust);
    });
    std::vector<std::optional<MeasuredApp>> measured(parted.owned.size());
    measure_applications(arena, parted.owned, parted.other_indices, context, progress, measured);
    // Waits for the answers, also when the job was cancelled meanwhile, and passes on an exception
    // from the thread. The second measuring pass reads these slots and cannot start sooner.
    std::vector<OwnedApp> answered = owners.get();
    for (std::size_t k = 0; k < parted.asked_indices.size(); ++k) parted.owned[parted.asked_indices[k]] = std::move(answered[k]);
    jobs::set_job_phase(progress, "measuring");
    measure_applications(arena, parted.owned, parted.asked_indices, context, progress, measured);
    // Either pass may have stopped early and left gaps, so a cancelled job ends here, before a
    // partial list could be summarised or recorded.
    if (auto control = jobs::check_job_control(progress); !control) return error::fail(std::move(control.error()));

    auto [apps, list] = sorted_list(std::move(measured));
    const auto cutoff = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) - kUnusedAfter;
    const nlohmann::json summary = summarize_applications(apps, cutoff);
    // The summary is stored before the list is handed over; if storing fails, the whole job fails
    // and no list is returned.
    if (auto recorded = state::record_scan_history(*state.db, kJobKind, progress, summary); !recorded) {
        return error::fail(std::move(recorded.error()));
    }
    return jobs::JobOutcome(std::move(list));
}

commands::CommandResult start_list_applications_command(commands::CommandContext& context) {
    auto job = jobs::start_job(state::job_book(context.state), context.app, std::string(kJobKind),
                               [state = context.state](jobs::JobProgress& progress) {
                                   return run_applications_job(*state, progress, application_roots_from_environment());
                               });
    if (!job) return commands::app_failure(std::move(job.error()));
    return std::move(*job);
}

}  // namespace velmor::applications
