/*
 * Works out the health report: six categories with reasons and suggested fixes, and a weighted
 * overall score. get_health_report_command gathers the security status, the privacy mode and
 * whether a vault exists; compute_health_report then builds the categories in a fixed order and
 * set_overall combines them. A category starts unscored and gets a score only through assess, so
 * one without data is left out of the average instead of lowering it. A failed database read is
 * treated differently and ends the whole report with its error.
 */
#include "home/health.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "security/status.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/scan_history.hpp"
#include "state/summary_readers.hpp"
#include "vault/health.hpp"
#include "vault/keys.hpp"

namespace velmor::home {
namespace {

struct CategoryWeight {
    std::string_view id;
    double weight;
};
// Adds up to 1.00; searched by id, so a category missing here weighs 0.
constexpr std::array<CategoryWeight, 6> kCategoryWeights = {{
    {"storage", 0.22},
    {"security", 0.24},
    {"passwords", 0.18},
    {"privacy", 0.10},
    {"performance", 0.14},
    {"organization", 0.12},
}};
// Below this share of the weight the overall score would say more than the data does.
constexpr double kMinimumAssessedWeight = 0.3;

constexpr std::int64_t kPrivacyWindowSeconds = 2'592'000;  // 30 days
constexpr double kSecondsPerDay = 86'400.0;
constexpr std::uint64_t kSwapWarningBytes = 4'000'000'000;
constexpr double kUptimeWarningDays = 14.0;

// The ids in the table must match those given to new_category: a misspelt one would drop its
// category from the overall score without any error.
double weight_of(std::string_view id) {
    for (const CategoryWeight& row : kCategoryWeights) {
        if (row.id == id) return row.weight;
    }
    return 0.0;
}

// Decimal gigabytes with one decimal: "12.3 GB".
std::string size_text(std::uint64_t bytes) {
    // Large enough for any input: the biggest 64-bit count is written as "18446744073.7 GB".
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.1f GB", static_cast<double>(bytes) / 1e9);
    return buffer.data();
}

// Amounts, percentages and day counts: no decimals, ties to even as the C library writes them.
std::string whole_text(double value) {
    std::array<char, 64> buffer{};
    // For example, 2.5 is written as "2" and 3.5 as "4". Only the text is rounded this way; the
    // running scores keep their fractions until final_score.
    std::snprintf(buffer.data(), buffer.size(), "%.0f", value);
    return buffer.data();
}

// Half away from zero, then clamped to 0..100.
std::uint8_t final_score(double running) {
    // 97.5 becomes 98 and -5 becomes 0. The clamp has to come before the cast, because converting
    // a double outside the range of uint8_t is undefined.
    return static_cast<std::uint8_t>(std::clamp(std::round(running), 0.0, 100.0));
}

// Starts without a score and with the grade "Not assessed". Returning it without a call to assess
// is how the category functions report that data is missing.
HealthCategory new_category(std::string_view id, std::string_view label) {
    return HealthCategory{std::string(id), std::string(label), std::nullopt, std::string(health_grade(std::nullopt)),
                          {}, {}};
}

// Sets score and grade together so that they agree; call it after the last deduction.
void assess(HealthCategory& category, double running) {
    category.score = final_score(running);
    category.status = std::string(health_grade(category.score));
}

void add_fix(HealthCategory& category, std::string label, std::string_view route) {
    category.fixes.push_back(HealthFix{std::move(label), std::string(route)});
}

error::Result<HealthCategory> storage_category(database::Db& db, const HealthEnvironment& environment) {
    HealthCategory category = new_category("storage", "Storage");
    const auto volume = environment.read_volume();
    if (!volume) {
        category.reasons.emplace_back("Disk statistics are unavailable.");
        return category;
    }
    // A total of 0 is taken as 1, which keeps the divisions below from dividing by zero.
    const double total = static_cast<double>(std::max<std::uint64_t>(volume->total_bytes, 1));
    const double pct = static_cast<double>(volume->available_bytes) / total * 100.0;
    // The percentage is rounded for display only: 9.6% is shown as 10% but is still scored as
    // below 10.
    category.reasons.push_back(fmt::format("{} free of {} ({}%)", size_text(volume->available_bytes),
                                           size_text(volume->total_bytes), whole_text(pct)));
    double running = 100.0;
    // Tested from the smallest share upwards, so just one deduction applies: 8% free starts at 55,
    // not at 80 or 92. A share equal to a limit falls into the milder branch, so exactly 20% free
    // starts at 92.
    if (pct < 10) {
        running = 55.0;
        category.reasons.emplace_back(
            "Less than 10% free space can slow the system and block updates (\u221245)");
    } else if (pct < 20) {
        running = 80.0;
        category.reasons.emplace_back("Less than 20% free space (\u221220)");
    } else if (pct < 30) {
        running = 92.0;
        category.reasons.emplace_back("Less than 30% free space (\u22128)");
    }
    // The result wraps an optional: an error means the read failed and ends the report, while an
    // empty optional means there are no totals yet. The latter costs no points, and the category
    // is still scored on free space.
    const auto totals = state::load_smart_clean_totals(db);
    if (!totals) return error::fail(totals.error());
    if (!*totals) {
        category.reasons.emplace_back("Smart Clean hasn't run yet \u2014 reclaimable space is not included");
        add_fix(category, "Run Smart Clean", "/clean/smart");
    } else {
        const std::uint64_t safe = (*totals)->safe.bytes;
        if (safe > 0) {
            // Two points for each percent of the disk, at most 20. On a 500 GB disk, 25 GB of safe
            // data are 5% and cost 10 points, while 60 GB would come to 24 and are held at 20.
            const double d = std::min(static_cast<double>(safe) / total * 100.0 * 2.0, 20.0);
            category.reasons.push_back(fmt::format("{} of safe-to-clean data found by Smart Clean (\u2212{})",
                                                   size_text(safe), whole_text(d)));
            add_fix(category, fmt::format("Clean {} of safe data", size_text(safe)), "/clean/smart");
            running -= d;
        }
        if ((*totals)->review.bytes > 0) {
            category.reasons.push_back(fmt::format("{} worth reviewing (no deduction)", size_text((*totals)->review.bytes)));
        }
    }
    assess(category, running);
    return category;
}

HealthCategory security_category(const security::SecurityStatus& status) {
    HealthCategory category = new_category("security", "Security");
    // Without a scan the category stays unscored, and the function returns before the level or the
    // disk access can cost points.
    if (!status.last_scan_at) {
        category.reasons.emplace_back("No security scan has been run yet.");
        category.reasons.emplace_back("Real-time protection is not available in this version.");
        add_fix(category, "Run a Quick Scan", "/protect/scan");
        return category;
    }
    category.reasons.push_back(fmt::format("Last scan checked {} files", status.files_scanned));
    double running = 100.0;
    switch (status.level) {
        case security::SecurityLevel::Protected:
            category.reasons.emplace_back("No threats found in the last 7 days");
            break;
        case security::SecurityLevel::ScanRecommended:
            running = 85.0;
            category.reasons.emplace_back("Last scan is more than 7 days old (\u221215)");
            add_fix(category, "Run a Quick Scan", "/protect/scan");
            break;
        case security::SecurityLevel::AtRisk: {
            // Each threat costs 40 points up to 80, so one leaves 60 and two or more leave 20
            // before the deductions below.
            const double d = std::min(static_cast<double>(status.unresolved_threats) * 40.0, 80.0);
            running -= d;
            category.reasons.push_back(
                fmt::format("{} unresolved threat(s) (\u2212{})", status.unresolved_threats, whole_text(d)));
            add_fix(category, "Review threats", "/protect/scan");
            break;
        }
    }
    if (status.suspicious_items > 0) {
        // Three points an item, with the cap of 15 reached at five items. This comes on top of
        // whatever the level has cost.
        const double d = std::min(static_cast<double>(status.suspicious_items) * 3.0, 15.0);
        category.reasons.push_back(
            fmt::format("{} suspicious item(s) to review (\u2212{})", status.suspicious_items, whole_text(d)));
        running -= d;
    }
    if (!status.full_disk_access) {
        category.reasons.emplace_back("Without Full Disk Access some locations can't be scanned (\u221210)");
        add_fix(category, "Grant Full Disk Access", "/privacy/permissions");
        running -= 10.0;
    }
    category.reasons.emplace_back("Real-time protection is not available in this version (no deduction)");
    // With every deduction at its highest, 80, 15 and 10 points come off and running ends at -5,
    // which final_score turns into 0.
    assess(category, running);
    return category;
}

error::Result<HealthCategory> passwords_category(database::Db& db, bool vault_exists) {
    HealthCategory category = new_category("passwords", "Passwords");
    // Tested before the stored summary, so that a user without a vault is asked to set one up and
    // not to unlock it.
    if (!vault_exists) {
        category.reasons.emplace_back("Velmor Vault isn't set up.");
        add_fix(category, "Set up Velmor Vault", "/vault");
        return category;
    }
    const auto summary = vault::load_password_health_summary(db);
    if (!summary) return error::fail(summary.error());
    if (!*summary) {
        category.reasons.emplace_back("Unlock the vault to analyze password health.");
        add_fix(category, "Check password health", "/vault/health");
        return category;
    }
    // The first star opens the result and the second the optional inside it; both were tested
    // above.
    const vault::HealthSummary& counts = **summary;
    category.reasons.push_back(fmt::format("{} logins analyzed locally", counts.total_logins));
    if (counts.weak > 0) category.reasons.push_back(fmt::format("{} weak password(s)", counts.weak));
    if (counts.reused > 0) category.reasons.push_back(fmt::format("{} reused password(s)", counts.reused));
    if (counts.old > 0) category.reasons.push_back(fmt::format("{} password(s) older than a year", counts.old));
    // Weak and reused passwords come first; with only old ones the fix names
    // those, so it never asks to update 0 passwords.
    const std::uint64_t weak_or_reused = counts.weak_or_reused;
    const std::uint64_t to_update = weak_or_reused > 0 ? weak_or_reused : counts.old;
    // With no weak or reused passwords and 4 old ones the label is "Update 4 password(s)"; when
    // both counts are 0 no fix is added.
    if (to_update > 0) add_fix(category, fmt::format("Update {} password(s)", to_update), "/vault/health");
    // The stored score already is the analysis' result: no deductions here.
    assess(category, static_cast<double>(counts.score));
    return category;
}

std::string privacy_cutoff(support::SystemTime now) {
    const auto window = std::chrono::seconds(kPrivacyWindowSeconds);
    // Subtracting the window from a time this close to the clock's minimum would overflow, so the
    // epoch is used instead. The test adds to min() and does not subtract from now, which keeps
    // the test itself from overflowing.
    if (now < support::SystemTime::min() + window) return support::format_rfc3339(support::SystemTime{});
    return support::format_rfc3339(now - window);
}

error::Result<HealthCategory> privacy_category(database::Db& db, settings::PrivacyMode mode, support::SystemTime now) {
    HealthCategory category = new_category("privacy", "Privacy");
    const std::string cutoff = privacy_cutoff(now);
    // Called on the spot, so the lock covers just the query and is released before the reasons are
    // put together.
    auto count = [&] {
        const std::lock_guard lock(db.mutex);
        // The cutoff is bound as text, so the comparison follows time order only while created_at
        // is stored in the same RFC 3339 form and time zone.
        return database::query_one(db.connection, "SELECT count(*) FROM privacy_events WHERE created_at >= ?1",
                                   [](database::Statement& row) { return row.column_int64(0); }, cutoff);
    }();
    if (!count) return error::fail(std::move(count.error()));
    // Only the privacy mode moves this score; the number of requests is reported below without
    // costing points.
    double score = 100.0;
    switch (mode) {
        case settings::PrivacyMode::OfflineOnly:
            category.reasons.emplace_back("Offline Only \u2014 nothing is sent to AI");
            break;
        case settings::PrivacyMode::MetadataAi:
            score = 95.0;
            category.reasons.emplace_back(
                "Metadata AI \u2014 only file metadata and aggregate counts can be sent (\u22125)");
            break;
        case settings::PrivacyMode::EnhancedAi:
            score = 85.0;
            category.reasons.emplace_back("Enhanced AI \u2014 more context may be sent (\u221215)");
            break;
    }
    category.reasons.push_back(fmt::format(
        "{} request(s) left this computer in the last 30 days, all logged in Privacy Center",
        *count));
    category.reasons.emplace_back("Passwords and file contents are never sent");
    add_fix(category, "Review Privacy Center", "/privacy");
    assess(category, score);
    return category;
}

// Returns the score that the other performance deductions start from, and adds its reasons on the
// way. Both limits are strict: a load of 6 on 4 cores is a ratio of 1.5 and gives 85, while a load
// of 6.4 is 1.6 and gives 70.
double cpu_load_base(HealthCategory& category, double ratio) {
    category.reasons.push_back(fmt::format("5-minute CPU load is {}% of capacity", whole_text(ratio * 100.0)));
    if (ratio > 1.5) {
        category.reasons.emplace_back("CPU is heavily overloaded (\u221230)");
        return 70.0;
    }
    if (ratio > 1.0) {
        category.reasons.emplace_back("CPU is busier than its core count (\u221215)");
        return 85.0;
    }
    return 100.0;
}

HealthCategory performance_category(const platform::KernelStats& kernel, support::SystemTime now) {
    HealthCategory category = new_category("performance", "Performance");
    const auto cpu_count = kernel.logical_cpu_count();
    const auto load5 = kernel.load_average_5min();
    const auto swap = kernel.used_swap_bytes();
    const auto pressure = kernel.memory_pressure();
    const auto boot = kernel.boot_time_seconds();
    // The load average means little without the number of CPUs to set it against, so both are
    // required.
    const bool load_available = cpu_count && load5;
    // Either load or memory pressure is enough for a score. Swap and uptime are not: if only those
    // two are known, the category stays unscored.
    if (!load_available && !pressure) {
        category.reasons.emplace_back("System performance data is unavailable.");
        return category;
    }
    double running = 100.0;
    if (load_available) {
        // A count of 0 or 1 becomes 1.0, so the ratio is never a division by zero.
        const double cores = *cpu_count >= 2 ? static_cast<double>(*cpu_count) : 1.0;
        running = cpu_load_base(category, *load5 / cores);
    }
    // An empty optional compares unequal to any value, so an unknown pressure passes through all
    // three branches without a reason or a deduction.
    if (pressure == platform::MemoryPressure::Elevated) {
        category.reasons.emplace_back("Memory pressure is elevated (\u221215)");
        running -= 15.0;
    } else if (pressure == platform::MemoryPressure::Critical) {
        category.reasons.emplace_back("Memory pressure is critical (\u221230)");
        running -= 30.0;
    } else if (pressure) {
        category.reasons.emplace_back("Memory pressure is normal");
    }
    if (swap && *swap > kSwapWarningBytes) {
        category.reasons.push_back(fmt::format("{} of swap in use (\u221210)", size_text(*swap)));
        running -= 10.0;
    }
    if (boot) {
        const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        const double uptime_days = static_cast<double>(now_seconds - *boot) / kSecondsPerDay;
        // The limit is strict and the text is rounded: 14.2 days pass the test and are shown as
        // 14, while exactly 14 days cost nothing.
        if (uptime_days > kUptimeWarningDays) {
            category.reasons.push_back(fmt::format("Not restarted in {} days (\u22125)", whole_text(uptime_days)));
            add_fix(category, "Restart to apply updates and free memory", "/");
            running -= 5.0;
        }
    }
    // Added whatever the score, so a category with full marks still carries this fix.
    add_fix(category, "Review large applications", "/clean/applications");
    // The lowest possible value here is 25: a base of 70 less 30 for pressure, 10 for swap and 5
    // for uptime.
    assess(category, running);
    return category;
}

// Signed because column_int64 delivers both values that way; organization_category guards against
// negative ones.
struct DownloadsTotals {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
};

error::Result<std::optional<std::string>> newest_smart_clean_scan_id(database::Db& db) {
    // Released on return, before downloads_totals locks again, so the two queries are separate
    // steps. The id found here ties the second one to a single scan.
    const std::lock_guard lock(db.mutex);
    return state::newest_completed_scan_id(db.connection, "smart_clean");
}

error::Result<DownloadsTotals> downloads_totals(database::Db& db, const std::string& scan_id) {
    const std::lock_guard lock(db.mutex);
    // SUM over no rows is NULL in SQL, which COALESCE turns into 0, so a scan without matching
    // rows gives 0 and 0.
    return database::query_one(
        db.connection,
        "SELECT count(*), COALESCE(SUM(size_bytes),0) FROM scan_results WHERE scan_id = ?1 AND rule_id IN "
        "('downloads.old','downloads.installers')",
        [](database::Statement& row) -> error::Result<DownloadsTotals> {
            const auto count = row.column_int64(0);
            if (!count) return error::fail(count.error());
            const auto bytes = row.column_int64(1);
            if (!bytes) return error::fail(bytes.error());
            return DownloadsTotals{*count, *bytes};
        },
        scan_id);
}

error::Result<HealthCategory> organization_category(database::Db& db) {
    HealthCategory category = new_category("organization", "Organization");
    const auto scan_id = newest_smart_clean_scan_id(db);
    if (!scan_id) return error::fail(scan_id.error());
    // No completed scan leaves the category unscored, in contrast to a scan that found nothing,
    // which earns 100 below.
    if (!*scan_id) {
        category.reasons.emplace_back("Run Smart Clean to analyze Downloads.");
        add_fix(category, "Run Smart Clean", "/clean/smart");
        return category;
    }
    const auto totals = downloads_totals(db, **scan_id);
    if (!totals) return error::fail(totals.error());
    if (totals->count <= 0) {
        category.reasons.emplace_back("Downloads has no old files or leftover installers");
        assess(category, 100.0);
        return category;
    }
    // Half a point for each item, at most 35: 20 items cost 10 and leave 90, and from 70 items on
    // the score stays at 65.
    const double d = std::min(static_cast<double>(totals->count) * 0.5, 35.0);
    // A negative SUM can only come from a damaged row; it counts as nothing.
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(totals->bytes, 0));
    category.reasons.push_back(fmt::format("{} old download(s) and installers totalling {} (\u2212{})", totals->count,
                                           size_text(bytes), whole_text(d)));
    add_fix(category, "Organize Downloads", "/organize/downloads");
    assess(category, 100.0 - d);
    return category;
}

void set_overall(HealthReport& report) {
    double assessed_weight = 0.0;
    double weighted_sum = 0.0;
    for (const HealthCategory& category : report.categories) {
        // An unscored category is left out of both sums, which in effect scales up the weights of
        // the others. With only storage at 80 and privacy at 100 the sums are 0.32 and 27.6, and
        // 27.6 / 0.32 = 86.25 gives an overall score of 86.
        if (!category.score) continue;
        const double weight = weight_of(category.id);
        assessed_weight += weight;
        weighted_sum += weight * static_cast<double>(*category.score);
    }
    // The threshold also guards the division, since a weight of 0 cannot reach it. Privacy and
    // performance together weigh 0.24, so with those two alone the overall score stays empty and
    // is graded "Not assessed".
    if (assessed_weight >= kMinimumAssessedWeight) report.overall = final_score(weighted_sum / assessed_weight);
    report.overall_status = std::string(health_grade(report.overall));
}

// A missing score becomes null; a 0 would read as the worst possible result.
nlohmann::ordered_json optional_score_json(std::optional<std::uint8_t> score) {
    return score ? nlohmann::ordered_json(*score) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Tested from the top down, with each limit belonging to the better grade: 90 is "Excellent", 89
// is "Good", 55 is "Fair" and 54 is "Needs attention". Used for single categories and for the
// overall score alike.
std::string_view health_grade(std::optional<std::uint8_t> score) {
    if (!score) return "Not assessed";
    if (*score >= 90) return "Excellent";
    if (*score >= 75) return "Good";
    if (*score >= 55) return "Fair";
    return "Needs attention";
}

// The order of the push_back calls is the order of the categories in the JSON. The first error
// returns at once and the categories built so far are dropped. environment.kernel must point to an
// object, as it is dereferenced for the performance category.
error::Result<HealthReport> compute_health_report(database::Db& db, const security::SecurityStatus& security,
                                                  bool vault_exists, settings::PrivacyMode privacy_mode,
                                                  const HealthEnvironment& environment) {
    HealthReport report;
    auto storage = storage_category(db, environment);
    if (!storage) return error::fail(std::move(storage.error()));
    report.categories.push_back(std::move(*storage));
    report.categories.push_back(security_category(security));
    auto passwords = passwords_category(db, vault_exists);
    if (!passwords) return error::fail(std::move(passwords.error()));
    report.categories.push_back(std::move(*passwords));
    auto privacy = privacy_category(db, privacy_mode, environment.now());
    if (!privacy) return error::fail(std::move(privacy.error()));
    report.categories.push_back(std::move(*privacy));
    report.categories.push_back(performance_category(*environment.kernel, environment.now()));
    auto organization = organization_category(db);
    if (!organization) return error::fail(std::move(organization.error()));
    report.categories.push_back(std::move(*organization));
    // Has to follow the last push_back, because it averages only the categories already in the
    // report.
    set_overall(report);
    report.generated_at = support::format_rfc3339(environment.now());
    return report;
}

// Uses ordered_json throughout, which keeps members in the order they are assigned; the plain json
// type would sort them by name.
nlohmann::ordered_json serialize_health_report(const HealthReport& report) {
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (const HealthCategory& category : report.categories) {
        nlohmann::ordered_json fixes = nlohmann::ordered_json::array();
        for (const HealthFix& fix : category.fixes) {
            nlohmann::ordered_json entry;
            entry["label"] = fix.label;
            entry["route"] = fix.route;
            fixes.push_back(std::move(entry));
        }
        nlohmann::ordered_json entry;
        entry["id"] = category.id;
        entry["label"] = category.label;
        entry["score"] = optional_score_json(category.score);
        entry["status"] = category.status;
        entry["reasons"] = category.reasons;
        entry["fixes"] = std::move(fixes);
        categories.push_back(std::move(entry));
    }
    nlohmann::ordered_json json;
    json["overall"] = optional_score_json(report.overall);
    json["overallStatus"] = report.overall_status;
    json["categories"] = std::move(categories);
    json["generatedAt"] = report.generated_at;
    return json;
}

commands::CommandResult get_health_report_command(commands::CommandContext& context) {
    state::AppState& app = *context.state;
    // Any answer other than Granted counts as no access, which costs 10 points in the security
    // category once a scan has been run.
    const bool full_disk_access = state::probe_full_disk_access() == state::FullDiskAccess::Granted;
    const auto security = security::load_security_status(*app.db, full_disk_access);
    if (!security) return commands::app_failure(security.error());
    settings::PrivacyMode privacy_mode{};
    {
        // A shared lock is enough for reading. The mode is copied out so that the settings are
        // unlocked again before the report reads the database.
        const std::shared_lock lock(app.settings_mutex);
        privacy_mode = app.settings->privacy_mode;
    }
    const auto vault_exists = vault::is_vault_initialized(*app.db);
    if (!vault_exists) return commands::app_failure(vault_exists.error());
    // The temporary environment lives until this call has ended, and the report holds no reference
    // to it.
    const auto report = compute_health_report(*app.db, *security, *vault_exists, privacy_mode, HealthEnvironment{});
    if (!report) return commands::app_failure(report.error());
    return serialize_health_report(*report);
}

}  // namespace velmor::home
