// src/security/scan.hpp: the on-demand malware scan. The command checks its
// arguments and starts a job of kind "security"; the job walks the chosen
// folders, checks every file against the EICAR string, the threat definitions
// and the download heuristic, verifies the applications it met, asks the
// startup assessment, and stores one scan_history row with the threat events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/walk.hpp"
#include "jobs/outcome.hpp"
#include "security/app_checks.hpp"
#include "security/findings.hpp"
#include "security/startup.hpp"
#include "support/json_reader.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::filesystem {
class HashCacheSession;
}
namespace velmor::jobs {
class JobProgress;
}
namespace velmor::platform {
class AppHandle;
class ExtendedAttributes;
}  // namespace velmor::platform
namespace velmor::state {
struct AppState;
}

namespace velmor::security {

class ProgramTrust;
class Sha256DefinitionLookup;

// In the order of the JSON names "quick", "full", "custom".
enum class ScanScope { Quick, Full, Custom };

// "Quick", "Full" or "Custom": the text of event titles, summaries and results.
[[nodiscard]] std::string_view scan_scope_label(ScanScope scope) noexcept;
// The name as a string, or {"name": null}.
[[nodiscard]] support::ReadResult<ScanScope> read_scan_scope(const nlohmann::json& value);

// One folder of a scope's list: the macOS folder the scan was designed around
// and where Linux keeps the same things. In `linux_home`, "~" is the home
// folder, XDG_DOWNLOAD_DIR and XDG_DESKTOP_DIR are the folders user-dirs.dirs
// names, $XDG_CONFIG_HOME and $XDG_DATA_HOME the user's XDG folders; every
// other path is a system folder, read below the context's root. The rest of
// /usr belongs to the package system, which the application and program
// checks ask instead, as /System is not walked on macOS.
struct ScopeFolder {
    std::string_view macos_home;
    std::string_view linux_home;
};

inline constexpr std::array kQuickScanFolders{
    ScopeFolder{"~/Downloads", "XDG_DOWNLOAD_DIR"},
    ScopeFolder{"~/Desktop", "XDG_DESKTOP_DIR"},
    ScopeFolder{"~/Library/LaunchAgents", "$XDG_CONFIG_HOME/autostart"},
    ScopeFolder{"~/Library/LaunchAgents", "$XDG_CONFIG_HOME/systemd/user"},
    ScopeFolder{"/Library/LaunchAgents", "/etc/xdg/autostart"},
    ScopeFolder{"/Library/LaunchAgents", "/etc/systemd/user"},
    ScopeFolder{"/Library/LaunchDaemons", "/etc/systemd/system"},
    ScopeFolder{"/Applications", "/usr/share/applications"},
    ScopeFolder{"/Applications", "/usr/local/share/applications"},
    ScopeFolder{"~/Applications", "$XDG_DATA_HOME/applications"},
};

inline constexpr std::array kFullScanFolders{
    ScopeFolder{"~", "~"},
    ScopeFolder{"/Applications", "/usr/share/applications"},
    ScopeFolder{"/Applications", "/usr/local"},
    ScopeFolder{"/Applications", "/opt"},
    ScopeFolder{"/Library/LaunchAgents", "/etc/xdg/autostart"},
    ScopeFolder{"/Library/LaunchAgents", "/etc/systemd/user"},
    ScopeFolder{"/Library/LaunchDaemons", "/etc/systemd/system"},
};

// The quick or full list for the context's home and root, in table order,
// folders whose metadata cannot be read (following links) left out. Custom
// has no list of its own: empty.
[[nodiscard]] std::vector<std::string> scope_folders(ScanScope scope, const StartupContext& context);

// Everything a scan asks besides the application state: where the home, its
// XDG folders and the system folders are (the startup inventory's context,
// root "/" in the program), the two download folders and the file attributes.
struct SecurityScanEnvironment {
    StartupContext startup;
    DownloadFolders downloads;
    std::shared_ptr<platform::ExtendedAttributes> attributes;
    // Called right after each phase is set; tests use it to act at a known
    // moment (cancel, delete a file). Empty in the program.
    std::function<void(std::string_view phase, jobs::JobProgress& progress)> after_phase;
};

// The environment of this process for `home`: root "/", the user's folders.
[[nodiscard]] SecurityScanEnvironment security_scan_environment(const std::string& home,
                                                                std::shared_ptr<support::ProcessRunner> runner);

// What a scan was asked to do, once its arguments are checked.
struct SecurityScanRequest {
    ScanScope scope = ScanScope::Quick;
    std::vector<std::string> roots;  // in order; duplicated and nested roots are kept
    bool include_hidden = false;
    bool startup_phase = true;
};

// Quick and full: the scope's existing folders, `roots` ignored, hidden
// entries always for full. Custom: `roots` through validate_scan_roots, whose
// refusal is the answer, and no startup phase. `hidden_setting` is the
// scanning setting includeHiddenFiles.
[[nodiscard]] error::Result<SecurityScanRequest> plan_security_scan(ScanScope scope,
                                                                    std::optional<std::vector<std::string>> roots,
                                                                    bool hidden_setting,
                                                                    const StartupContext& context);

// Starts the scan as a job of kind "security" and gives its id at once.
[[nodiscard]] error::Result<std::string> start_security_scan(const std::shared_ptr<state::AppState>& state,
                                                             const std::shared_ptr<platform::AppHandle>& app,
                                                             SecurityScanRequest request,
                                                             SecurityScanEnvironment environment);

// The job body: ScanCancelled after its cancelled row is written, else the
// result with the notification the settings ask for.
[[nodiscard]] error::Result<jobs::JobOutcome> run_security_scan_job(state::AppState& state,
                                                                    const SecurityScanRequest& request,
                                                                    const SecurityScanEnvironment& environment,
                                                                    jobs::JobProgress& progress);

// One entry the walk collected: a regular file, or a package folder as a
// single item (never hashed).
struct CollectedFile {
    filesystem::FileRecord record;
    filesystem::ScannedItemKind kind = filesystem::ScannedItemKind::File;
};

// What the per-file check uses, shared by every worker.
struct FileCheckTools {
    filesystem::HashCacheSession& hashes;
    const DownloadFolders& downloads;
    platform::ExtendedAttributes& attributes;
    ProgramTrust& trust;
};

// One file's check, as far as it goes without the database: the EICAR match,
// else the SHA-256 to look up and what the download heuristic says in case no
// definition matches. The lookups of all files follow in one pass, so that
// the hashing workers never queue at the database lock behind the hash
// cache's writes.
struct PendingFileCheck {
    std::optional<Detection> eicar;
    std::optional<std::string> sha256;
    std::optional<Detection> download;
};

// The parallel part of phase "checking signatures" for one file: EICAR, then
// the hash (for files of 1 byte to 256 MiB, media at most 16 MiB, never a
// package folder), then the download heuristic. A cancel gives nothing at
// once; a failed hash counts one error and ends the check.
[[nodiscard]] PendingFileCheck check_file_for_threats(const FileCheckTools& tools, const CollectedFile& file,
                                                      jobs::JobProgress& progress);
// The rest: the definition lookup, then the detection in the order EICAR,
// definition, download. A failed lookup counts one error and gives nothing.
[[nodiscard]] std::optional<Detection> settle_file_check(Sha256DefinitionLookup& definitions,
                                                         const CollectedFile& file, PendingFileCheck pending,
                                                         jobs::JobProgress& progress);

// Writes the scan_history row (status "completed" or "cancelled"), then one
// "detection" event per threat and the closing event. The first database
// failure is returned; what was written before it stays.
[[nodiscard]] error::Result<void> finish_security_scan(database::Db& db, const std::string& job_id,
                                                       std::string_view label, const std::string& started_at,
                                                       std::string_view status, const jobs::JobProgress& progress,
                                                       const std::vector<Detection>& detections);

// The newest completed security scan as stored, for the status and quarantine.
struct StoredSecurityScan {
    std::string id;
    std::string finished_at;
    std::int64_t files_scanned = 0;
    std::string summary_json;  // the summary text as written (quarantine may have rewritten it)
};

// nullopt when no security scan has completed yet; a row that cannot be read is Database.
[[nodiscard]] error::Result<std::optional<StoredSecurityScan>> last_completed_security_scan(database::Db& db);

}  // namespace velmor::security
