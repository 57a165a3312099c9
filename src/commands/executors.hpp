// The threads commands run on: one serial command thread for sync commands and
// a small pool for async ones. Job bodies run on the blocking pool (jobs/).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace velmor::commands
