/*
 * Turns the roots of cleanup rules into measured findings and stores the result. Each root expands
 * to paths, discovery keeps one candidate per path and drops those that contain another, parallel
 * workers measure and judge what is left, and the findings, largest first, are written in one
 * transaction. Rule order matters, because the first rule to reach a path claims it and everything
 * below it. Candidates name their rule by index, so discovery and measuring must get the same
 * rules vector. The shared JobProgress carries counters and the stop signal; a stop noticed in
 * either stage returns an error before anything is recorded.
 */
#include "cleanup/rule_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "support/blake3.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace velmor::cleanup {
namespace {

using filesystem::SafetyLevel;

constexpr std::int64_t kSecondsPerDay = 86'400;
// Hex digits kept from the hash of a path, which makes a finding's id 64 bits long.
constexpr std::size_t kFindingIdLength = 16;

// The status is fixed because only a scan that got through measuring reaches this statement.
// write_scan_rows binds the number of findings as files_scanned and the sum of their sizes as
// bytes_scanned, not everything the walk saw.
constexpr std::string_view kInsertHistorySql =
    "INSERT OR REPLACE INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
    "bytes_scanned, errors, summary_json)\n"
    "         VALUES (?1, ?2, '[]', 'completed', ?3, ?4, ?5, ?6, ?7, ?8)";
// The parameters follow the column order, which the bind_all call in write_scan_rows must match.
// Impact, recovery, safety reasons and modification time have no column here and appear only in
// the JSON form of a finding.
constexpr std::string_view kInsertResultSql =
    "INSERT INTO scan_results(scan_id, rule_id, name, path, size_bytes, item_count, reason, risk, confidence, "
    "action, category)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// ---------------------------------------------------------------------------
// Expansion of one root: the direct entries of a folder, never recursing and
// never following an entry that is a link.

struct DirCloser {
    // closedir also closes the descriptor that dirfd returns, so that descriptor is only borrowed
    // and must not be closed on its own.
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// An entry's own metadata, read through the folder's handle.
std::optional<struct statx> entry_metadata(int folder_fd, const char* name) {
    struct statx metadata {};
    // Without AT_SYMLINK_NOFOLLOW a link would report its target's type, owner and times, and the
    // checks on them would judge the wrong file. AT_NO_AUTOMOUNT keeps a mere look from mounting
    // something. An entry that vanished since it was listed fails here, and the callers skip it.
    if (::statx(folder_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &metadata) != 0) {
        return std::nullopt;
    }
    return metadata;
}

// Calls `visit(folder_fd, name, listed_type)` for each entry of `folder` in
// listing order. A folder that cannot be opened yields nothing; a listing that
// fails part-way ends with what was read.
template <class Visit>
void for_each_entry(const std::string& folder, Visit&& visit) {
    // opendir does follow a link at `folder` itself; only the entries inside are kept from being
    // followed.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;
    const int folder_fd = ::dirfd(dir.get());
    // readdir returns null both at the end and on an error. The entry it returns may be
    // overwritten by the next call, so a visitor that keeps the name has to copy it, as
    // join_path's result does in the expand functions.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        visit(folder_fd, entry->d_name, entry->d_type);
    }
}

bool is_always_ignored(std::string_view name) { return name == ".DS_Store" || name == ".localized"; }

// Compares the whole display form of the name, so `ignored_names` must hold names in that form.
// Only the root kinds that list children by name or age, or look inside child folders, ask this;
// the others select by path, prefix or extension and pass the ignored names by.
bool is_ignored(const CleanupRule& rule, std::string_view raw_name) {
    const std::string name = error::display_text(raw_name);
    return is_always_ignored(name) ||
           std::find(rule.ignored_names.begin(), rule.ignored_names.end(), name) != rule.ignored_names.end();
}

// Strictly before now − days.
bool older_than(std::int64_t time, std::uint32_t days, std::int64_t now) {
    // With days = 3 and now = 1,000,000 the limit is 1,000,000 − 259,200 = 740,800: a time of
    // 740,799 is older, 740,800 itself is not.
    return time < now - static_cast<std::int64_t>(days) * kSecondsPerDay;
}

// In a shared temporary folder: the user's own files and folders, no dot-names.
bool is_own_plain_entry(std::string_view name, const struct statx& metadata) {
    if (name.starts_with('.')) return false;
    if (metadata.stx_uid != ::geteuid()) return false;
    // The metadata was read without following links, so a link fails both tests here, as do
    // sockets, pipes and device files.
    return S_ISREG(metadata.stx_mode) || S_ISDIR(metadata.stx_mode);
}

// The expand overloads, one per kind of root, append to `out` and are picked by expand_rule_root.
// This one yields the path itself, and nothing when its metadata cannot be read, so a tool that is
// not installed leaves no candidate.
void expand(const CleanupRule& /*rule*/, const WholeRoot& root, std::int64_t /*now*/, std::vector<std::string>& out) {
    if (filesystem::read_own_metadata(root.path)) out.push_back(root.path);
}

// Takes entries of every type, links included, and reads no metadata: the ignored names are the
// only filter.
void expand(const CleanupRule& rule, const ChildrenRoot& root, std::int64_t /*now*/, std::vector<std::string>& out) {
    for_each_entry(root.folder, [&](int, const char* name, unsigned char) {
        if (!is_ignored(rule, name)) out.push_back(support::join_path(root.folder, name));
    });
}

// Selects by last use and reads metadata only for names that are not ignored. An entry whose
// metadata cannot be read is left out, since its age is unknown.
void expand(const CleanupRule& rule, const ChildrenOlderThanRoot& root, std::int64_t now,
            std::vector<std::string>& out) {
    for_each_entry(root.folder, [&](int folder_fd, const char* name, unsigned char) {
        if (is_ignored(rule, name)) return;
        const auto metadata = entry_metadata(folder_fd, name);
        if (!metadata) return;
        if (root.own_plain_entries_only && !is_own_plain_entry(name, *metadata)) return;
        // The later of access and modification counts: a file written ten days ago but read
        // yesterday is not older than 3 days. For a folder these are its own times, which a write
        // to a file deeper inside does not move.
        const std::int64_t last_used = std::max(metadata->stx_atime.tv_sec, metadata->stx_mtime.tv_sec);
        if (older_than(last_used, root.age_days, now)) out.push_back(support::join_path(root.folder, name));
    });
}

// Judges age by modification time alone, so opening an old installer does not make it young again.
// The type is not looked at: a folder whose name carries a listed extension is taken as well.
void expand(const CleanupRule& /*rule*/, const ChildrenWithExtensionsRoot& root, std::int64_t now,
            std::vector<std::string>& out) {
    for_each_entry(root.folder, [&](int folder_fd, const char* name, unsigned char) {
        const std::optional<std::string> extension = filesystem::file_extension_text(name);
        if (!extension) return;
        // The name is tested before the metadata is read, which spares a system call for each
        // entry with another extension.
        if (std::find(root.extensions.begin(), root.extensions.end(), *extension) == root.extensions.end()) return;
        const auto metadata = entry_metadata(folder_fd, name);
        if (metadata && older_than(metadata->stx_mtime.tv_sec, root.age_days, now)) {
            out.push_back(support::join_path(root.folder, name));
        }
    });
}

void expand(const CleanupRule& /*rule*/, const ChildFoldersWithPrefixRoot& root, std::int64_t /*now*/,
            std::vector<std::string>& out) {
    for_each_entry(root.folder, [&](int folder_fd, const char* name, unsigned char listed_type) {
        if (!error::display_text(name).starts_with(root.prefix)) return;
        // The type from the listing usually saves a metadata call. Some file systems report
        // DT_UNKNOWN, and only then is the entry itself asked. A link to a folder is refused on
        // both paths: it is listed as DT_LNK, or its own mode is not a folder's.
        bool is_folder = listed_type == DT_DIR;
        if (listed_type == DT_UNKNOWN) {
            const auto metadata = entry_metadata(folder_fd, name);
            if (!metadata) return;
            is_folder = S_ISDIR(metadata->stx_mode);
        }
        if (is_folder) out.push_back(support::join_path(root.folder, name));
    });
}

void expand(const CleanupRule& /*rule*/, const OwnFilesWithPrefixRoot& root, std::int64_t /*now*/,
            std::vector<std::string>& out) {
    for_each_entry(root.folder, [&](int folder_fd, const char* name, unsigned char) {
        // An empty prefix matches every name, as for the crash reports folder; the type and owner
        // checks below are then the whole filter.
        if (!error::display_text(name).starts_with(root.prefix)) return;
        const auto metadata = entry_metadata(folder_fd, name);
        if (metadata && S_ISREG(metadata->stx_mode) && metadata->stx_uid == ::geteuid()) {
            out.push_back(support::join_path(root.folder, name));
        }
    });
}

bool is_listed(const std::vector<std::string_view>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Works in two levels. With names {"log", "logs"} and extensions {"log"}, a child folder `app`
// yields `app/log` by name and `app/run.log` by extension, but not `app/data.db`. Ignored names
// apply to the child folders, not to the entries within them.
void expand(const CleanupRule& rule, const EntriesInChildFoldersRoot& root, std::int64_t /*now*/,
            std::vector<std::string>& out) {
    // The child folders are collected first, so the outer listing is closed before the inner ones
    // open and two directory handles are never held at once.
    std::vector<std::string> child_folders;
    for_each_entry(root.folder, [&](int folder_fd, const char* name, unsigned char) {
        if (is_ignored(rule, name)) return;
        const auto metadata = entry_metadata(folder_fd, name);
        // A link to a folder is not a folder here, so the second pass does not enter it and stays
        // below `root.folder`.
        if (metadata && S_ISDIR(metadata->stx_mode)) child_folders.push_back(support::join_path(root.folder, name));
    });
    for (const std::string& folder : child_folders) {
        for_each_entry(folder, [&](int, const char* name, unsigned char) {
            const std::optional<std::string> extension = filesystem::file_extension_text(name);
            if (is_listed(root.names, error::display_text(name)) || (extension && is_listed(root.extensions, *extension))) {
                out.push_back(support::join_path(folder, name));
            }
        });
    }
}

// ---------------------------------------------------------------------------
// Discovery: claims by the first rule that reaches a path, then the nested pass.

// The ancestors of an absolute path, nearest first, down to "/".
template <class Visit>
void for_each_ancestor(std::string_view path, Visit&& visit) {
    // For "/a/b", end = 4 finds the slash at 2 and visits "/a"; end = 2 finds the slash at 0 and
    // visits "/"; end = 0 stops the loop. The path itself is not visited, and a visitor that
    // returns true ends the walk early. The views point into `path`, so nothing is allocated.
    std::size_t end = path.size();
    while (end > 1) {
        const std::size_t slash = path.rfind('/', end - 1);
        if (slash == std::string_view::npos) return;
        const std::string_view ancestor = path.substr(0, slash == 0 ? 1 : slash);
        if (visit(ancestor)) return;
        end = slash;
    }
}

// The paths already taken during discovery. A claim reaches down the tree but not up, and by whole
// components: "/a/b" covers "/a/b/c" but neither "/a" nor "/a/bc".
class ClaimedPaths {
public:
    // True when `path` or one of its ancestors is claimed.
    [[nodiscard]] bool covers(std::string_view path) const {
        if (paths_.contains(path)) return true;
        bool found = false;
        // The assignment is also the return value, so the walk stops at the first claimed
        // ancestor.
        for_each_ancestor(path, [&](std::string_view ancestor) { return found = paths_.contains(ancestor); });
        return found;
    }
    [[nodiscard]] bool contains(std::string_view path) const { return paths_.contains(path); }
    void claim(std::string path) { paths_.insert(std::move(path)); }

private:
    // The transparent hash and comparison let string views be looked up without building a string
    // for each ancestor.
    std::unordered_set<std::string, support::TextHash, std::equal_to<>> paths_;
};

// Removes every candidate that contains another one: the outer item gives way
// to the inner one, whichever rule came first, so no byte is counted twice.
void drop_containers(std::vector<RuleCandidate>& candidates) {
    // The keys are views into the candidates' own paths, so no candidate may be moved or changed
    // until the last lookup is done. That is why containers are only marked first and the
    // survivors moved in a separate loop.
    std::unordered_map<std::string_view, std::size_t> index_of;
    index_of.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) index_of.emplace(candidates[i].path, i);
    std::vector<bool> contains_another(candidates.size(), false);
    for (const RuleCandidate& candidate : candidates) {
        for_each_ancestor(candidate.path, [&](std::string_view ancestor) {
            if (const auto found = index_of.find(ancestor); found != index_of.end()) {
                contains_another[found->second] = true;
            }
            // Returning false walks up to the root, so containers at every level are marked: of
            // /a, /a/b and /a/b/c only /a/b/c stays.
            return false;
        });
    }
    std::vector<RuleCandidate> kept;
    kept.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!contains_another[i]) kept.push_back(std::move(candidates[i]));
    }
    candidates = std::move(kept);
}

