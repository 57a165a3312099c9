// src/security/startup_assessment.hpp: the judgement of every item that starts
// by itself (who stands behind its program, whether it runs from a hidden or
// temporary place, how much attention it deserves, whether we can switch it
// off), the list the front end shows and the findings the malware scan reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "security/findings.hpp"
#include "security/program_trust.hpp"
#include "security/startup.hpp"

namespace velmor::security {

struct StartupItem {
    std::string id;
    StartupCategory category = StartupCategory::launch_agent;
    std::string path;
    std::string program;
    std::string label;
    SignatureTrust trust = SignatureTrust::NotCode;
    std::optional<std::string> authority;
    bool risky_location = false;
    Severity severity = Severity::Info;
    bool disabled = false;
    bool can_disable = false;
    std::optional<std::string> why_not;
    bool needs_review = false;
};

// What the assessment asks besides the candidate: the inventory's context (for
// the home folders), the package check and the distribution's name.
struct StartupAssessor {
    const StartupContext& context;
    ProgramTrust& program_trust;
    std::string system_vendor;  // empty when the origins file is unreadable
};

// A hidden or temporary place (see the table beside the code).
[[nodiscard]] bool is_risky_location(std::string_view program) noexcept;
[[nodiscard]] Severity startup_severity(StartupCategory category, SignatureTrust trust, bool risky) noexcept;

[[nodiscard]] StartupItem assess_startup_candidate(const StartupCandidate& candidate, const StartupAssessor& assessor);
// Assessed on a task arena of their own, order kept, then sorted by severity
// (highest first), category label and label (bytes).
[[nodiscard]] std::vector<StartupItem> assess_startup_candidates(const std::vector<StartupCandidate>& candidates,
                                                                 const StartupAssessor& assessor);
// Every candidate of the context's locations, assessed and sorted.
[[nodiscard]] std::vector<StartupItem> collect_startup_items(const StartupAssessor& assessor);

// The title and the explanation of a finding about the item.
[[nodiscard]] std::pair<std::string, std::string> describe_startup_findings(const StartupItem& item);
// Switched-on items that need review or whose program is missing, in list order.
[[nodiscard]] std::vector<Detection> startup_item_detections(const std::vector<StartupItem>& items);

[[nodiscard]] nlohmann::ordered_json startup_item_json(const StartupItem& item);
// The reply of the inventory command, over a sorted list.
[[nodiscard]] nlohmann::ordered_json startup_inventory_json(const std::vector<StartupItem>& items);

}  // namespace velmor::security
