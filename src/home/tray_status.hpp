// The three status lines at the top of the tray menu (health, storage,
// security), built from what the program holds and kept current by a
// background refresher. Building them never fails: each line has a text for a
// source that cannot be read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "home/health.hpp"

namespace velmor::state {
struct AppState;
}

namespace velmor::home {

// The three status lines, in the order health, storage, security.
struct TrayStatusLines {
    std::string health;
    std::string storage;
    std::string security;
};

// Logs nothing; every source error becomes its line's fallback text.
[[nodiscard]] TrayStatusLines build_tray_status_lines(state::AppState& state);
// The same, with the volume, kernel and clock readers of `environment` (tests).
[[nodiscard]] TrayStatusLines build_tray_status_lines(state::AppState& state,
                                                                  const HealthEnvironment& environment);

// Sets the text of the status item `item_id`; its failures are its own.
using StatusTextSetter = std::function<void(std::string_view item_id, const std::string& text)>;

// Forever: waits 60 s, rebuilds the lines, then sets "status_health",
// "status_storage" and "status_security" in that order.
[[noreturn]] void run_tray_status_refresher(std::shared_ptr<state::AppState> state, const StatusTextSetter& set_text);

}  // namespace velmor::home
