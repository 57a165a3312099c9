// scan_walk_parallel: the folders are listed and their entries' metadata read
// by the threads of a task arena, while the calling thread replays the result
// folder by folder in depth-first order, so that the visitor sees exactly the
// sequence one thread would have handed it.
#include <dirent.h>  // getdents64, struct dirent64
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "filesystem/directory_walker.hpp"
#include "filesystem/listing.hpp"
#include "filesystem/scan_walk_rules.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "logging/log.hpp"
#include "support/scan_thread_heap.hpp"
#include "support/unique_fd.hpp"

namespace velmor::filesystem {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::filesystem";
constexpr std::uint32_t kMetadataMask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int kOwnMetadataFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr std::size_t kListingBufferSize = 32 * 1024;
// Each thread holds one folder handle at a time, and the step-by-step open of
// a long path (one thread at a time) one more: kScanMaxOpen in all.
constexpr int kMaxThreads = static_cast<int>(kScanMaxOpen) - 1;

using support::UniqueFd;

struct Folder;

// A record for the visitor, in its place in the listing.
struct Handed {
    FileRecord record;
    ScannedItemKind kind;
};
using Item = std::variant<Handed, std::unique_ptr<Folder>>;

// One folder to list. Its one lister writes `items` and then sets `listed`;
// the replay reads them only after that.
struct Folder {
    Folder* parent = nullptr;
    std::string path;
    std::size_t name_offset = 0;  // where its own name starts in `path`
    std::size_t depth = 0;        // the root folder is 0
    dev_t device = 0;             // as the parent's listing saw it (the root: once opened)
    ino_t inode = 0;
    std::vector<Item> items;
    // Once replayed, the folders of `items`, which are then released: the
    // records' slots would otherwise stay until the walk ends, as large as
    // the records the visitor keeps.
    std::vector<std::unique_ptr<Folder>> replayed_children;
    std::atomic<bool> listed{false};

    void mark_listed() {
        listed.store(true, std::memory_order_release);
        listed.notify_all();
    }
};

// One root: its exclusions, its device, and the holder of the root entry.
struct Root {
    Root(std::string text, const std::vector<std::string>& exclusions)
        : matcher(text, exclusions), top(std::make_unique<Folder>()) {
        top->path = std::move(text);
    }
    ExclusionMatcher matcher;
    dev_t device = 0;  // written before any folder below the root is listed
    std::unique_ptr<Folder> top;  // not a folder of the tree: its items are the root entry
};

using listing::device_of;
using listing::is_dot_or_dot_dot;
using listing::type_from_listing;
using listing::type_from_mode;

class ParallelScanWalk {
public:
    ParallelScanWalk(const std::vector<std::string>& roots, bool include_hidden, jobs::JobProgress& progress)
        : include_hidden_(include_hidden), progress_(progress) {
        const std::vector<std::string> exclusions = default_walk_exclusions();
        for (const std::string& root : roots) roots_.push_back(std::make_unique<Root>(root, exclusions));
    }

