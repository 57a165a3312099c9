/*
 * Checks which desktop text, if any, a scan's counts lead to under given notification settings. A
 * table row alters a default settings object through its function pointer, the test hands that
 * object and the row's counts to security_scan_notification, and title and body are compared as
 * one optional pair. Wording and silence are thus covered by the same comparison.
 */
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "security/scan_notification.hpp"
#include "settings/settings.hpp"

namespace velmor::security {
namespace {

using Texts = std::pair<std::string, std::string>;

struct NotificationCase {
    const char* name;
    void (*configure)(settings::NotificationSettings&);
    ScanNotificationCounts counts;
    std::optional<Texts> expected;
};

class SecurityScanNotification : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(SecurityScanNotification, PostsTheRightTextOrNothing) {
    const NotificationCase& c = GetParam();
    settings::NotificationSettings s;
    c.configure(s);
    const auto notification = security_scan_notification(s, c.counts);
    std::optional<Texts> texts;
    // With no notification the pair stays empty, so unwanted text fails a silent row and absent
    // text fails a row that expects some.
    if (notification) texts = Texts{notification->title, notification->body};
    EXPECT_EQ(texts, c.expected);
}

// Two threats and one suspicious item among 5210 files.
constexpr ScanNotificationCounts kThreats{.threats = 2, .detections = 3, .files_scanned = 5210};
// Leaves the defaults in force, so these rows also pin what the default settings announce.
void keep(settings::NotificationSettings&) {}

// With security_alerts off, kThreats falls back to the summary, whose item number is detections
// (3), not threats (2).
INSTANTIATE_TEST_SUITE_P(
    Cases, SecurityScanNotification,
    ::testing::Values(
        NotificationCase{"disabled", [](settings::NotificationSettings& s) { s.enabled = false; }, kThreats,
                         std::nullopt},
        NotificationCase{"threats", keep, kThreats,
                         Texts{"Threat detected", "2 file(s) matched malware signatures. Review them in Velmor Shield."}},
        NotificationCase{"summary", [](settings::NotificationSettings& s) { s.security_alerts = false; }, kThreats,
                         Texts{"Security scan completed", "5210 files checked \u00b7 3 item(s) to review."}},
        NotificationCase{"suspicious_only", keep, ScanNotificationCounts{.threats = 0, .detections = 1, .files_scanned = 9},
                         Texts{"Security scan completed", "9 files checked \u00b7 1 item(s) to review."}},
        NotificationCase{"nothing_to_say", [](settings::NotificationSettings& s) { s.scan_completed = false; },
                         ScanNotificationCounts{}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::security
