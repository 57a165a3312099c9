/*
 * Walks folder trees for scans and adds up the sizes of folders. For each root, scan_walk builds
 * an exclusion matcher and a ScanWalkVisitor and lets walk_directory_tree call the visitor back;
 * it filters the entries and passes files and packages as records to the caller's ScanVisitor. A
 * package met on the way is measured by a nested walk with PackageMeasurer, which is given the
 * same JobProgress, so both walks heed the same job control. The visitors keep their outcome in
 * members, to be read through result() once the walk has returned.
 */
#include "filesystem/walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "filesystem/directory_walker.hpp"
#include "filesystem/safety.hpp"
#include "filesystem/scan_walk_rules.hpp"
#include "jobs/progress.hpp"
#include "logging/log.hpp"
#include "support/paths.hpp"

namespace velmor::filesystem {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::filesystem";
constexpr std::uint64_t kPackageCheckInterval = 512;
// stx_blocks counts units of 512 bytes whatever block size the file system uses, so 8 blocks are
// 4,096 bytes.
constexpr std::uint64_t kBlockSize = 512;

void count_walk_error(jobs::JobProgress& progress, const WalkError& error) {
    progress.errors.fetch_add(1);
    logging::debug(kTarget, "walk entry error", {{"error", error.text()}});
}

// Holds references to the matcher, the progress and the caller's visitor, so these must outlive
// the walk.
class ScanWalkVisitor final : public WalkVisitor {
public:
    ScanWalkVisitor(const ExclusionMatcher& exclusions, bool include_hidden, jobs::JobProgress& progress,
                    const ScanVisitor& visitor)
        : exclusions_(exclusions), include_hidden_(include_hidden), progress_(progress), visitor_(visitor) {}

    [[nodiscard]] error::Result<void> result() const { return result_; }

    // The job control is asked first, then the hidden and exclusion tests run, and only what
    // passes them is looked at by type, so an excluded package is never measured.
    WalkAction on_entry(WalkEntry& entry) override {
        if (!checkpoint()) return WalkAction::Stop;
        // Depth 0 is the root itself, which is exempt from both tests: a chosen root whose name
        // starts with a dot is still walked when hidden entries are left out.
        if (entry.depth() > 0) {
            if (!include_hidden_ && entry.name().front() == '.') return WalkAction::SkipContents;
            if (exclusions_.excludes(entry.path())) return WalkAction::SkipContents;
        }
        switch (entry.type()) {
            case EntryType::Directory:
                // A root that is itself a package is entered like a plain folder. Deeper ones
                // become one item and are not entered, which keeps their files from being reported
                // a second time.
                if (entry.depth() > 0 && is_package_path(entry.path())) {
                    hand_over_package(entry);
                    return WalkAction::SkipContents;
                }
                return WalkAction::Continue;
            case EntryType::Regular: hand_over_file(entry); return WalkAction::Continue;
            case EntryType::Symlink:
            case EntryType::Other: return WalkAction::Continue;
        }
        return WalkAction::Continue;
    }

    WalkAction on_error(const WalkError& error) override {
        if (!checkpoint()) return WalkAction::Stop;
        count_walk_error(progress_, error);
        return WalkAction::Continue;
    }

private:
    // Keeps the answer in result_, so the failure that stopped the walk is what result() returns
    // afterwards.
    bool checkpoint() {
        result_ = jobs::check_job_control(progress_);
        return result_.has_value();
    }

    void hand_over_package(WalkEntry& entry) {
        const std::string path(entry.path());
        // A cancelled measurement counts as 0 bytes; the next checkpoint ends the walk.
        const std::uint64_t size = measure_package_size(path, progress_).value_or(0);
        const FileMetadata* metadata = entry.metadata();
        if (metadata == nullptr) return;
        FileRecord record = read_file_record(path, *metadata);
        // The metadata describes the folder entry alone, so both sizes are set to the measured
        // total of the tree.
        record.size_bytes = size;
        record.allocated_bytes = size;
        visitor_(std::move(record), ScannedItemKind::Package);
    }

    void hand_over_file(WalkEntry& entry) {
        const FileMetadata* metadata = entry.metadata();
        if (metadata == nullptr) {
            progress_.errors.fetch_add(1);
            return;
        }
        // Recorded before the visitor runs, so a file counts as scanned whether or not the caller
        // keeps it.
        jobs::record_scanned_item(progress_, entry.path(), metadata->stx_size);
        visitor_(read_file_record(std::string(entry.path()), *metadata), ScannedItemKind::File);
    }

    const ExclusionMatcher& exclusions_;
    bool include_hidden_;
    jobs::JobProgress& progress_;
    const ScanVisitor& visitor_;
    error::Result<void> result_;
};

class PackageMeasurer final : public WalkVisitor {
public:
    explicit PackageMeasurer(jobs::JobProgress& progress) : progress_(progress) {}

