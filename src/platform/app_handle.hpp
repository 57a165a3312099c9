// What the back end may ask of the desktop application: events to the page,
// the main window's focus, desktop notifications. The shell implements it; tests
// and the command-line tool use their own implementations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmor::platform {

class Clipboard;

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends one event to every web view. Callable from any thread; events reach
    // the page in the order they were emitted. A failure is the caller's to ignore.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // Whether the window labelled "main" has keyboard focus; nullopt when no such window exists.
    virtual std::optional<bool> main_window_focused() = 0;
    // Shows a desktop notification; a failure is logged by the implementation and ignored.
    virtual void notify(const std::string& title, const std::string& body) = 0;
    // The desktop clipboard; none where there is no display.
    virtual std::shared_ptr<Clipboard> clipboard() { return nullptr; }
};

}  // namespace velmor::platform