// Gathers candidates in order, the extra ones first and then rule by rule. A path inside a claimed
// one is refused at once; a path around a claimed one still gets in and is removed by
// drop_containers. So a browser's cache folder claimed by its own rule is not listed again by the
// general cache rule, and a folder that merely holds a claimed profile cache gives way to it.
error::Result<std::vector<RuleCandidate>> discover_candidates(const std::vector<CleanupRule>& rules,
                                                              std::vector<RuleCandidate> extra_candidates,
                                                              std::int64_t now, jobs::JobProgress& progress) {
    ClaimedPaths claimed;
    std::vector<RuleCandidate> candidates;
    for (RuleCandidate& extra : extra_candidates) {
        // An index past the end is skipped because measuring uses it to look up the rule
        // unchecked. Only the exact path is compared, so extra candidates may lie inside one
        // another until the nested pass.
        if (extra.rule_index >= rules.size() || claimed.contains(extra.path)) continue;
        claimed.claim(extra.path);
        candidates.push_back(std::move(extra));
    }
    for (std::size_t index = 0; index < rules.size(); ++index) {
        // Checked once per rule, so a stop request takes effect after the current rule's roots are
        // expanded.
        if (auto checked = jobs::check_job_control(progress); !checked) return error::fail(std::move(checked.error()));
        for (const RuleRoot& root : rules[index].roots) {
            for (std::string& path : expand_rule_root(rules[index], root, now)) {
                // A claim holds for all later rules, even if the claimed item is later dropped as
                // a container or yields no finding.
                if (claimed.covers(path)) continue;
                claimed.claim(path);
                candidates.push_back(RuleCandidate{std::move(path), index});
            }
        }
    }
    // Must come after the last rule, since any later rule can still add a path inside or around an
    // earlier one.
    drop_containers(candidates);
    return candidates;
}

