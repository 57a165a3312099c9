// Smart Clean and developer scans: the rules each job hands the rule scan
// engine, and the developer scan's walk of the user's project folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cleanup/rule_scan.hpp"
#include "cleanup/rules.hpp"
#include "error/error.hpp"
#include "jobs/outcome.hpp"

namespace velmor::jobs { class JobProgress; }
namespace velmor::settings { struct NotificationSettings; }
namespace velmor::state { struct AppState; }

namespace velmor::cleanup {

// How deep below a project root the developer scan looks for build output.
inline constexpr std::size_t kProjectWalkMaxDepth = 8;

// The developer scan's 30 rules: the 24 developer rules, then the six project
// rules, so that project row r has the rule index 24 + r.
[[nodiscard]] std::vector<CleanupRule> developer_scan_rules(const std::string& home);

// Walks each project root (the root itself, then down to depth 8; no links,
// no other file system) for build-output folders of the project rule table,
// in the order found. Never enters .git, packages, a "Library" folder below a
// root, or a folder it found. Counts each folder visited as a scanned item,
// each found folder as a finding, each unreadable entry as an error.
// The only failure is ScanCancelled.
[[nodiscard]] error::Result<std::vector<RuleCandidate>> find_project_folders(const std::vector<std::string>& roots,
                                                                            jobs::JobProgress& progress);

// What a finished Smart Clean scan posts: "Smart Clean finished" when
// notifications and scan-completed notices are on and `safe_bytes` (the safe
// findings' total) reaches the reclaimable threshold; nothing otherwise.
[[nodiscard]] std::optional<jobs::Notification> smart_clean_notification(
    const settings::NotificationSettings& settings, std::uint64_t safe_bytes);

// Job body of "smart_clean": the Smart Clean catalogue through the engine,
// with the notification the settings ask for.
[[nodiscard]] error::Result<jobs::JobOutcome> run_smart_clean_job(state::AppState& state, jobs::JobProgress& progress);

// Job body of "developer": the project walk, then the developer rules and the
// found folders through the engine.
[[nodiscard]] error::Result<nlohmann::json> run_developer_scan_job(state::AppState& state,
                                                                   const std::vector<std::string>& project_roots,
                                                                   jobs::JobProgress& progress);

}  // namespace velmor::cleanup
