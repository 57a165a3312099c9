// The thread that runs the page's application commands, one at a time in
// arrival order, so that no command body ever runs on the GTK main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmor::shell {

class CommandWorker {
public:
    CommandWorker();
    // Finishes the queued tasks, then joins.
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    void submit(std::function<void()> task);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts after the members it uses
};

}  // namespace velmor::shell
