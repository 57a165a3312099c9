// Where each catalogue rule finds its data: the macOS locations the catalogue
// was written for and the Linux locations of the same data, side by side in
// one table keyed by rule id.
#pragma once

#include <string_view>
#include <vector>

#include "cleanup/rules.hpp"

namespace velmor::cleanup {

struct RuleLocations {
    std::string_view rule_id;
    std::vector<RuleRoot> macos;
    // The same data's Linux home. Empty when Linux has none (Xcode, Safari…)
    // or when the macOS location is also the Linux one (~/.npm, ~/.cargo…).
    std::vector<RuleRoot> linux;
};

// One row per catalogue rule with roots, in catalogue order.
[[nodiscard]] std::vector<RuleLocations> rule_locations(const RuleFolders& folders);

// Gives every rule of `rules` its roots from the table: the macOS roots, then
// each Linux root that is not already among them (the same kind of root on
// the same path with the same conditions).
void attach_roots(std::vector<CleanupRule>& rules, const RuleFolders& folders);

// The folder or path a root names.
[[nodiscard]] const std::string& root_path(const RuleRoot& root);

}  // namespace velmor::cleanup