    error::Result<void> run(const ScanVisitor& visitor, tbb::task_arena* shared_arena) {
        support::prepare_scan_thread_heap();  // the replay builds the file records here
        std::optional<tbb::task_arena> own_arena;
        tbb::task_arena* arena = shared_arena;
        if (arena == nullptr || arena->max_concurrency() > kMaxThreads) {
            arena = &own_arena.emplace(std::clamp(tbb::info::default_concurrency(), 1, kMaxThreads));
        }
        std::exception_ptr failure;
        std::thread lister([&] {
            try {
                arena->execute([&] {
                    for (auto& root : roots_) group_.run([this, &root] { visit_root(*root); });
                    group_.wait();
                });
            } catch (...) {
                // Every task has ended, and those the failure left unstarted
                // never will: the replay must not wait for their folders.
                failure = std::current_exception();
                for (auto& root : roots_) mark_all_listed(*root->top);
            }
        });
        error::Result<void> replayed;
        for (auto& root : roots_) {
            replayed = replay(*root->top, visitor);
            if (!replayed) break;
        }
        if (!replayed) stop_.store(true);
        lister.join();
        if (failure) std::rethrow_exception(failure);
        if (!replayed) return replayed;
        std::lock_guard lock(cancel_mutex_);
        if (cancelled_) return error::fail(*cancelled_);
        return {};
    }

private:
    // The calling thread's part: the visitor's calls, in the one-thread order.
    error::Result<void> replay(Folder& folder, const ScanVisitor& visitor) {
        folder.listed.wait(false, std::memory_order_acquire);
        for (Item& item : folder.items) {
            if (auto* handed = std::get_if<Handed>(&item)) {
                if (auto control = jobs::check_job_control(progress_); !control) return control;
                if (handed->kind == ScannedItemKind::File) {
                    jobs::record_scanned_item(progress_, handed->record.path, handed->record.size_bytes);
                }
                visitor(std::move(handed->record), handed->kind);
            } else if (auto replayed = replay(*std::get<std::unique_ptr<Folder>>(item), visitor); !replayed) {
                return replayed;
            }
        }
        release_items(folder);
        return {};
    }

    // The folder's items, every one replayed, given back; its child folders
    // are kept (a lister may still be signalling that it is done with one).
    void release_items(Folder& folder) {
        std::vector<std::unique_ptr<Folder>> children;
        for (Item& item : folder.items) {
            if (auto* child = std::get_if<std::unique_ptr<Folder>>(&item)) children.push_back(std::move(*child));
        }
        std::lock_guard lock(tree_mutex_);
        std::vector<Item>().swap(folder.items);
        folder.replayed_children = std::move(children);
    }

    void mark_all_listed(Folder& folder) {
        std::lock_guard lock(tree_mutex_);
        mark_all_listed_below(folder);
    }
    static void mark_all_listed_below(Folder& folder) {
        for (Item& item : folder.items) {
            if (auto* child = std::get_if<std::unique_ptr<Folder>>(&item)) mark_all_listed_below(**child);
        }
        for (auto& child : folder.replayed_children) mark_all_listed_below(*child);
        folder.mark_listed();
    }

    // A worker's checkpoint; a cancel stops every lister.
    bool checkpoint() {
        if (stop_.load(std::memory_order_relaxed)) return false;
        auto control = jobs::check_job_control(progress_);
        if (control) return true;
        std::lock_guard lock(cancel_mutex_);
        if (!cancelled_) cancelled_ = control.error();
        stop_.store(true);
        return false;
    }

    void report(const std::string& path, int code) {
        progress_.errors.fetch_add(1);
        logging::debug(kTarget, "walk entry error", {{"error", WalkError{path, code}.text()}});
    }

    void visit_root(Root& root) {
        support::prepare_scan_thread_heap();
        Folder& top = *root.top;
        struct Done {
            Folder& folder;
            ~Done() { folder.mark_listed(); }
        } done{top};
        if (!checkpoint()) return;
        FileMetadata metadata{};
        if (::statx(AT_FDCWD, top.path.c_str(), AT_NO_AUTOMOUNT, kMetadataMask, &metadata) != 0) {
            report(top.path, errno);
            return;
        }
        switch (type_from_mode(metadata.stx_mode)) {
            case EntryType::Regular:
                top.items.emplace_back(Handed{read_file_record(top.path, metadata), ScannedItemKind::File});
                return;
            case EntryType::Directory: {
                auto folder = std::make_unique<Folder>();
                folder->path = top.path;
                Folder& raw = *folder;
                top.items.emplace_back(std::move(folder));
                spawn(root, raw);
                return;
            }
            case EntryType::Symlink:
            case EntryType::Other: return;
        }
    }

    void spawn(Root& root, Folder& folder) {
        try {
            group_.run([this, &root, &folder] { list_folder(root, folder); });
        } catch (...) {
            folder.mark_listed();
            throw;
        }
    }

