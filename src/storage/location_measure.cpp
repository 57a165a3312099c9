#include "storage/location_measure.hpp"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include <tbb/task_group.h>

#include "filesystem/directory_walker.hpp"
#include "filesystem/file_record.hpp"
#include "jobs/progress.hpp"

namespace velmor::storage {
namespace {

using filesystem::DeviceInode;
using filesystem::DeviceInodeHash;
using filesystem::EntryType;
using filesystem::FileMetadata;
using filesystem::WalkAction;

constexpr std::uint64_t kBlockSize = 512;
constexpr std::uint64_t kCheckInterval = 512;

// The shared state of one location's measurement. Every folder below the
// location is listed by its own walk, started as a task by the walk of its
// parent folder, which has already counted the folder's own blocks.
class LocationMeasure {
public:
    explicit LocationMeasure(jobs::JobProgress& progress) : progress_(progress) {}

    error::Result<std::uint64_t> run(const std::string& path) {
        measure_folder(path, true);
        tasks_.wait();
        const std::lock_guard lock(mutex_);
        if (failure_) return error::fail(*failure_);
        return total_.load();
    }

    void measure_folder(const std::string& path, bool count_root);

    // Counts one item; every 512th checks the job's control (and waits there
    // while paused). false once the measurement is to stop.
    bool checkpoint() {
        if (stopped_.load(std::memory_order_relaxed)) return false;
        if (items_.fetch_add(1, std::memory_order_relaxed) % kCheckInterval != kCheckInterval - 1) return true;
        auto control = jobs::check_job_control(progress_);
        if (control) return true;
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = control.error();
        stopped_ = true;
        return false;
    }

    void add(const FileMetadata& metadata) {
        if (metadata.stx_nlink >= 2 && !S_ISDIR(metadata.stx_mode)) {
            const DeviceInode key = DeviceInode::of(metadata);
            const std::lock_guard lock(mutex_);
            if (!seen_.insert(key).second) return;
        }
        total_.fetch_add(kBlockSize * metadata.stx_blocks, std::memory_order_relaxed);
    }

    void count_error() { progress_.errors.fetch_add(1); }

    void spawn(std::string path) {
        if (stopped_.load(std::memory_order_relaxed)) return;
        tasks_.run([this, path = std::move(path)] { measure_folder(path, false); });
    }

private:
    jobs::JobProgress& progress_;
    tbb::task_group tasks_;
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> items_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;  // guards seen_ and failure_
    std::unordered_set<DeviceInode, DeviceInodeHash> seen_;
    std::optional<error::AppError> failure_;
};

// Lists one folder: counts its entries and hands each subfolder to a new task.
class FolderVisitor final : public filesystem::WalkVisitor {
public:
    FolderVisitor(LocationMeasure& measure, bool count_root) : measure_(measure), count_root_(count_root) {}

    WalkAction on_entry(filesystem::WalkEntry& entry) override {
        // A subfolder's own entry was counted by its parent's listing.
        if (entry.depth() == 0 && !count_root_) return WalkAction::Continue;
        if (!measure_.checkpoint()) return WalkAction::Stop;
        if (const FileMetadata* metadata = entry.metadata()) measure_.add(*metadata);
        if (entry.depth() > 0 && entry.type() == EntryType::Directory) {
            measure_.spawn(std::string(entry.path()));
            return WalkAction::SkipContents;
        }
        return WalkAction::Continue;
    }

    WalkAction on_error(const filesystem::WalkError& /*error*/) override {
        if (!measure_.checkpoint()) return WalkAction::Stop;
        measure_.count_error();
        return WalkAction::Continue;
    }

private:
    LocationMeasure& measure_;
    bool count_root_;
};

void LocationMeasure::measure_folder(const std::string& path, bool count_root) {
    filesystem::WalkOptions options;
    options.follow_root_link = false;
    FolderVisitor visitor(*this, count_root);
    filesystem::walk_directory_tree(path, options, visitor);
}

}  // namespace

error::Result<std::uint64_t> measure_location(const std::string& path, jobs::JobProgress& progress) {
    LocationMeasure measure(progress);
    return measure.run(path);
}

}  // namespace velmor::storage
