#include "filesystem/directory_walker.hpp"
#include "filesystem/listing.hpp"

#include <dirent.h>  // getdents64, struct dirent64
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/unique_fd.hpp"

namespace velmor::filesystem {
namespace {

constexpr std::uint32_t kMetadataMask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int kOwnMetadataFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr int kOpenSubfolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

using support::UniqueFd;

// getdents64 straight into a buffer of our own: fdopendir/readdir would add
// an fstat and two fcntl calls per folder. 32 KiB holds a typical folder.
constexpr std::size_t kListingBufferSize = 32 * 1024;
using ListingBuffer = std::unique_ptr<char[]>;

using listing::device_of;
using listing::is_dot_or_dot_dot;
using listing::type_from_mode;

// The rest of a folder's listing, read ahead when its handle had to be closed.
struct PendingEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// One open (or closed and remembered) folder on the current branch.
struct Frame {
    UniqueFd handle;
    // While the listing is read from the folder: the last getdents64 batch.
    ListingBuffer buffer;
    std::size_t buffer_used = 0;
    std::size_t buffer_next = 0;
    // Once the handle had to be closed: the rest of the listing, read ahead.
    bool read_ahead = false;
    std::vector<PendingEntry> pending;
    std::size_t next_pending = 0;
    int pending_error = 0;  // a read error met while reading ahead, reported in its turn
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t path_length = 0;  // the folder's path is path_[0, path_length)
    std::size_t name_offset = 0;  // its own name starts here (reopening goes name by name)

    [[nodiscard]] bool has_handle() const { return static_cast<bool>(handle); }
    [[nodiscard]] int fd() const { return handle.get(); }
};

}  // namespace

const FileMetadata* WalkEntry::metadata() {
    if (!metadata_read_) {
        metadata_read_ = true;
        // name_ ends path_, which the walker keeps NUL-terminated.
        const int flags = follow_ ? AT_NO_AUTOMOUNT : kOwnMetadataFlags;
        metadata_error_ = ::statx(parent_fd_, name_.data(), flags, kMetadataMask, &metadata_) == 0 ? 0 : errno;
    }
    return metadata_error_ == 0 ? &metadata_ : nullptr;
}

std::string WalkError::text() const {
    const std::string system_error = fmt::format("{} (os error {})", std::generic_category().message(code), code);
    if (path.empty()) return system_error;
    return fmt::format("IO error for operation on {}: {}", error::display_text(path), system_error);
}

// Handle budget: the open frames are always the newest ones on the branch.
// Opening a folder when the budget is spent first reads the rest of the oldest
// open folder's listing into memory and closes it. Coming back to a folder
// whose handle was closed means every folder above it is closed too; the
// branch is then opened again name by name from the root (each step checked
// against the device and inode seen the first time), which also works where
// the full path would be longer than PATH_MAX.
class DirectoryWalker {
public:
    DirectoryWalker(std::string_view root, const WalkOptions& options, WalkVisitor& visitor)
        : root_(root), options_(options), visitor_(visitor) {
        options_.max_open = std::max<std::size_t>(options_.max_open, 2);
    }

    bool run() {
        path_ = root_;
        visit_root();
        while (!frames_.empty() && !stopped_) step();
        return !stopped_;
    }

private:
    // Reports the root and, when it is a folder to enter, opens it as the first frame.
    void visit_root() {
        reset_entry(AT_FDCWD, 0, 0);
        entry_.follow_ = options_.follow_root_link;
        const FileMetadata* metadata = entry_.metadata();
        if (metadata == nullptr) {
            report(root_, entry_.metadata_error());
            return;
        }
        entry_.type_ = type_from_mode(metadata->stx_mode);
        const WalkAction action = visitor_.on_entry(entry_);
        if (action == WalkAction::Stop) {
            stopped_ = true;
            return;
        }
        if (entry_.type_ != EntryType::Directory || action == WalkAction::SkipContents || options_.max_depth == 0) {
            return;
        }
        UniqueFd fd(open_root());
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0) {
            report(root_, errno);
            return;
        }
        root_device_ = status.st_dev;
        push_frame(std::move(fd), status, 0);
    }

