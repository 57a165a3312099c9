// The bounded, lossy queue between the threads that log and the writer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::logging {

class LineQueue {
public:
    explicit LineQueue(std::size_t capacity);
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // Never waits for the writer: a line that does not fit, or comes after
    // close(), is dropped and counted. Returns whether the line was queued.
    bool try_push(std::string line);

    // Writer side: waits for lines and takes every queued one; an empty result
    // means the queue was closed and is drained.
    [[nodiscard]] std::vector<std::string> take_all();
    // Writer side: the lines of the last take_all() are on disk.
    void mark_written(std::size_t count);
    // No more lines are accepted; wakes the writer and any flush waiter.
    void close();

    // Waits at most `timeout_ms` until every line queued before the call has
    // been marked written. False on time-out, or when the queue closed first.
    bool wait_written(int timeout_ms);

    // Lines dropped so far; stops at the largest value instead of wrapping.
    [[nodiscard]] std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void count_drop();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable lines_available_;
    std::condition_variable lines_written_;
    std::vector<std::string> lines_;
    std::uint64_t queued_total_ = 0;
    std::uint64_t written_total_ = 0;
    bool closed_ = false;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace velmor::logging
