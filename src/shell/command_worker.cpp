/*
 * Runs submitted tasks on one thread, in the order they were queued. submit and the destructor
 * change the shared queue and stop flag under the mutex, then wake run, which holds the lock just
 * to take a task, so a task may itself call submit.
 */
#include "shell/command_worker.hpp"

#include <exception>

#include "logging/log.hpp"

namespace velmor::shell {

CommandWorker::CommandWorker() : thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CommandWorker::submit(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void CommandWorker::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Woken with nothing queued means stopping; while tasks remain, the loop goes on even
            // after stopping_ is set.
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            // No exception may end the worker: later calls still need their replies.
            static_cast<void>(e);
            logging::error("velmor_one_lib::shell", "command task threw");
        }
    }
}

}  // namespace velmor::shell
