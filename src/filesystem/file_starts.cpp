#include "filesystem/file_starts.hpp"

#include <cerrno>
#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "filesystem/read_only_file.hpp"

namespace velmor::filesystem {
namespace {

// Files per submission. Measured on 29,600 files of up to 64 KiB read by
// eight threads: 4, 8 and 16 cost the same CPU time, 64 more.
constexpr unsigned kBatchFiles = 16;
constexpr unsigned kEntriesPerFile = 3;  // open, read, close
constexpr unsigned kRingEntries = kBatchFiles * kEntriesPerFile;

// ReadOnlyFile's flags but O_CLOEXEC, which a ring's own descriptors refuse
// (they never reach the process's table, so an exec cannot inherit them).
// O_NOATIME as in open_for_reading; a file whose owner we are not refuses it
// with EPERM and is read again the checked way, which opens it plainly.
constexpr int kOpenFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_NOATIME;

enum class Step : std::uint64_t { Open = 0, Read = 1, Close = 2 };

std::uint64_t tag(unsigned file, Step step) {
    return (static_cast<std::uint64_t>(file) << 2U) | static_cast<std::uint64_t>(step);
}

// Set once a ring could not be set up: the kernel (or a sandbox) refuses
// io_uring, and no thread asks again.
std::atomic<bool> refused{false};

// A thread's ring with a table of kBatchFiles direct descriptors, slot i for
// the batch's file i.
class Ring {
public:
    Ring() {
        if (refused.load(std::memory_order_relaxed)) return;
        if (io_uring_queue_init(kRingEntries, &ring_, 0) != 0) {
            refused.store(true, std::memory_order_relaxed);
            return;
        }
        set_up_ = true;
        if (io_uring_register_files_sparse(&ring_, kBatchFiles) != 0) {
            refused.store(true, std::memory_order_relaxed);
            return;
        }
        ready_ = true;
    }
    ~Ring() {
        if (set_up_) io_uring_queue_exit(&ring_);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }

    // Reads a batch of at most kBatchFiles. False when the ring failed; the
    // batch is then read the other way, and the ring is not used again.
    bool read(std::span<FileStart> batch) {
        for (unsigned i = 0; i < batch.size(); ++i) {
            FileStart& file = batch[i];
            io_uring_sqe* open = io_uring_get_sqe(&ring_);
            io_uring_sqe* read = io_uring_get_sqe(&ring_);
            io_uring_sqe* close = io_uring_get_sqe(&ring_);
            if (open == nullptr || read == nullptr || close == nullptr) return give_up();
            io_uring_prep_openat_direct(open, AT_FDCWD, file.path->c_str(), kOpenFlags, 0, i);
            io_uring_sqe_set_data64(open, tag(i, Step::Open));
            open->flags |= IOSQE_IO_LINK;  // no read without the open
            io_uring_prep_read(read, static_cast<int>(i), file.buffer.data(),
                               static_cast<unsigned>(file.buffer.size()), 0);
            io_uring_sqe_set_data64(read, tag(i, Step::Read));
            read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;  // closed even when the read fails
            io_uring_prep_close_direct(close, i);
            io_uring_sqe_set_data64(close, tag(i, Step::Close));
            file.result = -ECANCELED;
        }
        const int expected = static_cast<int>(batch.size() * kEntriesPerFile);
        int submitted = 0;
        do {
            submitted = io_uring_submit(&ring_);
        } while (submitted == -EINTR);
        // Nothing in flight: what stays queued is never submitted.
        if (submitted <= 0) return give_up();
        // The reads write into the callers' buffers: every one submitted has
        // to complete before they are handed back, whatever else fails.
        bool direct_refused = false;
        for (int seen = 0; seen < submitted; ++seen) {
            io_uring_cqe* completion = wait();
            const std::uint64_t data = io_uring_cqe_get_data64(completion);
            const int result = completion->res;
            io_uring_cqe_seen(&ring_, completion);
            FileStart& file = batch[static_cast<std::size_t>(data >> 2U)];
            switch (static_cast<Step>(data & 3U)) {
                case Step::Open:
                    // Invalid: a kernel without direct descriptors.
                    direct_refused = direct_refused || result == -EINVAL;
                    if (result < 0) file.result = result;
                    break;
                case Step::Read:
                    if (result != -ECANCELED) file.result = result;  // else the open's failure
                    break;
                case Step::Close: break;  // nothing was written through it
            }
        }
        if (submitted != expected || direct_refused) return give_up();
        return true;
    }

private:
    bool give_up() {
        ready_ = false;
        refused.store(true, std::memory_order_relaxed);
        return false;
    }

    // The next completion. A request submitted always completes, so only a
    // broken ring (a fault of this code or of the kernel) makes waiting fail:
    // handing the buffers back with reads still writing into them would be
    // worse than stopping.
    io_uring_cqe* wait() {
        for (;;) {
            io_uring_cqe* completion = nullptr;
            const int waited = io_uring_wait_cqe(&ring_, &completion);
            if (waited == 0) return completion;
            if (waited != -EINTR && waited != -EAGAIN && waited != -EBUSY) std::abort();
        }
    }

    io_uring ring_{};
    bool set_up_ = false;
    bool ready_ = false;  // set up, and not given up
};

thread_local bool thread_allows_ring = true;

Ring* thread_ring() {
    if (!thread_allows_ring || refused.load(std::memory_order_relaxed)) return nullptr;
    thread_local Ring ring;
    return ring.ready() ? &ring : nullptr;
}

void read_checked(FileStart& file) {
    auto opened = ReadOnlyFile::open(*file.path);
    if (!opened) {
        file.result = -EIO;
        return;
    }
    const auto count = opened->read_at(0, file.buffer);
    file.result = count ? static_cast<std::int64_t>(*count) : -static_cast<std::int64_t>(count.error().value());
}

}  // namespace

void read_file_starts(std::span<FileStart> files) {
    Ring* ring = thread_ring();
    while (!files.empty()) {
        const std::span<FileStart> batch = files.first(std::min<std::size_t>(files.size(), kBatchFiles));
        if (ring == nullptr || !ring->ready() || !ring->read(batch)) {
            ring = nullptr;
            std::for_each(batch.begin(), batch.end(), read_checked);
        } else {
            for (FileStart& file : batch) {
                if (file.result == -EPERM) read_checked(file);
            }
        }
        files = files.subspan(batch.size());
    }
}

bool file_starts_use_io_uring() { return thread_ring() != nullptr; }

void set_file_starts_io_uring_for_thread(bool allowed) { thread_allows_ring = allowed; }

}  // namespace velmor::filesystem
