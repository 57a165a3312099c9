// The front page's one record: the figures other features already stored,
// and a short ranked list of what the user should do next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "error/error.hpp"

namespace velmor::database {
struct Db;
}

namespace velmor::home {

// The stored summary object of the newest completed scan of `kind`, with
// "scannedAt" set to its finished_at and "largest" and "detections" removed;
// nullopt when there is no such scan or its summary is neither a JSON object
// nor JSON null. Fails only on a database error.
[[nodiscard]] error::Result<std::optional<nlohmann::json>> load_last_scan_summary(database::Db& db,
                                                                                std::string_view kind);

// One Smart Clean rule's findings of the newest completed Smart Clean scan.
struct SmartCleanGroup {
    std::string rule_id;
    std::string reason;  // the smallest reason text, in byte order
    std::uint64_t size_bytes = 0;
    std::uint64_t count = 0;
    bool all_safe = false;  // every counted finding has the risk "safe"
    std::string category;   // the smallest category text
};

// The at most five largest groups of findings whose action is not "none",
// read under one hold of the database lock; none without a completed scan.
[[nodiscard]] error::Result<std::vector<SmartCleanGroup>> load_smart_clean_groups(database::Db& db);

// What the ranking reads besides the groups.
struct RecommendationInputs {
    std::uint64_t unresolved_threats = 0;
    std::vector<SmartCleanGroup> groups;        // largest first
    std::vector<std::string> group_titles;      // one per group: the catalogue title, else the rule id
    const nlohmann::json* duplicates = nullptr;    // the stored summary, if any
    const nlohmann::json* applications = nullptr;  // the stored summary, if any
    std::optional<std::uint64_t> weak_or_reused;   // logins weak, reused or both, of a stored password-health summary
};

// At most six {"id", "title", "detail", "sizeBytes", "risk", "route"}, most urgent first.
[[nodiscard]] nlohmann::ordered_json rank_recommendations(const RecommendationInputs& inputs);

// No argument; replies the HomeSummary. The first reader that fails ends the
// command with its error.
[[nodiscard]] commands::CommandResult get_home_summary_command(commands::CommandContext& context);

}  // namespace velmor::home