// ---------------------------------------------------------------------------
// Measuring and judging one candidate.

CleanupAction action_for(const CleanupRule& rule, SafetyLevel risk) {
    // Comes before the risk, so a report-only rule has no action even for an item judged Safe.
    if (rule.report_only) return CleanupAction::None;
    switch (risk) {
        case SafetyLevel::Safe: return CleanupAction::MoveToTrash;
        case SafetyLevel::Review: return CleanupAction::Review;
        case SafetyLevel::Protected:
        case SafetyLevel::Blocked: break;
    }
    return CleanupAction::None;
}

// Only the first root decides. A rule that starts with a whole path shows its title, since the
// folder's own name may say little; any other rule, or one without roots, shows the item's file
// name.
std::string item_name(const CleanupRule& rule, std::string_view path) {
    if (!rule.roots.empty() && std::holds_alternative<WholeRoot>(rule.roots.front())) return std::string(rule.title);
    return filesystem::file_name_text(path);
}

// Returns nothing when the item should not be offered. Runs on several workers at once, so what it
// shares with them has to be read-only or, like the progress counters, fit for concurrent updates.
std::optional<CleanupFinding> measure_candidate(const filesystem::SafetyPolicy& policy, const CleanupRule& rule,
                                                const std::string& path, jobs::JobProgress& progress) {
    // A running service's state, and anything holding a socket, pipe or device
    // file, is never offered: moving it breaks the program that listens there.
    if (filesystem::is_live_session_state(policy, path)) return std::nullopt;
    const filesystem::DirectoryMeasure measure = filesystem::measure_directory(path);
    // Recorded before the checks below, so progress also counts items that end up without a
    // finding.
    jobs::record_scanned_item(progress, path, measure.allocated_bytes);
    if (measure.special_count > 0) return std::nullopt;
    // An item that takes no space on disk gives nothing back; a report-only rule still shows it.
    if (measure.allocated_bytes == 0 && !rule.report_only) return std::nullopt;

    filesystem::PathSafety verdict = filesystem::classify_path_safety(policy, path, filesystem::SafetyPurpose::Cleanup);
    // The rule's minimum is a floor: the policy can raise the risk but not lower it. A minimum of
    // Review with a verdict of Safe gives Review. This relies on the SafetyLevel values rising
    // with strictness.
    const SafetyLevel risk = std::max(verdict.level, rule.minimum_risk);
    progress.findings.fetch_add(1);

    CleanupFinding finding;
    // Hashes the raw path, not its display form, so the same path gets the same id in every scan.
    finding.id = support::blake3_hex(path).substr(0, kFindingIdLength);
    finding.rule_id = rule.id;
    finding.rule_name = rule.title;
    finding.name = item_name(rule, path);
    finding.path = error::display_text(path);
    finding.size_bytes = measure.allocated_bytes;
    // An item without files, such as a folder of empty folders, still counts as one.
    finding.item_count = std::max<std::uint64_t>(measure.file_count, 1);
    finding.reason = rule.description;
    finding.impact = rule.impact;
    finding.recovery = rule.recovery;
    finding.risk = risk;
    finding.safety_reasons.reserve(verdict.reasons.size());
    for (const std::string& reason : verdict.reasons) finding.safety_reasons.push_back(error::display_text(reason));
    // The policy raised the risk above what the rule expects: the rule is less sure.
    finding.confidence = risk > rule.minimum_risk ? std::min(rule.confidence, 0.5f) : rule.confidence;
    finding.action = action_for(rule, risk);
    finding.category = rule.category;
    if (const auto metadata = filesystem::read_own_metadata(path)) finding.modified_at = metadata->stx_mtime.tv_sec;
    return finding;
}