    void list_folder(Root& root, Folder& folder) {
        support::prepare_scan_thread_heap();
        struct Done {
            Folder& folder;
            ~Done() { folder.mark_listed(); }
        } done{folder};
        if (stop_.load(std::memory_order_relaxed)) return;
        const UniqueFd handle = open_folder(root, folder);
        if (!handle) return;
        const auto buffer = std::make_unique_for_overwrite<char[]>(kListingBufferSize);
        while (true) {
            const ssize_t got = ::getdents64(handle.get(), buffer.get(), kListingBufferSize);
            if (got == 0) return;
            if (got < 0) {
                report(folder.path, errno);
                return;
            }
            reserve_items(folder, buffer.get(), static_cast<std::size_t>(got));
            for (std::size_t next = 0; next < static_cast<std::size_t>(got);) {
                const auto* listed = reinterpret_cast<const struct dirent64*>(buffer.get() + next);
                next += listed->d_reclen;
                if (is_dot_or_dot_dot(listed->d_name)) continue;
                if (!checkpoint()) return;
                visit_entry(root, folder, handle.get(), listed->d_name, listed->d_type);
            }
        }
    }

    // Room for every entry of a listing buffer (".", ".." and the skipped
    // ones too): a folder's items then grow once per buffer, not by doubling,
    // and the records are not moved again and again.
    static void reserve_items(Folder& folder, const char* buffer, std::size_t bytes) {
        std::size_t entries = 0;
        for (std::size_t next = 0; next < bytes; ++entries) {
            next += reinterpret_cast<const struct dirent64*>(buffer + next)->d_reclen;
        }
        folder.items.reserve(folder.items.size() + entries);
    }

    // The entry's own metadata through its folder's handle; the errno on failure.
    static int read_metadata(int folder_fd, const char* name, FileMetadata& metadata) {
        return ::statx(folder_fd, name, kOwnMetadataFlags, kMetadataMask, &metadata) == 0 ? 0 : errno;
    }

    void visit_entry(Root& root, Folder& folder, int folder_fd, const char* name, unsigned char listed_type) {
        // One allocation of the final size, not one per append.
        const std::string_view name_text(name);
        std::string path;
        path.reserve(folder.path.size() + 1 + name_text.size());
        path = folder.path;
        if (path.empty() || path.back() != '/') path.push_back('/');
        const std::size_t name_offset = path.size();
        path.append(name_text);
        FileMetadata metadata{};
        bool have_metadata = false;
        EntryType type = type_from_listing(listed_type);
        if (listed_type == DT_UNKNOWN) {
            // Some file systems do not fill in the type; ask the entry itself.
            if (const int error = read_metadata(folder_fd, name, metadata); error != 0) {
                report(path, error);
                return;
            }
            have_metadata = true;
            type = type_from_mode(metadata.stx_mode);
        }
        if (!include_hidden_ && name[0] == '.') return;
        if (root.matcher.excludes(path)) return;
        const std::size_t depth = folder.depth + 1;
        if (type == EntryType::Regular) {
            if (!have_metadata && read_metadata(folder_fd, name, metadata) != 0) {
                progress_.errors.fetch_add(1);
                return;
            }
            folder.items.emplace_back(Handed{read_file_record(std::move(path), metadata), ScannedItemKind::File});
            return;
        }
        if (type != EntryType::Directory) return;
        if (is_package_path(path)) {
            hand_over_package(folder, folder_fd, name, std::move(path));
            return;
        }
        if (depth >= kScanMaxDepth) return;
        // Checked before opening, so that a mount point is not even triggered.
        if (!have_metadata) {
            if (const int error = read_metadata(folder_fd, name, metadata); error != 0) {
                report(path, error);
                return;
            }
        }
        if (device_of(metadata) != root.device) return;
        auto child = std::make_unique<Folder>();
        child->parent = &folder;
        child->path = std::move(path);
        child->name_offset = name_offset;
        child->depth = depth;
        child->device = device_of(metadata);
        child->inode = static_cast<ino_t>(metadata.stx_ino);
        Folder& raw = *child;
        folder.items.emplace_back(std::move(child));
        spawn(root, raw);
    }

