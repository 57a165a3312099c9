// Desktop notifications through libnotify; a failure to show is logged and ignored.
#include <mutex>

#include <libnotify/notify.h>

#include "logging/log.hpp"
#include "shell/shell_internal.hpp"

namespace velmor::shell {

void DesktopShell::notify(const std::string& title, const std::string& body) {
    static std::once_flag initialised;
    static std::mutex showing;
    std::call_once(initialised, [] { notify_init("velmor one"); });
    // notify_notification_show is a blocking D-Bus call: callers are job and
    // command threads, never the main loop.
    const std::lock_guard lock(showing);
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), "dialog-information");
    GError* raw_error = nullptr;
    if (!notify_notification_show(notification, &raw_error)) {
        const GErrorPtr error(raw_error);
        logging::warn(kLogTarget, "desktop notification not shown",
                      {{"error", std::string(error ? error->message : "unknown")}});
    }
    g_object_unref(notification);
}

}  // namespace velmor::shell
