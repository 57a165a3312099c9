// The health score: six categories scored 0–100 from what the program already
// holds, each with its reasons and suggested fixes, and their weighted average.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/command.hpp"
#include "error/error.hpp"
#include "platform/kernel_stats.hpp"
#include "settings/settings.hpp"
#include "storage/volume.hpp"
#include "support/time.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::security {
struct SecurityStatus;
}

namespace velmor::home {

struct HealthFix {
    std::string label;
    std::string route;  // a route of the front end; the back end only names it
};

struct HealthCategory {
    std::string id;
    std::string label;
    std::optional<std::uint8_t> score;  // 0–100; none when not assessed
    std::string status;
    std::vector<std::string> reasons;
    std::vector<HealthFix> fixes;
};

struct HealthReport {
    std::optional<std::uint8_t> overall;  // none when the assessed weight is below 0.3
    std::string overall_status;
    std::vector<HealthCategory> categories;  // always six, storage to organization
    std::string generated_at;
};

// "Not assessed", "Excellent" (90+), "Good" (75+), "Fair" (55+) or "Needs attention".
[[nodiscard]] std::string_view health_grade(std::optional<std::uint8_t> score);

// What the report reads besides the database: the running system by default;
// tests put fakes and a fixed clock here.
struct HealthEnvironment {
    std::function<error::Result<storage::VolumeUsage>()> read_volume = &storage::read_data_volume_usage;
    std::shared_ptr<const platform::KernelStats> kernel = platform::new_proc_kernel_stats();
    std::function<support::SystemTime()> now = [] { return support::SystemTime(std::chrono::system_clock::now()); };
};

// A fresh report; `security` is the caller's (one without a last scan leaves
// that category unassessed). Fails only with a database error, never with a
// partial report. Takes the database lock per statement, never across the
// volume or kernel reads.
[[nodiscard]] error::Result<HealthReport> compute_health_report(database::Db& db,
                                                                const security::SecurityStatus& security,
                                                                bool vault_exists, settings::PrivacyMode privacy_mode,
                                                                const HealthEnvironment& environment);

// {"overall", "overallStatus", "categories", "generatedAt"}; absent scores are null.
[[nodiscard]] nlohmann::ordered_json serialize_health_report(const HealthReport& report);

// No argument; replies the report.
[[nodiscard]] commands::CommandResult get_health_report_command(commands::CommandContext& context);

}  // namespace velmor::home