    void reset_entry(int parent_fd, std::size_t name_offset, std::size_t depth) {
        entry_.path_ = path_;
        entry_.name_ = std::string_view(path_).substr(name_offset);
        entry_.depth_ = depth;
        entry_.type_ = EntryType::Other;
        entry_.parent_fd_ = parent_fd;
        entry_.follow_ = false;
        entry_.metadata_read_ = false;
        entry_.metadata_error_ = 0;
    }

    int open_root() const {
        const int flags = kOpenSubfolderFlags & ~(options_.follow_root_link ? O_NOFOLLOW : 0);
        return ::open(root_.c_str(), flags);
    }

    // Handles the next entry of the innermost folder.
    void step() {
        Frame& folder = frames_.back();
        if (!folder.has_handle()) {
            if (const int error = reopen_branch(); error != 0) {
                report(folder_path(folder), error);
                pop_frame();
                return;
            }
        }
        const char* name = nullptr;
        unsigned char listed_type = DT_UNKNOWN;
        if (const int error = next_listed(folder, name, listed_type); error != 0) {
            report(folder_path(folder), error);
            pop_frame();
            return;
        }
        if (name == nullptr) {
            pop_frame();
            return;
        }
        visit_child(folder, name, listed_type);
    }

    void visit_child(const Frame& folder, const char* name, unsigned char listed_type) {
        path_.resize(folder.path_length);
        if (path_.empty() || path_.back() != '/') path_.push_back('/');
        const std::size_t name_offset = path_.size();
        path_.append(name);

        reset_entry(folder.fd(), name_offset, frames_.size());
        switch (listed_type) {
            case DT_DIR: entry_.type_ = EntryType::Directory; break;
            case DT_REG: entry_.type_ = EntryType::Regular; break;
            case DT_LNK: entry_.type_ = EntryType::Symlink; break;
            case DT_UNKNOWN: {
                // Some file systems do not fill in the type; ask the entry itself.
                const FileMetadata* metadata = entry_.metadata();
                if (metadata == nullptr) {
                    report(path_, entry_.metadata_error());
                    return;
                }
                entry_.type_ = type_from_mode(metadata->stx_mode);
                break;
            }
            default: entry_.type_ = EntryType::Other; break;
        }
        const WalkAction action = visitor_.on_entry(entry_);
        if (action == WalkAction::Stop) {
            stopped_ = true;
            return;
        }
        if (entry_.type_ == EntryType::Directory && action == WalkAction::Continue &&
            entry_.depth_ < options_.max_depth) {
            descend(name_offset);
        }
    }

