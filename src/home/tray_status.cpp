/*
 * Turns disk, security and health readings into three short menu texts and renews them in an
 * endless loop. Each reading reaches a small formatter as a result that may hold an error, and the
 * formatter words the failure, so every line gets some text. The security status is loaded once
 * and serves both its own line and the health computation.
 */
#include "home/tray_status.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "security/status.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/summary_readers.hpp"
#include "vault/keys.hpp"

namespace velmor::home {
namespace {

constexpr std::chrono::seconds kRefreshInterval{60};

// Handed to the health computation when no status loads: without a last scan
// the security category is simply not assessed.
security::SecurityStatus fallback_security_status() {
    security::SecurityStatus status;
    status.level = security::SecurityLevel::ScanRecommended;
    status.on_demand_engine = "unknown";
    status.realtime_protection = "not_yet_available";
    status.reputation_service = "not_yet_available";
    status.yara_engine = "not_yet_available";
    status.full_disk_access = false;
    return status;
}

std::string storage_line(const error::Result<storage::VolumeUsage>& volume) {
    if (!volume) return "Storage: unavailable";
    // The C library's fixed-point conversion: nearest tenth, no grouping.
    std::array<char, 64> gigabytes{};
    // Decimal gigabytes, 10^9 bytes each: 123,456,000,000 available bytes print as "123.5".
    std::snprintf(gigabytes.data(), gigabytes.size(), "%.1f", static_cast<double>(volume->available_bytes) / 1e9);
    return fmt::format("Storage: {} GB available", gigabytes.data());
}

std::string security_line(const error::Result<security::SecurityStatus>& status) {
    if (!status) return "Security: unavailable";
    switch (status->level) {
        case security::SecurityLevel::Protected: return "Security: No threats in last scan";
        case security::SecurityLevel::ScanRecommended: return "Security: Scan recommended";
        case security::SecurityLevel::AtRisk:
            return fmt::format("Security: {} threat(s) need attention", status->unresolved_threats);
    }
    // Reached when the level matches none of the cases. With no default label, compilers can warn
    // about an enumerator the switch does not handle.
    return "Security: unavailable";
}

std::string health_line(const error::Result<HealthReport>& report) {
    // A failed report and a report without an overall score read the same to the user.
    if (!report || !report->overall) return "Velmor Health: not assessed";
    return fmt::format("Velmor Health: {} \u00b7 {}", *report->overall, report->overall_status);
}

}  // namespace

TrayStatusLines build_tray_status_lines(state::AppState& state) {
    return build_tray_status_lines(state, HealthEnvironment{});
}

TrayStatusLines build_tray_status_lines(state::AppState& state, const HealthEnvironment& environment) {
    TrayStatusLines lines;
    lines.storage = storage_line(environment.read_volume());

    const bool full_disk_access = state::probe_full_disk_access() == state::FullDiskAccess::Granted;
    const auto security = security::load_security_status(*state.db, full_disk_access);
    lines.security = security_line(security);

    const auto vault_exists = vault::is_vault_initialized(*state.db);
    settings::PrivacyMode privacy_mode{};
    {
        // The lock covers only this copy, so the health computation below runs without holding up
        // a settings change.
        const std::shared_lock lock(state.settings_mutex);
        privacy_mode = state.settings->privacy_mode;
    }
    // Failed inputs are replaced, not passed on: an unreadable vault state counts as no vault, and
    // a missing security status becomes the fallback.
    const auto report = compute_health_report(*state.db, security ? *security : fallback_security_status(),
                                              vault_exists.value_or(false), privacy_mode, environment);
    lines.health = health_line(report);
    return lines;
}

// Sleeps first, so the first texts arrive a full interval after the start. The shared pointer
// keeps the state alive while the loop runs; `set_text` is only a reference, so the caller must
// keep it alive.
void run_tray_status_refresher(std::shared_ptr<state::AppState> state, const StatusTextSetter& set_text) {
    for (;;) {
        std::this_thread::sleep_for(kRefreshInterval);
        const TrayStatusLines lines = build_tray_status_lines(*state);
        set_text("status_health", lines.health);
        set_text("status_storage", lines.storage);
        set_text("status_security", lines.security);
    }
}

}  // namespace velmor::home
