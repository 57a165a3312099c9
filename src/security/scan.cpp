/*
 * Turns a chosen scope into folders to walk and runs the malware scan over them as a background
 * job. The walk fills two lists, files and desktop entries; the files are checked in parallel,
 * then a single pass looks up their hashes and settles one detection per file at most. Application
 * checks, startup checks and package names follow on the same list of detections, which ends up in
 * the history row, the event log and the job's result. The phases share the job's progress
 * counters, and their order matters: hash cache rows are loaded before the first hash is asked
 * for, and detections are complete before packages are named.
 */
#include "security/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <tbb/task_arena.h>

#include "database/connection.hpp"
#include "filesystem/hash_cache.hpp"
#include "jobs/fan_out.hpp"
#include "jobs/progress.hpp"
#include "jobs/runner.hpp"
#include "logging/log.hpp"
#include "platform/extended_attributes.hpp"
#include "platform/user_dirs.hpp"
#include "security/program_trust.hpp"
#include "security/scan_notification.hpp"
#include "security/signatures.hpp"
#include "security/startup_assessment.hpp"
#include "security/threat_history.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/path_components.hpp"
#include "support/paths.hpp"
#include "support/time.hpp"

namespace velmor::security {
namespace {

// The target under which this code's log lines appear.
constexpr std::string_view kTarget = "velmor_one_lib::security::scan";

// In the order of ScanScope.
constexpr std::array<std::string_view, 3> kScopeNames{"quick", "full", "custom"};
// Indexed by the numeric value of ScanScope, so a new scope needs its entry at the same position
// here and in the names above.
constexpr std::array<std::string_view, 3> kScopeLabels{"Quick", "Full", "Custom"};

// Files above these sizes are never hashed: a definition of malware that
// large is not expected, and reading them would dominate a home folder scan.
constexpr std::uint64_t kMaxHashedBytes = 268'435'456;       // 256 MiB
// Media has a lower limit than other files: a 20 MiB mp4 (20,971,520 bytes) is not hashed, a 20
// MiB file with another extension is.
constexpr std::uint64_t kMaxHashedMediaBytes = 16'777'216;  // 16 MiB
// Lower case and without the dot; the lookup compares exactly.
constexpr std::array<std::string_view, 19> kMediaExtensions{"jpg", "jpeg", "png",  "heic", "gif", "mov", "mp4",
                                                            "m4v", "mp3",  "m4a",  "wav",  "aiff", "flac", "raw",
                                                            "cr2", "nef",  "arw",  "dng",  "psd"};

// A folder of the scope tables for this context; nothing for a personal folder
// that user-dirs.dirs switches off (points at the home folder itself), which a
// quick scan must not turn into a scan of the whole home.
std::optional<std::string> resolve_scope_folder(std::string_view linux_home, const StartupContext& context,
                                                const platform::UserDirs& user_dirs) {
    if (linux_home == "~") return context.home;
    // The two download folders come from user-dirs.dirs, so a renamed or translated folder is
    // found where the user has it. An empty answer passes through and the folder is left out.
    if (linux_home == "XDG_DOWNLOAD_DIR") return user_dirs.path(platform::UserFolder::Download);
    if (linux_home == "XDG_DESKTOP_DIR") return user_dirs.path(platform::UserFolder::Desktop);
    // The variable is replaced by the context's folder and the rest of the entry is kept: with
    // config_home "/home/u/.config", "$XDG_CONFIG_HOME/autostart" becomes
    // "/home/u/.config/autostart". The XDG folders are taken as they stand, without the context's
    // root in front.
    for (const auto& [variable, folder] : {std::pair<std::string_view, const std::string&>{"$XDG_CONFIG_HOME",
                                                                                           context.config_home},
                                           std::pair<std::string_view, const std::string&>{"$XDG_DATA_HOME",
                                                                                           context.data_home}}) {
        if (linux_home.starts_with(variable)) return folder + std::string(linux_home.substr(variable.size()));
    }
    // What is left is an absolute system path, which needs no prefix when the root is the real
    // one.
    if (context.root == "/" || context.root.empty()) return std::string(linux_home);
    std::string below_root = context.root;
    // The table's paths begin with a slash, so one at the end of the root would be doubled: root
    // "/tmp/r/" and "/opt" give "/tmp/r/opt".
    if (below_root.back() == '/') below_root.pop_back();
    return below_root + std::string(linux_home);
}

// Drops every folder whose metadata cannot be read (following links), silently, order kept.
std::vector<std::string> keep_existing_paths(std::vector<std::string> paths) {
    // A link whose target is missing fails here too, because stat looks at the target.
    std::erase_if(paths, [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) != 0;
    });
    return paths;
}

// A template because the quick and full tables differ in length. The result keeps the table's
// order and does not merge nested folders: the full list can hold the home folder and a folder
// inside it.
template <std::size_t N>
std::vector<std::string> resolve_scope_table(const std::array<ScopeFolder, N>& table, const StartupContext& context) {
    const platform::UserDirs user_dirs = platform::UserDirs::read(context.home);
    std::vector<std::string> folders;
    for (const ScopeFolder& folder : table) {
        // An entry without a folder is skipped, not treated as an error, so a switched-off Desktop
        // does not stop the scan of the others.
        if (auto resolved = resolve_scope_folder(folder.linux_home, context, user_dirs)) {
            folders.push_back(std::move(*resolved));
        }
    }
    return keep_existing_paths(std::move(folders));
}

// A file without an extension is not media and falls under the larger size limit.
bool is_media_extension(const std::optional<std::string>& extension) {
    return extension && std::find(kMediaExtensions.begin(), kMediaExtensions.end(), *extension) != kMediaExtensions.end();
}

// Decides both whether a file is hashed and what it costs in the work order of check_files, so the
// two agree. An empty file is excluded, and both limits are inclusive: a file of exactly
// 268,435,456 bytes is still hashed unless it is media.
bool is_hashed(const CollectedFile& file) {
    if (file.kind == filesystem::ScannedItemKind::Package) return false;
    const std::uint64_t size = file.record.size_bytes;
    if (size < 1 || size > kMaxHashedBytes) return false;
    return !is_media_extension(file.record.extension) || size <= kMaxHashedMediaBytes;
}

// The walk's two lists. An entry inside the quarantine folder is never
// collected: it was already reported and moved there.
class ScanLists {
public:
    explicit ScanLists(std::string quarantine_dir) : quarantine_dir_(std::move(quarantine_dir)) {}

