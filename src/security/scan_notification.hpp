// The desktop notification a finished security scan posts: a threat alert or
// a scan summary, as the user's notification settings allow.
#pragma once

#include <cstdint>
#include <optional>

#include "jobs/outcome.hpp"

namespace velmor::settings { struct NotificationSettings; }

namespace velmor::security {

// The figures of a finished scan that its notification names.
struct ScanNotificationCounts {
    std::uint64_t threats = 0;     // detections of the class "threat" (malware matches)
    std::uint64_t detections = 0;  // every detection: threats and items to review alike
    std::uint64_t files_scanned = 0;
};

// "Threat detected" when security alerts are on and a threat was found; else
// "Security scan completed" when scan-completed notices are on; nothing when
// notifications are off or neither applies. The scan's job body calls it.
[[nodiscard]] std::optional<jobs::Notification> security_scan_notification(
    const settings::NotificationSettings& settings, const ScanNotificationCounts& counts);

}  // namespace velmor::security
