// What a job body hands back to the frame: its result, and the desktop
// notification to post for it, if any. The body decides whether to notify
// (it knows its result and reads the notification settings); the frame only
// posts and stores.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace velmor::jobs {

// A desktop notification as the user reads it.
struct Notification {
    std::string title;
    std::string body;

    bool operator==(const Notification&) const = default;
};

struct JobOutcome {
    JobOutcome() = default;  // tl::expected needs it to convert a Result of a plain result
    // Most jobs post nothing, so a result alone converts to an outcome.
    JobOutcome(nlohmann::json result) : result(std::move(result)) {}
    JobOutcome(nlohmann::json result, std::optional<Notification> notification)
        : result(std::move(result)), notification(std::move(notification)) {}

    // A result its body wrote as compact JSON text itself, which then stands
    // for `result` (a large result is cheaper written than built and dumped).
    static JobOutcome from_text(std::string text) {
        JobOutcome outcome;
        outcome.result_text = std::move(text);
        return outcome;
    }

    nlohmann::json result;
    std::optional<std::string> result_text;
    // Posted after the result is written, unless the main window has the focus.
    std::optional<Notification> notification;
};

}  // namespace velmor::jobs
