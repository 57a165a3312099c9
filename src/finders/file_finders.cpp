/*
 * Runs the two file finders, from JSON options to a JSON array of entries. Each job chooses an
 * accept test; collect_matches walks the roots and keeps the records that pass it, and
 * finish_entries sorts them, cuts the list to the limit, adds a safety verdict to each survivor
 * and records the run in the scan history. The sort has to come before the cut, or the largest
 * files could be lost. The old-file job also adjusts each finished entry, raising its verdict
 * where needed and adding a reason.
 */
#include "finders/file_finders.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "filesystem/safety.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "state/app_state.hpp"
#include "state/scan_history.hpp"

namespace velmor::finders {
namespace {

using filesystem::FileRecord;
using filesystem::PathSafety;
using filesystem::SafetyLevel;
using filesystem::SafetyLookupCache;
using filesystem::SafetyPolicy;
using filesystem::SafetyPurpose;

constexpr std::int64_t kSecondsPerDay = 86'400;

constexpr std::array<std::string_view, 4> kLargeFields{"roots", "minSizeBytes", "includeHidden", "limit"};
constexpr std::array<std::string_view, 5> kOldFields{"roots", "olderThanDays", "minSizeBytes", "includeHidden",
                                                     "limit"};

// The lexical parent: "/" for a name at the top, "" for a path without a "/".
std::string parent_text(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now, so "/a/b/" is treated as "/a/b" and gives "/a". For "/a"
    // the part before the slash is empty and is written as "/", while "/" itself has no parent.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/") return {};
    // Doubled slashes leave one at the end: "/a//b" first gives "/a/", which is then trimmed to
    // "/a".
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return error::display_text(parent.empty() ? std::string_view("/") : parent);
}

// A limit of 0 becomes 1 and one of 80,000 becomes 50,000.
std::uint64_t clamp_limit(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, kMaxResultEntries); }

// The walk of either finder: every record `accept` takes counts as a finding.
error::Result<std::vector<FileRecord>> collect_matches(const std::vector<std::string>& roots, bool include_hidden,
                                                       jobs::JobProgress& progress,
                                                       const std::function<bool(const FileRecord&)>& accept) {
    jobs::set_job_phase(progress, "scanning");
    std::vector<FileRecord> kept;
    // The lambda runs only during this call, so capturing locals by reference is enough. It
    // ignores the kind: a package takes the same test as a file, with its measured size.
    auto walked = filesystem::scan_walk(roots, include_hidden, progress,
                                        [&](FileRecord record, filesystem::ScannedItemKind) {
                                            if (!accept(record)) return;
                                            // Counts matches before the limit is applied, so it
                                            // can exceed the number of entries in the result.
                                            progress.findings.fetch_add(1);
                                            kept.push_back(std::move(record));
                                        });
    // When the walk fails, the matches collected so far are dropped.
    if (!walked) return error::fail(std::move(walked.error()));
    return kept;
}

// Sorts, caps, judges the survivors and writes the scan-history row.
error::Result<nlohmann::json> finish_entries(state::AppState& state, std::vector<FileRecord> kept, std::uint64_t limit,
                                             jobs::JobProgress& progress,
                                             const std::function<void(FileEntry&)>& adjust) {
    sort_entries_by_size_desc(kept);
    // Cutting before the verdicts are built spares the safety lookups for records that are not
    // returned. The count and byte total in the summary therefore cover the returned entries, not
    // all matches.
    if (kept.size() > clamp_limit(limit)) kept.resize(clamp_limit(limit));
    std::vector<FileEntry> entries;
    entries.reserve(kept.size());
    std::uint64_t total_bytes = 0;
    SafetyLookupCache lookups;  // many entries share a few folders
    for (const FileRecord& record : kept) {
        entries.push_back(build_file_entry(record, *state.safety, &lookups));
        // Runs after the verdict is in place, so it can change it. The large-file job passes
        // nullptr, which makes an empty function and skips this step.
        if (adjust) adjust(entries.back());
        total_bytes += record.size_bytes;
    }
    const nlohmann::json summary{{"count", entries.size()}, {"totalBytes", total_bytes}};
    // A failed history write fails the job, so entries are not returned without their row.
    if (auto recorded = state::record_scan_history(*state.db, progress.kind(), progress, summary); !recorded) {
        return error::fail(std::move(recorded.error()));
    }
    return nlohmann::json(entries);
}

}  // namespace

support::ReadResult<LargeFileOptions> read_large_file_options(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "LargeFileOptions", kLargeFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    LargeFileOptions options;
    // The braces make all the reads run, in the order written, before first_refusal sees their
    // results; a bad early member does not keep the later ones from being read.
    const support::ReadResult<void> read = support::first_refusal({
        support::read_required(*record, "roots", options.roots, support::read_string_list),
        support::read_required(*record, "minSizeBytes", options.min_size_bytes, support::read_u64),
        support::read_field(*record, "includeHidden", options.include_hidden, support::read_bool),
        support::read_field(*record, "limit", options.limit, support::read_u64),
    });
    if (!read) return tl::unexpected(read.error());
    return options;
}

