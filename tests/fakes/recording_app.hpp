// An application handle that records every event and notification.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_clipboard.hpp"
#include "platform/app_handle.hpp"

namespace velmor::testing {

// Code under test calls emit and notify, possibly from worker threads, while the test reads copies
// through events and notifications or blocks in wait_finished. The mutex guards the two records,
// but not the public fields, which should be set before other threads start.
class RecordingApp final : public platform::AppHandle {
public:
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
    };

    std::optional<bool> focused;  // what main_window_focused answers
    std::shared_ptr<FakeClipboard> fake_clipboard = std::make_shared<FakeClipboard>();  // null: no display
    // Called on the emitting thread before the event is recorded.
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> on_emit;

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        // Runs before the lock is taken, so the hook may call events() or even emit again without
        // deadlocking. The event being emitted is not in the list yet.
        if (on_emit) on_emit(event, payload);
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        // Wakes wait_finished, which then searches the list again.
        changed_.notify_all();
    }
    std::optional<bool> main_window_focused() override { return focused; }
    std::shared_ptr<platform::Clipboard> clipboard() override { return fake_clipboard; }
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        notifications_.emplace_back(title, body);
    }

    [[nodiscard]] std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> notifications() const {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    // Waits (at most 10 s) for the finish event of `job_id`; gives its payload.
    std::optional<nlohmann::ordered_json> wait_finished(const std::string& job_id) {
        // A unique_lock, because wait_for has to release the mutex while it sleeps; otherwise emit
        // could never add the event.
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::ordered_json> found;
        // The condition is tested before the first sleep, so an event recorded earlier is found at
        // once. After a timeout, found is still empty.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const Event& e : events_) {
                // The name is compared first because only finish events need a jobId; on a const
                // payload, operator[] requires the key to exist.
                if (e.name == "velmor://job-finished" && e.payload["jobId"] == job_id) {
                    found = e.payload;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::pair<std::string, std::string>> notifications_;
};

}  // namespace velmor::testing