    // Called by the walk for each entry it reports. The lists have no lock, so calls must not
    // overlap.
    void collect_scanned_entry(filesystem::FileRecord record, filesystem::ScannedItemKind kind) {
        if (support::lies_inside(record.path, quarantine_dir_)) return;
        // Desktop entries are Linux's applications (an .app bundle on macOS).
        if (record.extension == "desktop") applications_.push_back(record.path);
        // A desktop entry stands in both lists: it is checked as a file here and as an application
        // later. This line comes last because it moves the record that the lines above read.
        files_.push_back(CollectedFile{std::move(record), kind});
    }

    // Both getters hand out references into this object, which therefore has to outlive the phases
    // that read them.
    [[nodiscard]] const std::vector<CollectedFile>& files() const { return files_; }
    [[nodiscard]] const std::vector<std::string>& applications() const { return applications_; }

private:
    std::string quarantine_dir_;
    std::vector<CollectedFile> files_;
    std::vector<std::string> applications_;
};

// The hook runs on the calling thread before the phase's work begins, so a cancel it sets is
// already visible to that work. It may be empty, and calling an empty std::function throws, hence
// the test.
void enter_phase(jobs::JobProgress& progress, const SecurityScanEnvironment& environment, std::string_view phase) {
    jobs::set_job_phase(progress, phase);
    if (environment.after_phase) environment.after_phase(phase, progress);
}

// Phase "checking signatures": the files on the job's arena, then their
// lookups in one pass; detections in file-list order.
std::vector<Detection> check_files(const FileCheckTools& tools, Sha256DefinitionLookup& definitions,
                                   const std::vector<CollectedFile>& files, jobs::JobProgress& progress,
                                   tbb::task_arena& arena) {
    // The largest files start first, so that one of them does not run alone at the end.
    const auto order = jobs::costliest_first(files.size(), [&](std::size_t i) {
        // A file that is not hashed costs 0 whatever its size, since its content is not read for a
        // hash. Sizes 5, 900 and 40, all hashed, start in the order 900, 40, 5.
        return is_hashed(files[i]) ? files[i].record.size_bytes : 0;
    });
    // The work order affects when a file is checked, not where its result lands: entry i of the
    // result belongs to files[i], which the loop below relies on.
    auto pending = jobs::fan_out(arena, order, files.size(), [&](std::size_t i) -> error::Result<PendingFileCheck> {
        return check_file_for_threats(tools, files[i], progress);
    });
    std::vector<Detection> detections;
    if (!pending) return detections;  // the step never fails
    // Runs on one thread in list order, so the detections do not depend on which worker finished
    // first. After a cancel the files not yet checked have empty results and add nothing, while
    // detections made before it are kept.
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto found = settle_file_check(definitions, files[i], std::move((*pending)[i]), progress);
        if (found) detections.push_back(std::move(*found));
    }
    return detections;
}

