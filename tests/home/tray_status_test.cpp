/*
 * Checks the three text lines of the tray status (storage, security and health) as built from a
 * test application and a HealthEnvironment made for the test. The database supplies the security
 * scan, the environment supplies the volume figures, and the settings supply the privacy mode.
 * Each test varies one of these and compares complete lines, including what is shown when a source
 * cannot be read.
 */
#include "home/tray_status.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "fakes/fake_kernel_stats.hpp"
#include "settings/settings.hpp"
#include "support/test_state.hpp"
#include "support/time.hpp"

namespace velmor::home {
namespace {

constexpr std::uint64_t kGb = 1'000'000'000;

// The statement is run as given, without bound parameters, so any value in it must already be
// quoted by the caller.
void run_sql(database::Db& db, const std::string& sql) {
    const std::lock_guard lock(db.mutex);
    const auto done = db.connection.execute(sql);
    ASSERT_TRUE(done) << done.error().message;
}

// A completed security scan that finished just now.
void store_security_scan(database::Db& db, int unresolved_threats) {
    // The JSON is placed between single quotes in the SQL text below; that works because its keys
    // and numbers contain none.
    const nlohmann::json summary = {{"threats", unresolved_threats}, {"unresolvedThreats", unresolved_threats}};
    run_sql(db, "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
                "summary_json) VALUES ('s1', 'security', '[]', 'completed', '" + support::now_rfc3339() + "', '" +
                    support::now_rfc3339() + "', 10, '" + summary.dump() + "')");
}

// Only what the database holds and `available` (none: the volume cannot be
// read); the kernel reads nothing, so performance is never assessed.
HealthEnvironment environment_with(std::optional<std::uint64_t> available, std::uint64_t total = 100 * kGb) {
    HealthEnvironment environment;
    // Captures by value, since the function outlives this call inside the returned environment.
    // `available` must not exceed `total`, or the unsigned difference for the used bytes wraps
    // around.
    environment.read_volume = [available, total]() -> error::Result<storage::VolumeUsage> {
        if (!available) return error::fail(error::make_error(error::ErrorKind::Internal, "no volume"));
        return storage::VolumeUsage{"/", total, *available, *available, total - *available};
    };
    environment.kernel = std::make_shared<testing::FakeKernelStats>();
    return environment;
}

TEST(TrayStatusLines, StorageLineShowsAvailableGigabytesToOneDecimal) {
    testing::TestApp app;
    const std::pair<std::optional<std::uint64_t>, std::string_view> rows[] = {
        {123'456'789'012, "Storage: 123.5 GB available"},
        {0, "Storage: 0.0 GB available"},
        {49'999'999, "Storage: 0.0 GB available"},
        {1'000'000'000'000, "Storage: 1000.0 GB available"},
        {std::nullopt, "Storage: unavailable"},
    };
    // The total is 2000 GB because one row has 1000 GB available, more than the default total of
    // 100 GB. 123,456,789,012 bytes round to 123.5, and 49,999,999 bytes (0.04999... GB) stay at
    // 0.0.
    for (const auto& [available, line] : rows) {
        EXPECT_EQ(build_tray_status_lines(*app.state, environment_with(available, 2'000 * kGb)).storage, line);
    }
}

TEST(TrayStatusLines, SecurityLineFollowsTheLastScan) {
    const std::pair<std::optional<int>, std::string_view> rows[] = {
        {std::nullopt, "Security: Scan recommended"},
        {0, "Security: No threats in last scan"},
        {1, "Security: 1 threat(s) need attention"},
        {2, "Security: 2 threat(s) need attention"},
    };
    for (const auto& [threats, line] : rows) {
        // A new application per row: the stored scan has a fixed id, and the first row needs a
        // database without any scan.
        testing::TestApp app;
        if (threats) store_security_scan(*app.state->db, *threats);
        EXPECT_EQ(build_tray_status_lines(*app.state, environment_with(50 * kGb)).security, line);
    }
}

TEST(TrayStatusLines, HealthLineShowsTheOverallScoreOrNotAssessed) {
    testing::TestApp app;
    // Storage 80 (15 % free) and privacy 85: (0.22 × 80 + 0.10 × 85) ÷ 0.32 = 81.56.
    app.state->settings->privacy_mode = settings::PrivacyMode::EnhancedAi;
    EXPECT_EQ(build_tray_status_lines(*app.state, environment_with(15 * kGb)).health, "Velmor Health: 82 \u00b7 Good");
    // Privacy alone weighs too little.
    EXPECT_EQ(build_tray_status_lines(*app.state, environment_with(std::nullopt)).health, "Velmor Health: not assessed");
}

TEST(TrayStatusLines, AGrantedProbeReachesTheHealthComputation) {
    testing::TestApp app;  // its temporary home folder can be listed: granted
    store_security_scan(*app.state->db, 0);
    // Security and privacy only; without Full Disk Access security would be 90 and the overall 93.
    EXPECT_EQ(build_tray_status_lines(*app.state, environment_with(std::nullopt)).health,
              "Velmor Health: 100 \u00b7 Excellent");
}

TEST(TrayStatusLines, AnUnreadableDatabaseLeavesTheStorageLine) {
    testing::TestApp app;
    // Renaming the table makes any query on scan_history fail while the connection itself keeps
    // working.
    run_sql(*app.state->db, "ALTER TABLE scan_history RENAME TO scan_history_gone");
    // The volume figures do not come from the database, so the storage line survives. Health is
    // not assessed even though storage could be read.
    const home::TrayStatusLines lines = build_tray_status_lines(*app.state, environment_with(42 * kGb));
    EXPECT_EQ(lines.health, "Velmor Health: not assessed");
    EXPECT_EQ(lines.storage, "Storage: 42.0 GB available");
    EXPECT_EQ(lines.security, "Security: unavailable");
}

}  // namespace
}  // namespace velmor::home