// Measures every candidate on the data-parallel pool, inside an arena of this
// job's own so that a cancel or a pause holds only this job's workers. The
// findings come back in candidate order.
error::Result<std::vector<CleanupFinding>> measure_candidates(const filesystem::SafetyPolicy& policy,
                                                              const std::vector<CleanupRule>& rules,
                                                              const std::vector<RuleCandidate>& candidates,
                                                              jobs::JobProgress& progress) {
    // One slot per candidate, each written by a single worker, so no lock is needed and candidate
    // order survives whatever order the work finishes in.
    std::vector<std::optional<CleanupFinding>> measured(candidates.size());
    std::atomic<bool> cancelled{false};
    // After a cancel every remaining candidate is a no-op; a pause holds the worker here.
    const auto measure_one = [&](std::size_t i) {
        // Relaxed order is enough: the flag guards no other data, and a worker that misses it
        // makes the control check itself.
        if (cancelled.load(std::memory_order_relaxed)) return;
        if (!jobs::check_job_control(progress)) {
            cancelled.store(true, std::memory_order_relaxed);
            return;
        }
        const RuleCandidate& candidate = candidates[i];
        measured[i] = measure_candidate(policy, rules[candidate.rule_index], candidate.path, progress);
    };
    tbb::task_arena arena;
    arena.execute([&] {
        // One candidate is the smallest piece of work: a single item can be a whole cache.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) measure_one(i);
                          });
    });
    // A worker can only set the flag, not return an error from the loop, so the error that ends
    // the scan is taken here. The partly filled slots are then discarded.
    if (auto checked = jobs::check_job_control(progress); !checked) return error::fail(std::move(checked.error()));
    std::vector<CleanupFinding> findings;
    for (std::optional<CleanupFinding>& finding : measured) {
        if (finding) findings.push_back(std::move(*finding));
    }
    return findings;
}