    void descend(std::size_t name_offset) {
        if (options_.same_file_system) {
            // Checked before opening, so a mount point is not even triggered.
            const FileMetadata* metadata = entry_.metadata();
            if (metadata == nullptr) {
                report(path_, entry_.metadata_error());
                return;
            }
            if (device_of(*metadata) != root_device_) return;
        }
        make_room_for_handle();
        UniqueFd fd(::openat(frames_.back().fd(), path_.c_str() + name_offset, kOpenSubfolderFlags));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0) {
            report(path_, errno);
            return;
        }
        if (options_.same_file_system && status.st_dev != root_device_) return;
        push_frame(std::move(fd), status, name_offset);
    }

    void push_frame(UniqueFd fd, const struct stat& status, std::size_t name_offset) {
        Frame& frame = frames_.emplace_back();
        frame.handle = std::move(fd);
        frame.buffer = take_buffer();
        frame.device = status.st_dev;
        frame.inode = status.st_ino;
        frame.path_length = path_.size();
        frame.name_offset = name_offset;
        ++open_handles_;
    }

    void pop_frame() {
        Frame& frame = frames_.back();
        if (frame.has_handle()) --open_handles_;
        if (frame.buffer) spare_buffers_.push_back(std::move(frame.buffer));
        frames_.pop_back();
    }

    ListingBuffer take_buffer() {
        if (spare_buffers_.empty()) return std::make_unique_for_overwrite<char[]>(kListingBufferSize);
        ListingBuffer buffer = std::move(spare_buffers_.back());
        spare_buffers_.pop_back();
        return buffer;
    }

    // Next name of the folder's listing: name stays nullptr at its end. Returns an errno.
    static int next_listed(Frame& folder, const char*& name, unsigned char& type) {
        if (!folder.read_ahead) {
            while (true) {
                if (folder.buffer_next >= folder.buffer_used) {
                    const ssize_t got = ::getdents64(folder.fd(), folder.buffer.get(), kListingBufferSize);
                    if (got <= 0) return got == 0 ? 0 : errno;
                    folder.buffer_used = static_cast<std::size_t>(got);
                    folder.buffer_next = 0;
                }
                const auto* listed = reinterpret_cast<const struct dirent64*>(folder.buffer.get() + folder.buffer_next);
                folder.buffer_next += listed->d_reclen;
                if (is_dot_or_dot_dot(listed->d_name)) continue;
                name = listed->d_name;
                type = listed->d_type;
                return 0;
            }
        }
        if (folder.next_pending < folder.pending.size()) {
            const PendingEntry& pending = folder.pending[folder.next_pending++];
            name = pending.name.c_str();
            type = pending.type;
            return 0;
        }
        return std::exchange(folder.pending_error, 0);
    }

    void make_room_for_handle() {
        if (open_handles_ < options_.max_open) return;
        const auto oldest = std::find_if(frames_.begin(), frames_.end(), [](const Frame& f) { return f.has_handle(); });
        if (oldest == frames_.end()) return;
        if (!oldest->read_ahead) {
            read_ahead(*oldest);
            spare_buffers_.push_back(std::move(oldest->buffer));
        }
        oldest->handle.reset();
        --open_handles_;
    }

    static void read_ahead(Frame& folder) {
        const char* name = nullptr;
        unsigned char type = DT_UNKNOWN;
        while (true) {
            name = nullptr;
            const int error = next_listed(folder, name, type);
            if (error != 0) folder.pending_error = error;
            if (name == nullptr) break;
            folder.pending.push_back(PendingEntry{name, type});
        }
        folder.read_ahead = true;
    }

    // Opens the branch again from the root down to the innermost folder,
    // keeping handles on the newest max_open folders. Returns an errno.
    int reopen_branch() {
        const std::size_t keep_from = frames_.size() > options_.max_open ? frames_.size() - options_.max_open : 0;
        UniqueFd passing;  // the handle of a folder that keeps none, only to open the next one
        int parent_fd = -1;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            Frame& frame = frames_[i];
            const std::string name =
                i == 0 ? root_ : path_.substr(frame.name_offset, frame.path_length - frame.name_offset);
            UniqueFd fd(i == 0 ? open_root() : ::openat(parent_fd, name.c_str(), kOpenSubfolderFlags));
            struct stat status {};
            int error = 0;
            if (!fd || ::fstat(fd.get(), &status) != 0) {
                error = errno;
            } else if (status.st_dev != frame.device || status.st_ino != frame.inode) {
                error = ENOENT;  // the folder we were in has gone; another one took its name
            }
            if (error != 0) {
                release_handles(keep_from);
                return error;
            }
            parent_fd = fd.get();
            if (i >= keep_from) {
                frame.handle = std::move(fd);
                ++open_handles_;
                passing.reset();
            } else {
                passing = std::move(fd);
            }
        }
        return 0;
    }

    void release_handles(std::size_t from) {
        for (std::size_t i = from; i < frames_.size(); ++i) {
            if (frames_[i].handle) {
                frames_[i].handle.reset();
                --open_handles_;
            }
        }
    }

    [[nodiscard]] std::string folder_path(const Frame& folder) const { return path_.substr(0, folder.path_length); }

    void report(const std::string& path, int code) {
        if (visitor_.on_error(WalkError{path, code}) == WalkAction::Stop) stopped_ = true;
    }

    std::string root_;
    WalkOptions options_;
    WalkVisitor& visitor_;
    std::string path_;  // the current entry's path; a prefix of it is each open folder's path
    std::vector<Frame> frames_;
    std::vector<ListingBuffer> spare_buffers_;
    WalkEntry entry_;
    std::size_t open_handles_ = 0;
    dev_t root_device_ = 0;
    bool stopped_ = false;
};

bool walk_directory_tree(std::string_view root, const WalkOptions& options, WalkVisitor& visitor) {
    return DirectoryWalker(root, options, visitor).run();
}

}  // namespace velmor::filesystem
