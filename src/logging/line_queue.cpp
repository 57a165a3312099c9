/*
 * Passes log lines from producer threads to a writer through a vector guarded by one mutex. The
 * writer alternates take_all and mark_written, and wait_written compares the running totals of
 * queued and written lines to learn when earlier ones are out.
 */
#include "logging/line_queue.hpp"

#include <chrono>
#include <limits>
#include <utility>

namespace velmor::logging {

LineQueue::LineQueue(std::size_t capacity) : capacity_(capacity) {}

bool LineQueue::try_push(std::string line) {
    {
        // Held only to move one string in: producers never wait on disk.
        const std::lock_guard lock(mutex_);
        if (!closed_ && lines_.size() < capacity_) {
            lines_.push_back(std::move(line));
            ++queued_total_;
            lines_available_.notify_one();
            return true;
        }
    }
    count_drop();
    return false;
}

std::vector<std::string> LineQueue::take_all() {
    std::unique_lock lock(mutex_);
    lines_available_.wait(lock, [this] { return closed_ || !lines_.empty(); });
    std::vector<std::string> taken;
    // The swap frees the whole capacity for producers at once and lets the writer work on its
    // batch without the lock.
    taken.swap(lines_);
    return taken;
}

void LineQueue::mark_written(std::size_t count) {
    const std::lock_guard lock(mutex_);
    written_total_ += count;
    lines_written_.notify_all();
}

void LineQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    lines_available_.notify_all();
    lines_written_.notify_all();
}

bool LineQueue::wait_written(int timeout_ms) {
    std::unique_lock lock(mutex_);
    // Fixed on entry, so later lines cannot prolong the wait: with 10 queued and 7 written it ends
    // at 10, even if 5 more arrive.
    const std::uint64_t target = queued_total_;
    const bool done = lines_written_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                              [&] { return written_total_ >= target || closed_; });
    return done && written_total_ >= target;
}

void LineQueue::count_drop() {
    std::uint64_t current = dropped_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the limit is checked again before each attempt.
    while (current != std::numeric_limits<std::uint64_t>::max() &&
           !dropped_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
    }
}

}  // namespace velmor::logging