// ---------------------------------------------------------------------------
// Totals and the record of the scan.

void add_to_totals(RuleScanSummary& summary, const CleanupFinding& finding) {
    // Starts from the protected total, which therefore also takes each finding without an action.
    // A report-only item judged Safe adds its bytes there and not to `safe`, so the safe total
    // holds only what can be acted on.
    RiskTotals* totals = &summary.protected_;
    if (finding.action != CleanupAction::None) {
        if (finding.risk == SafetyLevel::Safe) totals = &summary.safe;
        if (finding.risk == SafetyLevel::Review) totals = &summary.review;
    }
    totals->bytes += finding.size_bytes;
    totals->count += 1;
}

// A non-finite confidence has no JSON number; it is written as null.
nlohmann::json confidence_json(float confidence) {
    if (!std::isfinite(confidence)) return nullptr;
    return static_cast<double>(confidence);
}

// Writes the history row and then one row per finding. The caller must hold the database lock and
// an open transaction, because an error here returns at once and leaves the rows already written
// to be rolled back.
error::Result<void> write_scan_rows(database::Connection& connection, const RuleScanSummary& summary,
                                    std::string_view summary_text) {
    std::uint64_t total_bytes = 0;
    for (const CleanupFinding& finding : summary.findings) total_bytes += finding.size_bytes;
    auto history = connection.run(kInsertHistorySql, summary.scan_id, summary.kind, summary.started_at,
                                  summary.finished_at, static_cast<std::uint64_t>(summary.findings.size()),
                                  total_bytes, summary.errors, summary_text);
    if (!history) return error::fail(std::move(history.error()));
    auto insert = connection.prepare(kInsertResultSql);
    if (!insert) return error::fail(std::move(insert.error()));
    for (const CleanupFinding& finding : summary.findings) {
        auto bound = insert->bind_all(summary.scan_id, finding.rule_id, finding.name, finding.path, finding.size_bytes,
                                      finding.item_count, finding.reason,
                                      filesystem::safety_level_text(finding.risk),
                                      static_cast<double>(finding.confidence), cleanup_action_text(finding.action),
                                      finding.category);
        if (!bound) return error::fail(std::move(bound.error()));
        auto stepped = insert->step();
        if (!stepped) return error::fail(std::move(stepped.error()));
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so
        // without this the second finding would fail.
        insert->reset();
    }
    return {};
}

