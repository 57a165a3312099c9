/*
 * Turns the counts of a finished scan into at most one desktop notification: the threat alert is
 * tried first, the summary second, and an empty result means there is nothing to post.
 */
#include "security/scan_notification.hpp"

#include <fmt/format.h>

#include "settings/settings.hpp"

namespace velmor::security {

std::optional<jobs::Notification> security_scan_notification(const settings::NotificationSettings& settings,
                                                             const ScanNotificationCounts& counts) {
    if (!settings.enabled) return std::nullopt;
    if (settings.security_alerts && counts.threats > 0) {
        return jobs::Notification{
            "Threat detected",
            fmt::format("{} file(s) matched malware signatures. Review them in Velmor Shield.", counts.threats)};
    }
    // Also reached when threats were found but security_alerts is off; detections then still
    // includes them in the summary.
    if (settings.scan_completed) {
        return jobs::Notification{"Security scan completed",
                                  fmt::format("{} files checked \u00b7 {} item(s) to review.", counts.files_scanned,
                                              counts.detections)};
    }
    return std::nullopt;
}

}  // namespace velmor::security
