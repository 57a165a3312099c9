/*
 * Runs posted closures on fixed groups of worker threads, each group sharing one mutex-guarded
 * deque and one condition variable. Both queues are created on first use and joined when static
 * objects are destroyed.
 */
#include "commands/executors.hpp"

#include <pthread.h>

namespace velmor::commands {

TaskQueue::TaskQueue(std::size_t thread_count, std::string name) {
    threads_.reserve(thread_count);
    for (std::size_t i = 0; i < thread_count; ++i) {
        threads_.emplace_back([this] { work(); });
        ::pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
    }
}

TaskQueue::~TaskQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void TaskQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void TaskQueue::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Stopping alone does not end a worker: tasks still queued are run first, and it
            // leaves once the deque is empty.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without the lock, so a task may itself post.
        task();
    }
}

TaskQueue& command_thread() {
    static TaskQueue queue(1, "velmor-command");
    return queue;
}

TaskQueue& async_pool() {
    static TaskQueue queue(4, "velmor-async");
    return queue;
}

}  // namespace velmor::commands