// One transaction for the history row and every result row: a failure
// part-way rolls everything back, so a scan is stored whole or not at all.
error::Result<void> record_rule_scan(database::Db& db, const RuleScanSummary& summary) {
    // Built before the lock is taken, so other users of the connection do not wait for it.
    const std::string summary_text = rule_scan_summary_text(summary);
    // Declared before the transaction and so destroyed after it: a rollback on an early return
    // still runs under the lock.
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection, database::Transaction::Behavior::Deferred);
    if (!transaction) return error::fail(std::move(transaction.error()));
    if (auto written = write_scan_rows(db.connection, summary, summary_text); !written) return written;
    return transaction->commit();
}

}  // namespace

// Gives the text used both in the JSON and in the stored action column, so changing a word here
// makes new rows differ from old ones.
std::string_view cleanup_action_text(CleanupAction action) noexcept {
    switch (action) {
        case CleanupAction::MoveToTrash: return "move_to_trash";
        case CleanupAction::Review: return "review";
        case CleanupAction::None: break;
    }
    return "none";
}

void to_json(nlohmann::json& json, const CleanupFinding& finding) {
    json = nlohmann::json::object();
    json["id"] = finding.id;
    json["ruleId"] = finding.rule_id;
    json["ruleName"] = finding.rule_name;
    json["name"] = finding.name;
    json["path"] = finding.path;
    json["sizeBytes"] = finding.size_bytes;
    json["itemCount"] = finding.item_count;
    json["reason"] = finding.reason;
    json["impact"] = finding.impact;
    json["recovery"] = finding.recovery;
    json["risk"] = filesystem::safety_level_text(finding.risk);
    json["safetyReasons"] = finding.safety_reasons;
    json["confidence"] = confidence_json(finding.confidence);
    json["action"] = cleanup_action_text(finding.action);
    json["category"] = finding.category;
    // The key is present even without a time, as null, so a reader need not tell a missing key
    // from an unknown time.
    json["modifiedAt"] = finding.modified_at ? nlohmann::json(*finding.modified_at) : nlohmann::json(nullptr);
}