std::vector<Detection> startup_detections(const SecurityScanEnvironment& environment, ProgramTrust& trust,
                                          jobs::JobProgress& progress) {
    const StartupAssessor assessor{environment.startup, trust, read_system_vendor().value_or("")};
    std::vector<Detection> detections = startup_item_detections(collect_startup_items(assessor));
    // The collecting functions are not given the progress, so their findings are counted here in
    // one step.
    progress.findings.fetch_add(detections.size());
    return detections;
}

// A finding on a file a package installed names the package: the package
// system is what repairs such a file, and the page offers no quarantine.
void name_owning_packages(std::vector<Detection>& detections, ProgramTrust& trust) {
    // Paths are gathered first so that the package system is asked once for all of them; owners[i]
    // answers for detections[i].
    std::vector<std::string> paths;
    paths.reserve(detections.size());
    for (const Detection& detection : detections) paths.push_back(detection.path);
    const std::vector<PackageOwnership> owners = trust.find_owners(paths);
    // The second bound keeps the loop inside the answer should it be shorter than the list.
    // Detections without an owner keep their package field as it was.
    for (std::size_t i = 0; i < detections.size() && i < owners.size(); ++i) {
        if (owners[i].kind == PackageOwnership::Kind::Owned && !owners[i].packages.empty()) {
            // When several packages own the path, the first one is named.
            detections[i].package = owners[i].packages.front();
        }
    }
}

// Detections of any other class are reported as suspicious, so the two numbers add up to the
// length of the list.
std::uint64_t count_threats(const std::vector<Detection>& detections) {
    return static_cast<std::uint64_t>(std::count_if(detections.begin(), detections.end(), [](const Detection& found) {
        return found.detection_class == DetectionClass::Threat;
    }));
}

nlohmann::json detections_json(const std::vector<Detection>& detections) {
    nlohmann::json array = nlohmann::json::array();
    for (const Detection& detection : detections) array.push_back(detection_json(detection));
    return array;
}

nlohmann::json scan_summary(std::string_view label, const std::vector<Detection>& detections) {
    const std::uint64_t threats = count_threats(detections);
    // A threat is unresolved while its path can still be read by stat. With three detections, two
    // of them threats and one of those files already deleted, the summary says threats 2,
    // suspicious 1, unresolvedThreats 1. A stat that fails for another reason, such as a folder
    // that may not be entered, also leaves the threat out of this number.
    std::uint64_t unresolved = 0;
    for (const Detection& detection : detections) {
        struct stat status {};
        if (detection.detection_class == DetectionClass::Threat && ::stat(detection.path.c_str(), &status) == 0) {
            ++unresolved;
        }
    }
    // nlohmann::json writes its keys sorted: the ascending byte order asked for.
    return nlohmann::json{{"detections", detections_json(detections)},
                          {"scope", label},
                          {"suspicious", detections.size() - threats},
                          {"threats", threats},
                          {"unresolvedThreats", unresolved}};
}

