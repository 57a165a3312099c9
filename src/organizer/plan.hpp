// src/organizer/plan.hpp: an organisation plan (proposed moves checked one by
// one against the safety policy and the disk), and the cache of recent plans.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "filesystem/safety.hpp"
#include "organizer/folders.hpp"

namespace velmor::organizer {

// One move as a plan maker proposes it.
struct ProposedMove {
    std::string source;
    std::string destination;  // folder and file name
    std::string reason;
    float confidence = 0;
};

// One checked move. Paths are UTF-8 text: a source that is not valid UTF-8 is
// rejected, so the text of a valid operation names exactly the file to move.
struct PlanOperation {
    std::uint64_t index = 0;
    std::string source;
    std::string destination;  // the final one when valid, else as proposed
    std::string reason;       // at most kMaxReasonCharacters
    float confidence = 0;     // within 0..1
    std::uint64_t size_bytes = 0;
    filesystem::SafetyLevel safety = filesystem::SafetyLevel::Blocked;
    bool valid = false;
    std::optional<std::string> rejection;  // the display text of the refusal
    bool renamed = false;
};

struct OrganizationPlan {
    std::string id;
    std::string origin;  // "rules" or "ai"
    OrganizerFolder folder = OrganizerFolder::Downloads;
    std::optional<std::string> instruction;
    std::optional<std::string> summary;
    std::string created_at;
    std::vector<PlanOperation> operations;  // by index
    std::uint64_t valid_count = 0;
    std::uint64_t rejected_count = 0;
    std::vector<std::string> data_sent;
};

inline constexpr std::size_t kMaxReasonCharacters = 300;
inline constexpr std::size_t kMaxCachedPlans = 16;

// Members in declared order; the confidence as the shortest text of the float.
[[nodiscard]] nlohmann::ordered_json write_organization_plan_json(const OrganizationPlan& plan);

// A new id, created now, the counts taken from `operations`.
[[nodiscard]] OrganizationPlan build_organization_plan(std::string origin, OrganizerFolder folder,
                                                       std::optional<std::string> instruction,
                                                       std::optional<std::string> summary,
                                                       std::vector<PlanOperation> operations,
                                                       std::vector<std::string> data_sent);

// One operation per move, in order, `index` its position. Never fails: every
// problem is the rejection of its move. Two moves never get one destination.
[[nodiscard]] std::vector<PlanOperation> validate_plan_operations(const filesystem::SafetyPolicy& policy,
                                                                  const std::vector<ProposedMove>& moves);

// `path` when nothing is there, else the first free "stem N.ext" for N from 2
// to 9999 in the same folder, else "stem <uuid>.ext" unchecked.
[[nodiscard]] std::string unique_free_path(std::string_view path);

// The checks of a destination folder (normalised) against one form of the
// home folder: inside it but not the home folder itself, not in its Library
// or the application's data folder, not hidden, not in a source repository.
// The refusal, or nothing when the folder may receive files.
[[nodiscard]] std::optional<error::AppError> check_destination_folder(const filesystem::SafetyPolicy& policy,
                                                                     std::string_view folder, std::string_view home,
                                                                     std::span<const std::string> data_dir_forms);

// The move an operation stands for, to check it again.
[[nodiscard]] ProposedMove proposed_move_of(const PlanOperation& operation);

// The recent plans, newest first, at most kMaxCachedPlans entries (a plan
// validated again is a new entry with the same id). The lock is held only to
// copy a plan in or out.
class PlanCache {
public:
    void cache(const OrganizationPlan& plan);
    [[nodiscard]] std::optional<OrganizationPlan> find(std::string_view id) const;
    void forget(std::string_view id);
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<OrganizationPlan> plans_;
};

// The body of validate_organization_plan: the valid operations checked again
// (rejected ones kept as they are), the new version cached and returned.
// NotFound for a plan that is not in the cache.
[[nodiscard]] error::Result<OrganizationPlan> revalidate_organization_plan(const filesystem::SafetyPolicy& policy,
                                                                          PlanCache& cache, std::string_view id);

}  // namespace velmor::organizer
