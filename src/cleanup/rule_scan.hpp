// The engine behind Smart Clean and the developer scan: turns cleanup rules
// into measured, judged findings and records the scan in one transaction.
// It never moves or deletes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "state/risk_totals.hpp"
#include "cleanup/rules.hpp"
#include "error/error.hpp"
#include "filesystem/safety.hpp"

namespace velmor::database { struct Db; }
namespace velmor::jobs { class JobProgress; }

namespace velmor::cleanup {

using state::RiskTotals;

// An item found but not yet measured.
struct RuleCandidate {
    std::string path;        // absolute
    std::size_t rule_index;  // into the scan's rules
};

// What the cleanup screens may do with a finding.
enum class CleanupAction { MoveToTrash = 0, Review = 1, None = 2 };

// "move_to_trash", "review" or "none".
[[nodiscard]] std::string_view cleanup_action_text(CleanupAction action) noexcept;

struct CleanupFinding {
    std::string id;  // first 16 hex digits of BLAKE3 of the path's bytes: stable across scans
    std::string rule_id;
    std::string rule_name;
    std::string name;  // the rule's title when its first root is whole, else the item's file name
    std::string path;  // display text
    std::uint64_t size_bytes = 0;  // allocated bytes
    std::uint64_t item_count = 1;  // entries that are not folders, at least 1
    std::string reason;
    std::string impact;
    std::string recovery;
    filesystem::SafetyLevel risk = filesystem::SafetyLevel::Safe;
    std::vector<std::string> safety_reasons;
    float confidence = 0.0f;
    CleanupAction action = CleanupAction::None;
    std::string category;
    std::optional<std::int64_t> modified_at;  // Unix seconds of the item itself; absent when unreadable
};

struct RuleScanSummary {
    std::string scan_id;  // the job id; also the scan_history id
    std::string kind;     // "smart_clean" or "developer"
    std::string started_at;
    std::string finished_at;
    std::vector<CleanupFinding> findings;  // largest first; equal sizes in discovery order
    RiskTotals safe;
    RiskTotals review;
    RiskTotals protected_;  // also every finding whose action is "none"
    std::uint64_t errors = 0;
};

// JSON forms with the keys in sorted order (findings as camelCase records).
void to_json(nlohmann::json& json, const CleanupFinding& finding);
void to_json(nlohmann::json& json, const RuleScanSummary& summary);

// The scan_history summary text: compact {"findings","protected","review","safe"}.
[[nodiscard]] std::string rule_scan_summary_text(const RuleScanSummary& summary);

// The items one root of `rule` yields right now, in listing order. `now` is
// the scan's Unix time in seconds, against which every age is measured.
// Missing or unreadable folders and entries yield nothing.
[[nodiscard]] std::vector<std::string> expand_rule_root(const CleanupRule& rule, const RuleRoot& root,
                                                        std::int64_t now);

// Discovery, measuring and recording of one scan. `extra_candidates` are items
// the caller found itself; they are claimed before any rule is expanded.
// Fails with ScanCancelled (nothing written) or a Database error (nothing
// of the scan stored).
[[nodiscard]] error::Result<RuleScanSummary> run_rule_scan(database::Db& db, const filesystem::SafetyPolicy& policy,
                                                           std::string_view kind,
                                                           const std::vector<CleanupRule>& rules,
                                                           std::vector<RuleCandidate> extra_candidates,
                                                           jobs::JobProgress& progress);

}  // namespace velmor::cleanup