support::ReadResult<OldFileOptions> read_old_file_options(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "OldFileOptions", kOldFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    OldFileOptions options;
    // The age is read as a 32-bit number, so its product with the seconds of a day stays far
    // inside 64 bits. An age of 0 is refused later, by run_old_files_job.
    const support::ReadResult<void> read = support::first_refusal({
        support::read_required(*record, "roots", options.roots, support::read_string_list),
        support::read_required(*record, "olderThanDays", options.older_than_days, support::read_u32),
        support::read_field(*record, "minSizeBytes", options.min_size_bytes, support::read_u64),
        support::read_field(*record, "includeHidden", options.include_hidden, support::read_bool),
        support::read_field(*record, "limit", options.limit, support::read_u64),
    });
    if (!read) return tl::unexpected(read.error());
    return options;
}

// nlohmann::json finds this function by argument-dependent lookup when finish_entries converts its
// vector, so it has to stay in the namespace of FileEntry. A missing creation time is written as
// null, which gives each entry the same ten members.
void to_json(nlohmann::json& json, const FileEntry& entry) {
    json = nlohmann::json{
        {"path", entry.path},
        {"name", entry.name},
        {"parent", entry.parent},
        {"kind", filesystem::file_kind_name(entry.kind)},
        {"sizeBytes", entry.size_bytes},
        {"modifiedAt", entry.modified_at},
        {"accessedAt", entry.accessed_at},
        {"createdAt", entry.created_at ? nlohmann::json(*entry.created_at) : nlohmann::json(nullptr)},
        {"safety", entry.safety},
        {"safetyReasons", entry.safety_reasons},
    };
}

FileEntry build_file_entry(const FileRecord& record, const SafetyPolicy& policy, SafetyLookupCache* lookups) {
    // The verdict is taken on record.path itself; display_text is applied only to the path and
    // parent texts of the entry.
    PathSafety verdict = lookups != nullptr
                             ? filesystem::classify_path_safety(policy, record.path, SafetyPurpose::Cleanup, *lookups)
                             : filesystem::classify_path_safety(policy, record.path, SafetyPurpose::Cleanup);
    return FileEntry{
        .path = error::display_text(record.path),
        .name = record.name,
        .parent = parent_text(record.path),
        .kind = filesystem::file_kind_for_extension(record.extension),
        .size_bytes = record.size_bytes,
        .modified_at = record.modified,
        .accessed_at = record.accessed,
        .created_at = record.created,
        .safety = verdict.level,
        .safety_reasons = std::move(verdict.reasons),
    };
}

// The later of the two times decides, so one recent use keeps a file off the list: with a cutoff
// 180 days back, a file modified 400 days ago but opened yesterday is not old.
bool is_old_file(const FileRecord& record, std::uint64_t min_size_bytes, std::int64_t cutoff) {
    return record.size_bytes >= min_size_bytes && std::max(record.modified, record.accessed) < cutoff;
}

void sort_entries_by_size_desc(std::vector<FileRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const FileRecord& a, const FileRecord& b) { return a.size_bytes > b.size_bytes; });
}

error::Result<nlohmann::json> run_large_files_job(state::AppState& state, const std::vector<std::string>& roots,
                                                  const LargeFileOptions& options, jobs::JobProgress& progress) {
    // The larger value wins: a request for 1,000 bytes filters at 1,048,576, while one for
    // 5,000,000 is used unchanged.
    const std::uint64_t minimum = std::max(options.min_size_bytes, kMinLargeFileBytes);
    auto kept = collect_matches(roots, options.include_hidden, progress,
                                [&](const FileRecord& record) { return record.size_bytes >= minimum; });
    if (!kept) return error::fail(std::move(kept.error()));
    return finish_entries(state, std::move(*kept), options.limit, progress, nullptr);
}

error::Result<nlohmann::json> run_old_files_job(state::AppState& state, const std::vector<std::string>& roots,
                                                const OldFileOptions& options, jobs::JobProgress& progress) {
    // Refused before the walk, since an age of 0 would put the cutoff at the present moment and
    // take in files used seconds ago.
    if (options.older_than_days == 0) return error::fail(error::invalid_argument_error("age must be at least one day"));
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Fixed once before the walk, so each file is held against the same moment however long the
    // scan takes. An age of 30 days puts the cutoff 2,592,000 seconds before now.
    const std::int64_t cutoff = now - static_cast<std::int64_t>(options.older_than_days) * kSecondsPerDay;
    auto kept = collect_matches(roots, options.include_hidden, progress, [&](const FileRecord& record) {
        return is_old_file(record, options.min_size_bytes, cutoff);
    });
    if (!kept) return error::fail(std::move(kept.error()));
    const std::string age_reason = fmt::format(
        "Not opened or modified in over {} days \u2014 old does not mean unneeded", options.older_than_days);
    return finish_entries(state, std::move(*kept), options.limit, progress, [&](FileEntry& entry) {
        // Age alone never makes a file safe to remove.
        entry.safety = std::max(entry.safety, SafetyLevel::Review);
        entry.safety_reasons.push_back(age_reason);
    });
}

}  // namespace velmor::finders
