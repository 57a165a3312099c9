// The threads commands run on: one serial command thread for sync commands, a
// small pool for async ones, and one new thread per job body.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error/error.hpp"

namespace velmor::commands {

// Runs tasks on `thread_count` threads in arrival order (serial with one thread).
class TaskQueue {
public:
    explicit TaskQueue(std::size_t thread_count, std::string name);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;
    void post(std::function<void()> task);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    void work();
};

TaskQueue& command_thread();
TaskQueue& async_pool();

// Starts `body` on a new detached thread of the blocking pool. Fails (Internal)
// when no thread can be started.
[[nodiscard]] error::Result<void> spawn_blocking(std::function<void()> body);

}  // namespace velmor::commands