    void hand_over_package(Folder& folder, int folder_fd, const char* name, std::string path) {
        // A cancelled measurement counts as 0 bytes; the next checkpoint ends the walk.
        const std::uint64_t size = measure_package_size(path, progress_).value_or(0);
        FileMetadata metadata{};
        if (read_metadata(folder_fd, name, metadata) != 0) return;
        FileRecord record = read_file_record(std::move(path), metadata);
        record.size_bytes = size;
        record.allocated_bytes = size;
        folder.items.emplace_back(Handed{std::move(record), ScannedItemKind::Package});
    }

    UniqueFd open_folder(Root& root, Folder& folder) {
        if (folder.depth == 0) {
            // The root is walked as the target of a link.
            UniqueFd handle(::open(folder.path.c_str(), kOpenFolderFlags & ~O_NOFOLLOW));
            struct stat status {};
            if (!handle || ::fstat(handle.get(), &status) != 0) {
                report(folder.path, errno);
                return {};
            }
            root.device = status.st_dev;
            folder.device = status.st_dev;
            folder.inode = status.st_ino;
            return handle;
        }
        UniqueFd handle(::open(folder.path.c_str(), kOpenFolderFlags));
        int error = handle ? 0 : errno;
        if (error == ENAMETOOLONG) error = open_step_by_step(folder, handle);
        struct stat status {};
        if (error == 0 && ::fstat(handle.get(), &status) != 0) error = errno;
        // The path is opened afresh: it must still lead to the folder listed
        // in its parent, not to one that took its name (or a link's target).
        if (error == 0 && (status.st_dev != folder.device || status.st_ino != folder.inode)) error = ENOENT;
        if (error != 0) {
            report(folder.path, error);
            return {};
        }
        return handle;
    }

    // For a path longer than the system accepts: from the root folder down,
    // name by name, each step checked against the folder its parent listed.
    // Returns an errno.
    int open_step_by_step(const Folder& folder, UniqueFd& handle) {
        std::vector<const Folder*> branch;
        for (const Folder* step = &folder; step != nullptr; step = step->parent) branch.push_back(step);
        std::reverse(branch.begin(), branch.end());
        std::lock_guard lock(long_path_mutex_);  // two handles for a moment, one thread at a time
        UniqueFd current(::open(branch.front()->path.c_str(), kOpenFolderFlags & ~O_NOFOLLOW));
        for (std::size_t i = 0;; ++i) {
            struct stat status {};
            if (!current || ::fstat(current.get(), &status) != 0) return errno;
            if (status.st_dev != branch[i]->device || status.st_ino != branch[i]->inode) return ENOENT;
            if (i + 1 == branch.size()) break;
            const Folder& next = *branch[i + 1];
            current = UniqueFd(::openat(current.get(), next.path.c_str() + next.name_offset, kOpenFolderFlags));
        }
        handle = std::move(current);
        return 0;
    }

    bool include_hidden_;
    jobs::JobProgress& progress_;
    std::vector<std::unique_ptr<Root>> roots_;
    tbb::task_group group_;
    std::atomic<bool> stop_{false};
    std::mutex cancel_mutex_;
    std::optional<error::AppError> cancelled_;  // guarded by cancel_mutex_
    std::mutex long_path_mutex_;
    // Held while a replayed folder's items are released and while a failed
    // listing marks every folder listed.
    std::mutex tree_mutex_;
};

}  // namespace

error::Result<void> scan_walk_parallel(const std::vector<std::string>& roots, bool include_hidden,
                                       jobs::JobProgress& progress, const ScanVisitor& visitor) {
    ParallelScanWalk walk(roots, include_hidden, progress);
    return walk.run(visitor, nullptr);
}

error::Result<void> scan_walk_parallel(const std::vector<std::string>& roots, bool include_hidden,
                                       jobs::JobProgress& progress, const ScanVisitor& visitor,
                                       tbb::task_arena& arena) {
    ParallelScanWalk walk(roots, include_hidden, progress);
    return walk.run(visitor, &arena);
}

}  // namespace velmor::filesystem