std::string compact(const nlohmann::json& value) {
    // Linux file names can hold bytes that are not UTF-8, on which a strict dump throws. They are
    // written as the replacement character instead, so one odd name cannot keep the scan from
    // being stored.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

error::Result<void> write_scan_row(database::Db& db, const std::string& job_id, std::string_view label,
                                   const std::string& started_at, std::string_view status,
                                   const jobs::JobProgress& progress, const std::string& summary_text) {
    // The roots column receives the scope's label in an array, such as ["Quick"], not the folders
    // walked.
    const std::string roots_text = compact(nlohmann::json::array({label}));
    // Held until the function returns, covering the statement but not the events that
    // finish_security_scan writes afterwards.
    const std::lock_guard lock(db.mutex);
    // Taken once the lock is held, so time spent waiting for the database counts as part of the
    // scan.
    const std::string finished_at = support::now_rfc3339();
    // OR REPLACE makes a row that conflicts on a unique key give way instead of failing the write.
    // The counters are unsigned and SQLite integers are signed 64-bit, hence the casts.
    auto written = db.connection.run(
        "INSERT OR REPLACE INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
        "bytes_scanned, errors, summary_json) VALUES (?1, 'security', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        job_id, roots_text, std::string(status), started_at, finished_at,
        static_cast<std::int64_t>(progress.files_scanned.load()), static_cast<std::int64_t>(progress.bytes_scanned.load()),
        static_cast<std::int64_t>(progress.errors.load()), summary_text);
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

// Finishes as cancelled and ends the job as such; a database failure wins.
error::Result<jobs::JobOutcome> end_cancelled(state::AppState& state, std::string_view label,
                                              const std::string& started_at, const jobs::JobProgress& progress,
                                              const std::vector<Detection>& detections) {
    // The detections made before the cancel go into the row and the event log like those of a
    // completed scan.
    auto finished = finish_security_scan(*state.db, progress.job_id(), label, started_at, "cancelled", progress,
                                         detections);
    if (!finished) return error::fail(std::move(finished.error()));
    return error::fail(error::make_error(error::ErrorKind::ScanCancelled));
}

jobs::JobOutcome completed_outcome(state::AppState& state, std::string_view label, const std::string& started_at,
                                   const jobs::JobProgress& progress, const std::vector<Detection>& detections) {
    // Read once so that the result and the notification give the same number.
    const std::uint64_t files_scanned = progress.files_scanned.load();
    nlohmann::json result{{"detections", detections_json(detections)},
                          {"errors", progress.errors.load()},
                          {"filesScanned", files_scanned},
                          {"finishedAt", support::now_rfc3339()},
                          {"scanId", progress.job_id()},
                          {"scope", label},
                          {"skipped", 0},
                          {"startedAt", started_at}};
    // Read at the end of the scan, so the settings in force now decide about the notification, not
    // those from its start.
    const settings::NotificationSettings notifications = settings::snapshot(state).notifications;
    auto notification = security_scan_notification(
        notifications, ScanNotificationCounts{count_threats(detections), detections.size(), files_scanned});
    return jobs::JobOutcome(std::move(result), std::move(notification));
}

}  // namespace

// The index is not checked: the argument has to be one of the three enumerators.
std::string_view scan_scope_label(ScanScope scope) noexcept { return kScopeLabels[static_cast<std::size_t>(scope)]; }

support::ReadResult<ScanScope> read_scan_scope(const nlohmann::json& value) {
    // The position in the name table is the enum value: "full" is at index 1 and becomes
    // ScanScope::Full.
    auto index = support::read_unit_enum(value, kScopeNames);
    if (!index) return tl::unexpected(std::move(index.error()));
    return static_cast<ScanScope>(*index);
}

std::vector<std::string> scope_folders(ScanScope scope, const StartupContext& context) {
    // Without a default case a compiler can warn when a new scope is not handled.
    switch (scope) {
        case ScanScope::Quick: return resolve_scope_table(kQuickScanFolders, context);
        case ScanScope::Full: return resolve_scope_table(kFullScanFolders, context);
        case ScanScope::Custom: break;
    }
    return {};
}

SecurityScanEnvironment security_scan_environment(const std::string& home,
                                                  std::shared_ptr<support::ProcessRunner> runner) {
    // These are the same user folders the quick scan resolves as roots, so the download check and
    // the walk agree on where downloads are.
    const platform::UserDirs user_dirs = platform::UserDirs::read(home);
    // The runner is shared with the application state, which outlives every job.
    return SecurityScanEnvironment{startup_context(home, runner.get()),
                                   DownloadFolders{user_dirs.path(platform::UserFolder::Download),
                                                   user_dirs.path(platform::UserFolder::Desktop)},
                                   platform::new_file_extended_attributes(), {}};
}

error::Result<SecurityScanRequest> plan_security_scan(ScanScope scope, std::optional<std::vector<std::string>> roots,
                                                      bool hidden_setting, const StartupContext& context) {
    SecurityScanRequest request;
    request.scope = scope;
    // The setting can add hidden entries to a quick or custom scan but cannot remove them from a
    // full one.
    request.include_hidden = scope == ScanScope::Full || hidden_setting;
    request.startup_phase = scope != ScanScope::Custom;
    if (scope != ScanScope::Custom) {
        request.roots = scope_folders(scope, context);
        return request;
    }
    // Missing roots are treated as an empty list, so validate_scan_roots decides about both cases
    // in the same way.
    auto checked = filesystem::validate_scan_roots(roots.value_or(std::vector<std::string>{}));
    if (!checked) return error::fail(std::move(checked.error()));
    request.roots = std::move(*checked);
    return request;
}

error::Result<std::string> start_security_scan(const std::shared_ptr<state::AppState>& state,
                                               const std::shared_ptr<platform::AppHandle>& app,
                                               SecurityScanRequest request, SecurityScanEnvironment environment) {
    // The job runs after this call has returned, so the closure owns what it needs: a share of the
    // state, and the request and environment moved into it.
    return jobs::start_job(state::job_book(state), app, "security",
                           [state, request = std::move(request),
                            environment = std::move(environment)](jobs::JobProgress& progress) {
                               return run_security_scan_job(*state, request, environment, progress);
                           });
}

error::Result<jobs::JobOutcome> run_security_scan_job(state::AppState& state, const SecurityScanRequest& request,
                                                      const SecurityScanEnvironment& environment,
                                                      jobs::JobProgress& progress) {
    const std::string started_at = support::now_rfc3339();
    const std::string label(scan_scope_label(request.scope));
    // Written before any work; if the event cannot be stored, the scan ends here without a history
    // row.
    auto announced = record_security_event(*state.db, "scan_started", Severity::Info, label + " scan started",
                                           std::nullopt, std::nullopt);
    if (!announced) return error::fail(std::move(announced.error()));

    // The cache rows under the roots are read while the walk runs; the thread
    // is joined before the first lookup (and before `hashes` goes).
    filesystem::HashCacheSession hashes(*state.db);
    // The thread uses `hashes` and `request` by reference. Should an exception leave the function
    // before the explicit join, the jthread's destructor joins first, because it is declared after
    // `hashes`.
    std::jthread prefetching([&hashes, &request] { hashes.prefetch(request.roots); });
    enter_phase(progress, environment, "indexing");
    ScanLists lists(state.quarantine_dir);
    auto walked = filesystem::scan_walk(request.roots, request.include_hidden, progress,
                                        [&](filesystem::FileRecord record, filesystem::ScannedItemKind kind) {
                                            lists.collect_scanned_entry(std::move(record), kind);
                                        });
    prefetching.join();
    // A cancelled walk still gets a history row, with no detections since nothing has been
    // checked. Other walk errors return without one, leaving just the start event.
    if (!walked) {
        if (walked.error().kind == error::ErrorKind::ScanCancelled) return end_cancelled(state, label, started_at, progress, {});
        return error::fail(std::move(walked.error()));
    }

    // From here on the counters tell how far the checks are.
    progress.total.store(lists.files().size() + lists.applications().size());
    // The walk has used this counter for its own progress; the checks count the files again from
    // zero.
    progress.files_scanned.store(0);
    enter_phase(progress, environment, "checking signatures");
    // This shared pointer keeps the object alive for the rest of the function; the plain reference
    // below does not.
    const auto shared_trust = shared_program_trust(state.process_runner);
    ProgramTrust& trust = *shared_trust;
    Sha256DefinitionLookup definitions(*state.db);
    // Holds references, so everything named here has to stay alive until check_files has returned.
    const FileCheckTools tools{hashes, environment.downloads, *environment.attributes, trust};
    tbb::task_arena arena;  // this job's parallel stages, isolated from other jobs'
    std::vector<Detection> detections = check_files(tools, definitions, lists.files(), progress, arena);
    // The workers take turns at the database for every lookup: how long they waited tells whether that matters.
    logging::info(kTarget, "definition lookups",
                   {{"lookups", definitions.lookups()},
                    {"lockWaitMs", std::chrono::duration_cast<std::chrono::milliseconds>(definitions.lock_wait()).count()}});
    // The workers stop quietly on a cancel and return empty checks, so this test is what tells a
    // cut-short list from a complete one. Without it a cancelled scan would be stored as
    // completed.
    if (progress.control().cancelled.load()) return end_cancelled(state, label, started_at, progress, detections);

    // Neither of the last two phases looks at pause or cancel: both are short,
    // and a scan that got this far completes.
    enter_phase(progress, environment, "verifying applications");
    // Parallel work started inside the step stays in this job's arena. The list is extended after
    // the step has returned, by one thread, so it needs no lock.
    arena.execute([&] {
        for (Detection& found : verify_applications_step(lists.applications(), progress, trust)) {
            detections.push_back(std::move(found));
        }
    });
    if (request.startup_phase) {
        enter_phase(progress, environment, "checking what starts by itself");
        for (Detection& found : startup_detections(environment, trust, progress)) detections.push_back(std::move(found));
    }
    // Has to follow every phase that adds detections, since later ones would be stored without
    // their package.
    name_owning_packages(detections, trust);

    // The row and events come before the result, so a scan that could not be stored is reported as
    // failed and not as completed.
    auto finished = finish_security_scan(*state.db, progress.job_id(), label, started_at, "completed", progress, detections);
    if (!finished) return error::fail(std::move(finished.error()));
    return completed_outcome(state, label, started_at, progress, detections);
}

PendingFileCheck check_file_for_threats(const FileCheckTools& tools, const CollectedFile& file,
                                        jobs::JobProgress& progress) {
    PendingFileCheck pending;
    // A worker cannot report the cancel itself; it returns an empty check and
    // run_security_scan_job looks at the flag afterwards.
    if (!jobs::check_job_control(progress)) return pending;
    const filesystem::FileRecord& record = file.record;
    // Counted before the checks, so files that are not hashed or whose hash fails also move the
    // progress on.
    jobs::record_scanned_item(progress, record.path, record.size_bytes);
    // A match settles the file, so neither the hash nor the download check is run for it.
    if (const auto eicar = match_eicar_signature(record.path, record.size_bytes)) {
        pending.eicar = new_detection(record.path, DetectionClass::Threat, eicar->name, eicar->reason, eicar->engine,
                                      eicar->severity, std::nullopt, record.size_bytes);
        return pending;
    }
    if (is_hashed(file)) {
        auto hash = tools.hashes.cached_file_hash(record, filesystem::HashKind::Sha256);
        if (!hash) {
            progress.errors.fetch_add(1);
            // The download check is skipped as well, so an unreadable file shows up as an error
            // and not as a detection.
            return pending;
        }
        pending.sha256 = std::move(*hash);
    }
    // Also runs for files that were not hashed, such as those above the size limit. Whether a
    // definition matches is not known yet, so the answer is kept and settle_file_check drops it if
    // one does.
    pending.download =
        check_downloaded_executables(tools.downloads, tools.attributes, tools.trust, record.path, record.size_bytes);
    return pending;
}

std::optional<Detection> settle_file_check(Sha256DefinitionLookup& definitions, const CollectedFile& file,
                                           PendingFileCheck pending, jobs::JobProgress& progress) {
    // The finding counter is raised in this function and not by the workers, because a download
    // result may still be discarded in favour of a definition.
    std::optional<Detection> found = std::move(pending.eicar);
    if (!found && pending.sha256) {
        // Two levels of answer: an error means the lookup failed, an empty value means that no
        // definition has this hash.
        auto match = definitions.lookup(*pending.sha256);
        if (!match) {
            progress.errors.fetch_add(1);
            // A download result is given up here too: without the lookup it is unknown whether a
            // definition should have taken its place.
            return std::nullopt;
        }
        if (*match) {
            found = new_detection(file.record.path, DetectionClass::Threat, (*match)->name, (*match)->reason,
                                  (*match)->engine, (*match)->severity, std::move(pending.sha256),
                                  file.record.size_bytes);
        }
    }
    // Reached with nothing found when no definition matched or the file had no hash; the download
    // result may itself be empty.
    if (!found) found = std::move(pending.download);
    if (found) progress.findings.fetch_add(1);
    return found;
}

error::Result<void> finish_security_scan(database::Db& db, const std::string& job_id, std::string_view label,
                                         const std::string& started_at, std::string_view status,
                                         const jobs::JobProgress& progress, const std::vector<Detection>& detections) {
    // Built once and used for both the stored text and the closing event, so their numbers cannot
    // differ.
    const nlohmann::json summary = scan_summary(label, detections);
    auto written = write_scan_row(db, job_id, label, started_at, status, progress, compact(summary));
    if (!written) return written;
    for (const Detection& detection : detections) {
        // Suspicious items get no event of their own; they appear in the row's summary and in the
        // closing count.
        if (detection.detection_class != DetectionClass::Threat) continue;
        auto event = record_security_event(db, "detection", detection.severity, "Detected " + detection.name,
                                           detection.reason, detection.path);
        if (!event) return event;
    }
    // Any status other than "completed" is worded as cancelled in the closing event.
    const bool completed = status == "completed";
    // Reads like "120 files checked, 2 threats, 1 suspicious items".
    const std::string detail =
        std::to_string(progress.files_scanned.load()) + " files checked, " + std::to_string(summary["threats"].get<std::uint64_t>()) +
        " threats, " + std::to_string(summary["suspicious"].get<std::uint64_t>()) + " suspicious items";
    return record_security_event(db, completed ? "scan_completed" : "scan_cancelled", Severity::Info,
                                 std::string(label) + (completed ? " scan completed" : " scan cancelled"), detail,
                                 std::nullopt);
}

error::Result<std::optional<StoredSecurityScan>> last_completed_security_scan(database::Db& db) {
    // Held while the row is read as well, since the statement uses the shared connection.
    const std::lock_guard lock(db.mutex);
    return database::query_optional(
        db.connection,
        "SELECT id, finished_at, files_scanned, summary_json FROM scan_history WHERE kind = 'security' AND "
        "status = 'completed' ORDER BY finished_at DESC LIMIT 1",
        [](database::Statement& row) -> error::Result<StoredSecurityScan> {
            // Columns are read by position, so these indexes must follow the order of the SELECT.
            // One unreadable column fails the whole row instead of giving a partly filled scan.
            auto id = row.column_text(0);
            if (!id) return error::fail(id.error());
            auto finished_at = row.column_text(1);
            if (!finished_at) return error::fail(finished_at.error());
            auto files_scanned = row.column_int64(2);
            if (!files_scanned) return error::fail(files_scanned.error());
            auto summary = row.column_text(3);
            if (!summary) return error::fail(summary.error());
            return StoredSecurityScan{std::move(*id), std::move(*finished_at), *files_scanned, std::move(*summary)};
        });
}

}  // namespace velmor::security