void to_json(nlohmann::json& json, const RuleScanSummary& summary) {
    json = nlohmann::json::object();
    json["scanId"] = summary.scan_id;
    json["kind"] = summary.kind;
    json["startedAt"] = summary.started_at;
    json["finishedAt"] = summary.finished_at;
    json["findings"] = summary.findings;
    json["safe"] = summary.safe;
    json["review"] = summary.review;
    json["protected"] = summary.protected_;
    json["errors"] = summary.errors;
}

// The short form kept in the history row: it holds the number of findings, while the findings
// themselves go to their own rows.
std::string rule_scan_summary_text(const RuleScanSummary& summary) {
    const nlohmann::json text{{"findings", summary.findings.size()},
                              {"safe", summary.safe},
                              {"review", summary.review},
                              {"protected", summary.protected_}};
    // The arguments ask for compact output on one line. With `replace`, bytes that are not valid
    // UTF-8 become the replacement character instead of making dump throw.
    return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The visit picks the expand overload for the kind held, so a new kind of root does not compile
// until it has one. Paths come back in listing order, and claims are not considered here.
std::vector<std::string> expand_rule_root(const CleanupRule& rule, const RuleRoot& root, std::int64_t now) {
    std::vector<std::string> items;
    std::visit([&](const auto& kind) { expand(rule, kind, now, items); }, root);
    return items;
}

// Runs discovery, measuring and recording in that order, each needing the full result of the one
// before. Any failure, including one while storing, returns an error in place of the summary.
error::Result<RuleScanSummary> run_rule_scan(database::Db& db, const filesystem::SafetyPolicy& policy,
                                             std::string_view kind, const std::vector<CleanupRule>& rules,
                                             std::vector<RuleCandidate> extra_candidates,
                                             jobs::JobProgress& progress) {
    RuleScanSummary summary;
    summary.started_at = support::now_rfc3339();
    summary.scan_id = progress.job_id();
    summary.kind = std::string(kind);
    jobs::set_job_phase(progress, "discovering");
    // Read once, so every age limit in the scan counts back from the same moment however long
    // discovery takes.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();

    auto candidates = discover_candidates(rules, std::move(extra_candidates), now, progress);
    if (!candidates) return error::fail(std::move(candidates.error()));
    // Known only after the nested pass, and set before the measuring phase is announced so that
    // its progress has a total.
    progress.total.store(candidates->size());
    jobs::set_job_phase(progress, "measuring");

    auto findings = measure_candidates(policy, rules, *candidates, progress);
    if (!findings) return error::fail(std::move(findings.error()));
    summary.findings = std::move(*findings);
    // Largest first. The stable sort keeps findings of equal size in candidate order, so ties do
    // not depend on how the workers were scheduled.
    std::stable_sort(summary.findings.begin(), summary.findings.end(),
                     [](const CleanupFinding& a, const CleanupFinding& b) { return a.size_bytes > b.size_bytes; });
    summary.finished_at = support::now_rfc3339();
    for (const CleanupFinding& finding : summary.findings) add_to_totals(summary, finding);
    summary.errors = progress.errors.load();

    if (auto recorded = record_rule_scan(db, summary); !recorded) return error::fail(std::move(recorded.error()));
    return summary;
}

}  // namespace velmor::cleanup