    // A cancelled run gives the error and drops the partial total.
    [[nodiscard]] error::Result<std::uint64_t> result() const {
        if (!cancelled_.has_value()) return error::fail(cancelled_.error());
        return total_;
    }

    WalkAction on_entry(WalkEntry& entry) override {
        if (!count_item()) return WalkAction::Stop;
        const FileMetadata* metadata = entry.metadata();
        if (metadata == nullptr) return WalkAction::Continue;
        const bool is_folder = S_ISDIR(metadata->stx_mode);
        // Only a non-folder with two or more links goes into seen_, and insert reports false for
        // an inode met before: a file of 16 blocks linked twice adds 8,192 bytes once. Folders
        // bypass the set, as their link count can exceed 1 without a second hard link.
        if (metadata->stx_nlink < 2 || is_folder ||
            seen_.insert(DeviceInode::of(*metadata))
                .second) {
            total_ += kBlockSize * metadata->stx_blocks;
        }
        return WalkAction::Continue;
    }

    WalkAction on_error(const WalkError& /*error*/) override {
        // Failed entries count toward the interval too, so a tree full of unreadable folders still
        // notices a cancelled job.
        if (!count_item()) return WalkAction::Stop;
        progress_.errors.fetch_add(1);
        return WalkAction::Continue;
    }

private:
    // Every item counts; before each 512th the job's control is checked.
    bool count_item() {
        if (++items_ % kPackageCheckInterval != 0) return true;
        cancelled_ = jobs::check_job_control(progress_);
        return cancelled_.has_value();
    }

    jobs::JobProgress& progress_;
    std::unordered_set<DeviceInode, DeviceInodeHash> seen_;
    std::uint64_t items_ = 0;
    std::uint64_t total_ = 0;
    error::Result<void> cancelled_;
};

// Takes no JobProgress and never returns Stop; an entry without metadata just leaves the sums
// lower.
class DirectoryMeasurer final : public WalkVisitor {
public:
    [[nodiscard]] DirectoryMeasure result() const { return measure_; }

    WalkAction on_entry(WalkEntry& entry) override {
        const FileMetadata* metadata = entry.metadata();
        if (metadata == nullptr) return WalkAction::Continue;
        measure_.allocated_bytes += kBlockSize * metadata->stx_blocks;
        const mode_t mode = metadata->stx_mode;
        if (!S_ISDIR(mode)) ++measure_.file_count;
        // Raised on top of file_count, so a FIFO adds 1 to both, while a link or a regular file
        // adds only to file_count.
        if (S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode)) ++measure_.special_count;
        return WalkAction::Continue;
    }

    WalkAction on_error(const WalkError& /*error*/) override { return WalkAction::Continue; }

private:
    DirectoryMeasure measure_;
};

// Everything below a folder: no depth or file-system bound, links not followed.
WalkOptions whole_tree_options() {
    WalkOptions options;
    options.max_open = kScanMaxOpen;
    options.follow_root_link = false;
    return options;
}

}  // namespace

std::vector<std::string> default_walk_exclusions() {
    const std::string home = support::home_dir_or_root();
    std::vector<std::string> exclusions{
        "/System",
        "/dev",
        "/private/var/vm",
        "/Volumes",
        support::join_path(home, "Library/Mobile Documents"),
        support::join_path(home, ".Trash"),
        support::app_data_dir(),
    };
    for (auto& linux_exclusion : linux_walk_exclusions(home)) exclusions.push_back(std::move(linux_exclusion));
    return exclusions;
}

error::Result<void> scan_walk(const std::vector<std::string>& roots, bool include_hidden, jobs::JobProgress& progress,
                              const ScanVisitor& visitor) {
    const std::vector<std::string> exclusions = default_walk_exclusions();
    WalkOptions options;
    options.max_depth = kScanMaxDepth;
    options.max_open = kScanMaxOpen;
    options.same_file_system = true;
    options.follow_root_link = true;
    for (const auto& root : roots) {
        const ExclusionMatcher matcher(root, exclusions);
        ScanWalkVisitor scan(matcher, include_hidden, progress, visitor);
        walk_directory_tree(root, options, scan);
        // The first failed root ends the loop and later roots are not walked; records already
        // handed over stay with the caller.
        if (auto result = scan.result(); !result) return result;
    }
    return {};
}

error::Result<std::uint64_t> measure_package_size(const std::string& path, jobs::JobProgress& progress) {
    PackageMeasurer measurer(progress);
    walk_directory_tree(path, whole_tree_options(), measurer);
    return measurer.result();
}

DirectoryMeasure measure_directory(const std::string& path) {
    DirectoryMeasurer measurer;
    walk_directory_tree(path, whole_tree_options(), measurer);
    return measurer.result();
}

}  // namespace velmor::filesystem
