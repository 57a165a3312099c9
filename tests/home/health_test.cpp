/*
 * Checks how the health report turns disk, kernel, security, password, privacy and Smart Clean
 * data into scored categories with reasons and fixes, and how their scores combine into an overall
 * one. A Scenario describes one machine; report_for writes its stored parts to a new database,
 * puts the volume, kernel readings and a fixed clock into an environment and calls
 * compute_health_report. The table-driven test changes a healthy Scenario and looks at one
 * category. The other tests cover the grade bands, the weighting, the 30-day privacy window, a
 * failing query and the exact JSON.
 */
#include "home/health.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "fakes/fake_kernel_stats.hpp"
#include "security/status.hpp"
#include "settings/settings.hpp"
#include "support/test_state.hpp"
#include "vault/state.hpp"

namespace velmor::home {
namespace {

using platform::MemoryPressure;
using testing::FakeKernelStats;

constexpr std::int64_t kNowSeconds = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr std::int64_t kDaySeconds = 86'400;
// Decimal gigabytes, matching the report text: 30 * kGb is printed as 30.0 GB.
constexpr std::uint64_t kGb = 1'000'000'000;

// Uptime, the 30-day privacy window and generatedAt depend on the current time, so a fixed value
// makes them repeatable.
support::SystemTime fixed_now() { return support::SystemTime(std::chrono::seconds(kNowSeconds)); }

// Keep available at or below total: the subtraction is unsigned and would wrap to a huge number.
// Zero for both is fine and is used for the case of a volume without capacity.
storage::VolumeUsage volume_of(std::uint64_t total, std::uint64_t available) {
    return storage::VolumeUsage{"/", total, available, available, total - available};
}

// Filled by position, so the order matters: {61, 2, 1, 4} means score 61, 2 weak, 1 reused and 4
// old.
struct PasswordCounts {
    int score;
    std::uint32_t weak, reused, old;
};

// Everything the report reads; the defaults are a healthy machine right after installation.
struct Scenario {
    std::optional<storage::VolumeUsage> volume = volume_of(500 * kGb, 250 * kGb);
    // The lambda runs for each new Scenario, so a case can change one reading and keep the others.
    // A load of 1.0 on 4 CPUs is 25% of capacity, and a boot one day ago is far below the 14 days
    // that still cost nothing.
    FakeKernelStats kernel = [] {
        FakeKernelStats stats;
        stats.cpu_count = 4;
        stats.load5 = 1.0;
        stats.swap_used = 0;
        stats.pressure = MemoryPressure::Normal;
        stats.boot_time = kNowSeconds - kDaySeconds;
        return stats;
    }();
    security::SecurityStatus security;  // no scan yet
    // Separate from the password counts, because a vault without a stored summary is a case of its
    // own that leaves passwords unassessed.
    bool vault = false;
    std::optional<PasswordCounts> passwords;
    // Safe bytes first, then bytes to review. Empty means Smart Clean hasn't run, which leaves
    // organization unassessed; {0, 0} means it ran and found nothing, which scores 100.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> smart_clean_safe_review;
    // Has no effect unless the pair above is set, because store returns before writing these rows.
    int old_downloads = 0;  // rows of the Smart Clean scan, when there is one
    settings::PrivacyMode privacy_mode = settings::PrivacyMode::OfflineOnly;
};

// Holds the database lock for one statement, so don't call it with the mutex already held. A
// failed statement marks the test as failed but returns just from this helper, and the caller
// carries on.
void run_sql(database::Db& db, const std::string& sql) {
    const std::lock_guard lock(db.mutex);
    const auto done = db.connection.execute(sql);
    ASSERT_TRUE(done) << done.error().message;
}

// Writes the stored half of a Scenario; report_for hands over the rest directly. It expects a new
// database, since the settings key and the scan id are fixed.
void store(database::Db& db, const Scenario& scenario) {
    if (scenario.passwords) {
        const PasswordCounts& counts = *scenario.passwords;
        // totalLogins is fixed at 12, the number that the password reasons show. The JSON is
        // spliced into a quoted SQL literal, so nothing in it may contain a single quote.
        const nlohmann::json summary = {{"score", counts.score}, {"totalLogins", 12},     {"weak", counts.weak},
                                        {"reused", counts.reused}, {"old", counts.old},   {"withoutMfa", 0},
                                        {"analyzedAt", "2027-01-01T00:00:00+00:00"}};
        run_sql(db, "INSERT INTO settings(key, value_json, updated_at) VALUES ('password_health_summary', '" +
                        summary.dump() + "', '2027-01-01T00:00:00+00:00')");
    }
    // Comes after the password row, so a Scenario can have passwords without a Smart Clean scan.
    if (!scenario.smart_clean_safe_review) return;
    const auto [safe, review] = *scenario.smart_clean_safe_review;
    const nlohmann::json totals = {{"safe", {{"bytes", safe}, {"count", 1}}},
                                   {"review", {{"bytes", review}, {"count", 1}}},
                                   {"protected", {{"bytes", 0}, {"count", 0}}}};
    run_sql(db,
            "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, summary_json) VALUES "
            "('sc1', 'smart_clean', '[]', 'completed', '2027-01-10T00:00:00+00:00', '2027-01-10T00:01:00+00:00', '" +
                totals.dump() + "')");
    // Rows alternate between two rule ids, and the report must count both: three rows are two
    // downloads.old and one downloads.installers. At 100,000,000 bytes a row, three rows make the
    // 0.3 GB in the expected text and seventy make 7.0 GB.
    for (int row = 0; row < scenario.old_downloads; ++row) {
        run_sql(db,
                "INSERT INTO scan_results(scan_id, rule_id, name, path, size_bytes, reason, risk, confidence, action, "
                "category) VALUES ('sc1', '" + std::string(row % 2 == 0 ? "downloads.old" : "downloads.installers") +
                    "', 'f', '/home/u/Downloads/f" + std::to_string(row) +
                    "', 100000000, 'old', 'review', 0.9, 'move_to_trash', 'downloads')");
    }
}

// Builds a new app on each call, so rows from one Scenario can't show up in the report of another.
error::Result<HealthReport> report_for(const Scenario& scenario) {
    testing::TestApp app;
    store(*app.state->db, scenario);
    HealthEnvironment environment;
    // The lambda holds its own copy of the volume. A missing volume becomes an error from the
    // reader, and the report answers that by leaving storage unassessed instead of failing.
    environment.read_volume = [volume = scenario.volume]() -> error::Result<storage::VolumeUsage> {
        if (!volume) return error::fail(error::make_error(error::ErrorKind::Internal, "statvfs failed"));
        return *volume;
    };
    environment.kernel = std::make_shared<FakeKernelStats>(scenario.kernel);
    environment.now = fixed_now;
    return compute_health_report(*app.state->db, scenario.security, scenario.vault, scenario.privacy_mode,
                                 environment);
}

// Returns a reference into the report, so the report must outlive it; don't pass a temporary. An
// unknown id throws, which GoogleTest records as a test failure.
const HealthCategory& category_of(const HealthReport& report, std::string_view id) {
    for (const HealthCategory& category : report.categories) {
        if (category.id == id) return category;
    }
    throw std::runtime_error("no category " + std::string(id));
}

std::vector<std::string> fix_labels(const HealthCategory& category) {
    std::vector<std::string> labels;
    for (const HealthFix& fix : category.fixes) labels.push_back(fix.label);
    return labels;
}

TEST(HealthGrade, NamesEachBandFromItsLowestScore) {
    // Neighbouring scores pin the edges of the bands: 90 and 89, 75 and 74, 55 and 54. A missing
    // score has its own grade, distinct from that of 0.
    const std::pair<std::optional<std::uint8_t>, std::string_view> rows[] = {
        {std::nullopt, "Not assessed"}, {100, "Excellent"}, {90, "Excellent"}, {89, "Good"}, {75, "Good"},
        {74, "Fair"}, {55, "Fair"}, {54, "Needs attention"}, {0, "Needs attention"}};
    for (const auto& [score, status] : rows) {
        // The cast makes the message show a number, as a std::uint8_t would print as a character;
        // -1 marks a missing score.
        EXPECT_EQ(health_grade(score), status) << (score ? int(*score) : -1);
    }
}

// arrange is a plain function pointer, so the lambdas in the table can't capture anything. name
// becomes part of the test's name, so it has to be unique and use just letters, digits and
// underscores.
struct CategoryCase {
    const char* name;
    void (*arrange)(Scenario&);
    std::string_view category;
    std::optional<int> score;  // nullopt: not assessed
    std::string reason;        // must be among the reasons
    std::vector<std::string> fixes;
};

class HealthCategories : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(HealthCategories, ScoreReasonsAndFixesFollowTheData) {
    const CategoryCase& row = GetParam();
    Scenario scenario;
    row.arrange(scenario);
    const auto report = report_for(scenario);
    ASSERT_TRUE(report) << report.error().message;
    const HealthCategory& category = category_of(*report, row.category);
    EXPECT_EQ(category.score ? std::optional<int>(*category.score) : std::nullopt, row.score);
    EXPECT_EQ(category.status, health_grade(category.score));
    // The reason may stand anywhere in the list, but the fixes below must match completely and in
    // order, so an extra suggestion fails the case.
    EXPECT_NE(std::find(category.reasons.begin(), category.reasons.end(), row.reason), category.reasons.end())
        << nlohmann::json(category.reasons).dump();
    EXPECT_EQ(fix_labels(category), row.fixes);
}

// Minus signs are U+2212 in every deduction.
INSTANTIATE_TEST_SUITE_P(
    Cases, HealthCategories,
    ::testing::Values(
        CategoryCase{"free_10_percent", [](Scenario& s) { s.volume = volume_of(100 * kGb, 10 * kGb); }, "storage", 80,
                     "Less than 20% free space (\u221220)", {"Run Smart Clean"}},
        CategoryCase{"free_30_percent", [](Scenario& s) { s.volume = volume_of(100 * kGb, 30 * kGb); }, "storage",
                     100, "30.0 GB free of 100.0 GB (30%)", {"Run Smart Clean"}},
        CategoryCase{"total_zero", [](Scenario& s) { s.volume = volume_of(0, 0); }, "storage", 55,
                     "Less than 10% free space can slow the system and block updates (\u221245)", {"Run Smart Clean"}},
        CategoryCase{"no_volume", [](Scenario& s) { s.volume.reset(); }, "storage", std::nullopt,
                     "Disk statistics are unavailable.", {}},
        CategoryCase{"safe_data_capped",
                     [](Scenario& s) {
                         // Half the disk is free, so the lost points come from the safe data: 100
                         // - 20 = 80. With something found to clean, the fix names the amount
                         // instead of offering to run Smart Clean.
                         s.volume = volume_of(1000 * kGb, 500 * kGb);
                         s.smart_clean_safe_review = {{150 * kGb, 2 * kGb}};
                     },
                     "storage", 80, "150.0 GB of safe-to-clean data found by Smart Clean (\u221220)",
                     {"Clean 150.0 GB of safe data"}},
        CategoryCase{"review_data_costs_nothing",
                     [](Scenario& s) { s.smart_clean_safe_review = {{0, 2 * kGb}}; }, "storage", 100,
                     "2.0 GB worth reviewing (no deduction)", {}},
        CategoryCase{"threats_suspicious_no_disk_access",
                     [](Scenario& s) {
                         // The three threats cost 80 points and the other settings use up the
                         // remaining 20. The score is unsigned, so it has to stop at 0.
                         s.security.last_scan_at = "2027-01-14T00:00:00+00:00";
                         s.security.level = security::SecurityLevel::AtRisk;
                         s.security.unresolved_threats = 3;
                         s.security.suspicious_items = 10;
                         s.security.full_disk_access = false;
                     },
                     "security", 0, "3 unresolved threat(s) (\u221280)", {"Review threats", "Grant Full Disk Access"}},
        CategoryCase{"protected_with_disk_access",
                     [](Scenario& s) {
                         s.security.last_scan_at = "2027-01-14T00:00:00+00:00";
                         s.security.level = security::SecurityLevel::Protected;
                         s.security.files_scanned = 1234;
                         s.security.full_disk_access = true;
                     },
                     "security", 100, "Last scan checked 1234 files", {}},
        CategoryCase{"no_security_scan", [](Scenario&) {}, "security", std::nullopt,
                     "No security scan has been run yet.", {"Run a Quick Scan"}},
        CategoryCase{"load_ratio_1_5", [](Scenario& s) { s.kernel.load5 = 6.0; }, "performance", 85,
                     "CPU is busier than its core count (\u221215)", {"Review large applications"}},
        CategoryCase{"load_ratio_1_0", [](Scenario& s) { s.kernel.load5 = 4.0; }, "performance", 100,
                     "5-minute CPU load is 100% of capacity", {"Review large applications"}},
        CategoryCase{"one_cpu_counts_as_one", [](Scenario& s) { s.kernel.cpu_count = 1; s.kernel.load5 = 1.6; },
                     "performance", 70, "CPU is heavily overloaded (\u221230)", {"Review large applications"}},
        CategoryCase{"uptime_exactly_14_days", [](Scenario& s) { s.kernel.boot_time = kNowSeconds - 14 * kDaySeconds; },
                     "performance", 100, "Memory pressure is normal", {"Review large applications"}},
        CategoryCase{"uptime_20_days", [](Scenario& s) { s.kernel.boot_time = kNowSeconds - 20 * kDaySeconds; },
                     "performance", 95, "Not restarted in 20 days (\u22125)",
                     {"Restart to apply updates and free memory", "Review large applications"}},
        CategoryCase{"swap_at_limit", [](Scenario& s) { s.kernel.swap_used = 4'000'000'000; }, "performance", 100,
                     "Memory pressure is normal", {"Review large applications"}},
        CategoryCase{"swap_over_limit", [](Scenario& s) { s.kernel.swap_used = 4'000'000'001; }, "performance", 90,
                     "4.0 GB of swap in use (\u221210)", {"Review large applications"}},
        CategoryCase{"critical_pressure_without_load",
                     [](Scenario& s) {
                         // Without a CPU count there is no load ratio, but memory pressure alone
                         // is enough for a score: 100 - 30 = 70.
                         s.kernel.cpu_count.reset();
                         s.kernel.pressure = MemoryPressure::Critical;
                     },
                     "performance", 70, "Memory pressure is critical (\u221230)", {"Review large applications"}},
        CategoryCase{"no_load_no_pressure",
                     [](Scenario& s) {
                         // CPU count, swap and boot time are still set but aren't enough: with
                         // neither load nor pressure the category is unassessed and offers no fix.
                         s.kernel.load5.reset();
                         s.kernel.pressure.reset();
                     },
                     "performance", std::nullopt, "System performance data is unavailable.", {}},
        CategoryCase{"one_old_download",
                     [](Scenario& s) {
                         // {0, 0} is needed for the download row to be stored at all. The three
                         // download cases fit half a point per row: one row leaves 99.5, which
                         // rounds to 100, while its 0.5 is printed as 0.
                         s.smart_clean_safe_review = {{0, 0}};
                         s.old_downloads = 1;
                     },
                     "organization", 100, "1 old download(s) and installers totalling 0.1 GB (\u22120)",
                     {"Organize Downloads"}},
        CategoryCase{"three_old_downloads",
                     [](Scenario& s) {
                         // Three rows cost 1.5 points: 98.5 rounds to 99 and the deduction is
                         // printed as 2, so score and text needn't add up to 100.
                         s.smart_clean_safe_review = {{0, 0}};
                         s.old_downloads = 3;
                     },
                     "organization", 99, "3 old download(s) and installers totalling 0.3 GB (\u22122)",
                     {"Organize Downloads"}},
        CategoryCase{"seventy_old_downloads",
                     [](Scenario& s) {
                         // 70 rows at half a point cost 35, which leaves 65 without rounding.
                         s.smart_clean_safe_review = {{0, 0}};
                         s.old_downloads = 70;
                     },
                     "organization", 65, "70 old download(s) and installers totalling 7.0 GB (\u221235)",
                     {"Organize Downloads"}},
        CategoryCase{"clean_downloads", [](Scenario& s) { s.smart_clean_safe_review = {{0, 0}}; }, "organization",
                     100, "Downloads has no old files or leftover installers", {}},
        CategoryCase{"vault_without_summary", [](Scenario& s) { s.vault = true; }, "passwords", std::nullopt,
                     "Unlock the vault to analyze password health.", {"Check password health"}},
        CategoryCase{"weak_and_reused_counted",
                     [](Scenario& s) {
                         // The fix counts weak plus reused passwords, 2 + 1 = 3. The 4 old ones
                         // appear as a reason but aren't added.
                         s.vault = true;
                         s.passwords = PasswordCounts{61, 2, 1, 4};
                     },
                     "passwords", 61, "4 password(s) older than a year", {"Update 3 password(s)"}},
        CategoryCase{"only_old_passwords",
                     [](Scenario& s) {
                         // With nothing weak or reused, the fix falls back to the 4 old passwords.
                         // The score is the stored one, not recalculated from the counts.
                         s.vault = true;
                         s.passwords = PasswordCounts{88, 0, 0, 4};
                     },
                     "passwords", 88, "12 logins analyzed locally", {"Update 4 password(s)"}},
        CategoryCase{"nothing_to_update",
                     [](Scenario& s) {
                         s.vault = true;
                         s.passwords = PasswordCounts{100, 0, 0, 0};
                     },
                     "passwords", 100, "12 logins analyzed locally", {}},
        CategoryCase{"metadata_ai", [](Scenario& s) { s.privacy_mode = settings::PrivacyMode::MetadataAi; },
                     "privacy", 95,
                     "Metadata AI \u2014 only file metadata and aggregate counts can be sent (\u22125)",
                     {"Review Privacy Center"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HealthOverall, NeedsAThirdOfTheWeightAssessed) {
    Scenario only_privacy;
    // Removes the volume and the kernel readings, so storage and performance can't be scored.
    // Security, passwords and organization have no data by default, which leaves privacy alone
    // with its weight of 0.10.
    only_privacy.volume.reset();
    only_privacy.kernel = FakeKernelStats{};
    const auto none = report_for(only_privacy);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->overall, std::nullopt);
    EXPECT_EQ(none->overall_status, "Not assessed");
    // Unassessed categories stay in the list, so all six are there although one has a score.
    ASSERT_EQ(none->categories.size(), 6u);

    // A weight of 0.28 isn't enough for an overall score, while the 0.32 further down is, so the
    // limit lies between them.
    Scenario privacy_and_passwords = only_privacy;  // 0.10 + 0.18
    privacy_and_passwords.vault = true;
    privacy_and_passwords.passwords = PasswordCounts{80, 0, 0, 0};
    const auto below = report_for(privacy_and_passwords);
    ASSERT_TRUE(below) << below.error().message;
    EXPECT_EQ(below->overall, std::nullopt);

    Scenario privacy_and_storage = only_privacy;  // 0.10 + 0.22
    // 15% free costs 20 points, which gives storage 80; EnhancedAi costs privacy 15, which gives
    // 85.
    privacy_and_storage.volume = volume_of(100 * kGb, 15 * kGb);
    privacy_and_storage.privacy_mode = settings::PrivacyMode::EnhancedAi;
    const auto above = report_for(privacy_and_storage);
    ASSERT_TRUE(above) << above.error().message;
    // (0.22 × 80 + 0.10 × 85) ÷ 0.32 = 81.56
    EXPECT_EQ(above->overall, std::optional<std::uint8_t>(82));
    // 82 falls in the band from 75 to 89. Dividing by the assessed weight keeps the missing
    // categories from pulling the score down: undivided, the sum is just 26.1.
    EXPECT_EQ(above->overall_status, "Good");
}

TEST(HealthReport, PrivacyCountsOnlyTheLast30DaysAndAFailedCountFailsTheReport) {
    testing::TestApp app;
    database::Db& db = *app.state->db;
    // The cutoff is 2026-12-16T08:00:00+00:00: the first row is on it, the second just before.
    run_sql(db,
            "INSERT INTO privacy_events(id, kind, destination, fields_json, byte_count, purpose, created_at) VALUES "
            "('a', 'ai', 'x', '[]', 1, 'p', '2026-12-16T08:00:00+00:00'), "
            "('b', 'ai', 'x', '[]', 1, 'p', '2026-12-16T07:59:59+00:00')");
    HealthEnvironment environment;
    environment.read_volume = [] { return error::Result<storage::VolumeUsage>(volume_of(100 * kGb, 50 * kGb)); };
    environment.kernel = std::make_shared<FakeKernelStats>();
    environment.now = fixed_now;
    const security::SecurityStatus no_scan;
    const auto report = compute_health_report(db, no_scan, false, settings::PrivacyMode::OfflineOnly, environment);
    ASSERT_TRUE(report) << report.error().message;
    // The row exactly on the cutoff is the one counted, so the limit is inclusive. at(1) throws if
    // the reason is missing instead of reading past the end.
    EXPECT_EQ(category_of(*report, "privacy").reasons.at(1),
              "1 request(s) left this computer in the last 30 days, all logged in Privacy Center");

    // Makes the count query fail. Unlike an unreadable volume, this fails the whole report:
    // showing 0 requests instead would tell the user that nothing was sent when that isn't known.
    run_sql(db, "DROP TABLE privacy_events");
    const auto failed = compute_health_report(db, no_scan, false, settings::PrivacyMode::OfflineOnly, environment);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, error::ErrorKind::Database);
    // The command gets the same app state and so meets the dropped table too; it has to pass the
    // error on rather than reply with a partial report.
    commands::CommandContext context{app.state, app.app, commands::Args("get_health_report", nlohmann::json::object())};
    const auto replied = get_health_report_command(context);
    EXPECT_FALSE(replied);
}

TEST(HealthReport, FreshInstallReadsExactlyAsWritten) {
    // Storage, privacy and performance each score 100, and the three unassessed categories don't
    // lower the overall 100.
    const auto report = report_for(Scenario{});
    ASSERT_TRUE(report) << report.error().message;
    // The j delimiter is needed because the text has a closing parenthesis followed by a quote, as
    // after (50%), which would end a plain raw string.
    const std::string expected = R"j({"overall":100,"overallStatus":"Excellent","categories":[)j"
        R"j({"id":"storage","label":"Storage","score":100,"status":"Excellent","reasons":["250.0 GB free of 500.0 GB (50%)",)j"
        R"j("Smart Clean hasn't run yet — reclaimable space is not included"],)j"
        R"j("fixes":[{"label":"Run Smart Clean","route":"/clean/smart"}]},)j"
        R"j({"id":"security","label":"Security","score":null,"status":"Not assessed","reasons":)j"
        R"j(["No security scan has been run yet.","Real-time protection is not available in this version."],)j"
        R"j("fixes":[{"label":"Run a Quick Scan","route":"/protect/scan"}]},)j"
        R"j({"id":"passwords","label":"Passwords","score":null,"status":"Not assessed",)j"
        R"j("reasons":["Velmor Vault isn't set up."],"fixes":[{"label":"Set up Velmor Vault","route":"/vault"}]},)j"
        R"j({"id":"privacy","label":"Privacy","score":100,"status":"Excellent","reasons":)j"
        R"j(["Offline Only — nothing is sent to AI",)j"
        R"j("0 request(s) left this computer in the last 30 days, all logged in Privacy Center",)j"
        R"j("Passwords and file contents are never sent"],"fixes":[{"label":"Review Privacy Center","route":"/privacy"}]},)j"
        R"j({"id":"performance","label":"Performance","score":100,"status":"Excellent","reasons":)j"
        R"j(["5-minute CPU load is 25% of capacity","Memory pressure is normal"],)j"
        R"j("fixes":[{"label":"Review large applications","route":"/clean/applications"}]},)j"
        R"j({"id":"organization","label":"Organization","score":null,"status":"Not assessed",)j"
        R"j("reasons":["Run Smart Clean to analyze Downloads."],"fixes":[{"label":"Run Smart Clean","route":"/clean/smart"}]}],)j"
        R"j("generatedAt":"2027-01-15T08:00:00+00:00"})j";
    // dump() without arguments writes compact JSON and leaves the long dash as plain UTF-8. The
    // comparison also fixes the key order, which isn't alphabetical, so the serializer has to keep
    // the order of insertion.
    EXPECT_EQ(serialize_health_report(*report).dump(), expected);
}

}  // namespace
}  // namespace velmor::home
