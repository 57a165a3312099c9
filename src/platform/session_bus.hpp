// src/platform/session_bus.hpp: the user's desktop session bus, as the file
// revealer and the permission list reach it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmor::platform {

// DBUS_SESSION_BUS_ADDRESS when set, else the conventional socket
// $XDG_RUNTIME_DIR/bus when it exists. No bus is ever started for us (no autolaunch).
[[nodiscard]] std::optional<std::string> session_bus_address();

// Whether the desktop notification service (org.freedesktop.Notifications)
// answers GetServerInformation on the session bus within `timeout`. A service
// that is installed but not running may be started by the bus to answer.
[[nodiscard]] bool notification_service_answers(std::chrono::milliseconds timeout);

}  // namespace velmor::platform
