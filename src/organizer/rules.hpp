// src/organizer/rules.hpp: the offline plan: screenshots by month, photos and
// videos by year in the Pictures folder, other files into kind folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "organizer/folders.hpp"
#include "organizer/plan.hpp"

namespace velmor::organizer {

// The moves the rules propose for a listing of `folder` (at `folder_path`),
// in listing order; files no rule moves are left out. Screenshots go to
// `pictures_path`/Screenshots.
[[nodiscard]] std::vector<ProposedMove> propose_rule_moves(OrganizerFolder folder, const std::string& folder_path,
                                                           const std::string& pictures_path,
                                                           const FolderListing& listing);

// "%Y-%m" or "%Y" of the creation time, else the modification time, in UTC;
// "Unknown" for a time that makes no date.
[[nodiscard]] std::string time_folder_name(const filesystem::FileRecord& file, const char* format);

// The body of create_rule_organization_plan: lists the folder, proposes,
// validates, caches a copy and returns the plan. A listing failure fails it.
[[nodiscard]] error::Result<OrganizationPlan> create_rule_organization_plan(const filesystem::SafetyPolicy& policy,
                                                                           PlanCache& cache, OrganizerFolder folder);

}  // namespace velmor::organizer
