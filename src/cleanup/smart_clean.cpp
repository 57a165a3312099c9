/*
 * Chooses the rules for the Smart Clean and developer jobs and hands them to run_rule_scan, whose
 * summary becomes the job's result. The developer job first walks the project roots with a visitor
 * that collects build-output folders, each tied to its rule by an index into the combined rule
 * list. That index holds only while the list keeps the developer rules first and the project rules
 * after them in table order. Smart Clean alone goes on to weigh the safe bytes it found against
 * the user's notification settings.
 */
#include "cleanup/smart_clean.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "filesystem/directory_walker.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/safety.hpp"
#include "support/path_components.hpp"
#include "jobs/progress.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"

namespace velmor::cleanup {
namespace {

// A row without markers always matches; otherwise one of its marker files must
// exist beside the folder (links followed).
bool markers_present(const ProjectRuleSpec& row, std::string_view folder) {
    if (row.marker_files.empty()) return true;
    const auto parent = support::lexical_parent(folder);
    if (!parent) return false;
    struct stat status {};
    for (const std::string_view marker : row.marker_files) {
        // Anything stat can reach under the marker's name counts, a folder included; any stat
        // failure counts as no marker.
        if (::stat(support::join_path(std::string(*parent), marker).c_str(), &status) == 0) return true;
    }
    return false;
}

// Visitor for one project root. It can only return an action to the walker, so a cancelled job is
// kept in result_ and must be read through result() after the walk. The table, progress and found
// list are borrowed and must outlive it.
class ProjectWalk final : public filesystem::WalkVisitor {
public:
    ProjectWalk(const std::vector<ProjectRuleSpec>& table, jobs::JobProgress& progress,
                std::vector<RuleCandidate>& found)
        : table_(table), progress_(progress), found_(found) {}

    [[nodiscard]] error::Result<void> result() const { return result_; }

    filesystem::WalkAction on_entry(filesystem::WalkEntry& entry) override {
        // Checked for every entry, files included, so that a folder with very many files does not
        // delay a cancellation.
        if (auto checked = jobs::check_job_control(progress_); !checked) {
            result_ = error::fail(std::move(checked.error()));
            return filesystem::WalkAction::Stop;
        }
        if (entry.type() != filesystem::EntryType::Directory) return filesystem::WalkAction::Continue;
        const std::string_view path = entry.path();
        const std::string name = folder_name(path);
        // The depth test exempts the root, so a chosen root that bears one of these names is still
        // walked. Folders skipped here are not counted as scanned.
        if (entry.depth() > 0 && (name == ".git" || name == "Library" || filesystem::is_package_path(path))) {
            return filesystem::WalkAction::SkipContents;
        }
        jobs::record_scanned_item(progress_, path, 0);
        for (std::size_t row = 0; row < table_.size(); ++row) {
            // A name match without its marker ends the search and falls through to Continue, so
            // the folder is walked like any other and matches may still turn up inside it.
            if (table_[row].folder_name != name) continue;
            // Only the first row with this name is consulted.
            if (!markers_present(table_[row], path)) break;
            // Row 1 of the table, for example, becomes rule index 24 + 1 = 25 in the list from
            // developer_scan_rules.
            found_.push_back(RuleCandidate{std::string(path), kDeveloperRuleCount + row});
            progress_.findings.fetch_add(1);
            return filesystem::WalkAction::SkipContents;
        }
        return filesystem::WalkAction::Continue;
    }

    filesystem::WalkAction on_error(const filesystem::WalkError& /*error*/) override {
        progress_.errors.fetch_add(1);
        return filesystem::WalkAction::Continue;
    }

private:
    static std::string folder_name(std::string_view path) {
        const std::string_view name = support::path_file_name(path);
        return error::display_text(name.empty() ? path : name);
    }

    const std::vector<ProjectRuleSpec>& table_;
    jobs::JobProgress& progress_;
    std::vector<RuleCandidate>& found_;
    error::Result<void> result_{};
};

}  // namespace

std::vector<CleanupRule> developer_scan_rules(const std::string& home) {
    std::vector<CleanupRule> rules = build_developer_rules(home);
    for (ProjectRuleSpec& row : project_rule_table()) rules.push_back(std::move(row.rule));
    return rules;
}

error::Result<std::vector<RuleCandidate>> find_project_folders(const std::vector<std::string>& roots,
                                                              jobs::JobProgress& progress) {
    const std::vector<ProjectRuleSpec> table = project_rule_table();
    filesystem::WalkOptions options;
    options.max_depth = kProjectWalkMaxDepth;
    options.same_file_system = true;
    options.follow_root_link = true;
    std::vector<RuleCandidate> found;
    for (const std::string& root : roots) {
        // Each root gets a fresh visitor, whose result starts as success, while all of them append
        // to the same list. A stopped walk discards what was found so far.
        ProjectWalk walk(table, progress, found);
        filesystem::walk_directory_tree(root, options, walk);
        if (auto walked = walk.result(); !walked) return error::fail(std::move(walked.error()));
    }
    return found;
}

std::optional<jobs::Notification> smart_clean_notification(const settings::NotificationSettings& settings,
                                                           std::uint64_t safe_bytes) {
    if (!settings.enabled || !settings.scan_completed) return std::nullopt;
    // Decimal gigabytes; the threshold is whole gigabytes, so 32 bits times 10^9 fits in 64.
    const std::uint64_t threshold = static_cast<std::uint64_t>(settings.reclaimable_threshold_gb) * 1'000'000'000ull;
    // Reaching the threshold exactly is enough: with a setting of 2, 2,000,000,000 bytes notify
    // and 1,999,999,999 do not. A setting of 0 notifies even when nothing was found.
    if (safe_bytes < threshold) return std::nullopt;
    return jobs::Notification{"Smart Clean finished",
                              fmt::format("Your computer has {:.1f} GB of safe-to-clean data.",
                                          static_cast<double>(safe_bytes) / 1'000'000'000.0)};
}

error::Result<jobs::JobOutcome> run_smart_clean_job(state::AppState& state, jobs::JobProgress& progress) {
    const std::vector<CleanupRule> rules = build_smart_clean_rules(support::home_dir_or_root());
    auto summary = run_rule_scan(*state.db, *state.safety, "smart_clean", rules, {}, progress);
    if (!summary) return error::fail(std::move(summary.error()));
    // The settings are read after the scan, so a change made while it ran still decides whether a
    // notification is posted.
    auto notification = smart_clean_notification(settings::snapshot(state).notifications, summary->safe.bytes);
    return jobs::JobOutcome{nlohmann::json(*summary), std::move(notification)};
}

error::Result<nlohmann::json> run_developer_scan_job(state::AppState& state,
                                                     const std::vector<std::string>& project_roots,
                                                     jobs::JobProgress& progress) {
    // Must be the same list the candidates' indexes were made for. With no project roots the walk
    // finds nothing, and the project rules, having no roots of their own, add no items.
    const std::vector<CleanupRule> rules = developer_scan_rules(support::home_dir_or_root());
    auto found = find_project_folders(project_roots, progress);
    if (!found) return error::fail(std::move(found.error()));
    auto summary = run_rule_scan(*state.db, *state.safety, "developer", rules, std::move(*found), progress);
    if (!summary) return error::fail(std::move(summary.error()));
    return nlohmann::json(*summary);
}

}  // namespace velmor::cleanup
