// src/cleanup/execute.hpp: moving a confirmed selection to the Trash, item by
// item, each checked again against the path-safety policy at the moment of its
// move, and recording it as one undoable operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "cleanup/operation.hpp"
#include "error/error.hpp"
#include "filesystem/safety.hpp"
#include "support/json_reader.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::jobs {
class JobProgress;
}
namespace velmor::platform {
class Trash;
}
namespace velmor::state {
struct AppState;
}

namespace velmor::cleanup {

// The most paths one operation takes.
inline constexpr std::size_t kMaxCleanupPaths = 20000;

struct ExecuteRequest {
    std::string source;  // the feature the selection comes from
    std::vector<std::string> paths;
    bool confirmed = false;
    bool acknowledge_review = false;  // the user acknowledged the items that need review
};

// An object (unknown keys ignored) or an array of 3 or 4 values in field order.
[[nodiscard]] support::ReadResult<ExecuteRequest> read_execute_request(const nlohmann::json& value);

// Normalised, without duplicates and without paths inside another selected
// path, in input order. Refuses an empty or oversized selection and the first
// path that is not absolute and normalisable.
[[nodiscard]] error::Result<std::vector<std::string>> normalize_cleanup_selection(
    const std::vector<std::string>& paths);

// The purpose each selected (normalised) path is checked under.
using PurposeForPath = std::function<filesystem::SafetyPurpose(std::string_view path)>;

// The one rule a preview and an execution share for each selected path: the
// path-safety verdict, raised to blocked for an item that `trash` already
// holds (a cleanup would have nothing to do with it but fail).
[[nodiscard]] filesystem::PathSafety judge_cleanup_item(const filesystem::SafetyPolicy& policy,
                                                        const platform::Trash& trash, std::string_view path,
                                                        filesystem::SafetyPurpose purpose);

struct TrashMove {
    std::string original_path;  // the path with its parent's links resolved
    std::string trashed_path;
    std::uint64_t size_bytes = 0;
};

struct TrashMoveFailure {
    error::AppError error;
    std::string original_path;  // the path to record with the failure
};

// What an operation of kind "trash" says of its items.
struct OperationTotals {
    std::uint64_t moved = 0;
    std::uint64_t total_bytes = 0;
    std::string status;   // "failed" when nothing moved, "completed" when every recorded item did, else "partial"
    std::string summary;  // "Moved {n} item(s) to Trash"
};
[[nodiscard]] OperationTotals operation_totals(std::uint64_t moved, std::uint64_t recorded, std::uint64_t total_bytes);

// Told the move of an item before it happens (its resolved origin, its
// planned place in the Trash, its size); a failure keeps the item in place.
using BeforeCleanupMove = std::function<error::Result<void>(const TrashMove& planned)>;

// Checks `path` once more, resolves its parent, opens the parent without
// following links, measures the item and hands it to `trash` relative to that
// descriptor. Failures after the item was counted on `progress` raise its error count.
[[nodiscard]] tl::expected<TrashMove, TrashMoveFailure> move_to_trash(const filesystem::SafetyPolicy& policy,
                                                                      platform::Trash& trash, std::string_view path,
                                                                      filesystem::SafetyPurpose purpose,
                                                                      jobs::JobProgress& progress,
                                                                      const BeforeCleanupMove& before_move = {});

// Moves the request's paths to the Trash, recording before it moves: the
// operation with one pending item per path first, each item's place in the
// Trash before its move, the outcomes in batches, the totals at the end; the
// result is the operation as read back. A record that cannot be written stops
// the moves and fails the call; what moved stays pending for start-up to settle.
[[nodiscard]] error::Result<CleanupOperation> execute_cleanup_request(database::Db& db,
                                                                      const filesystem::SafetyPolicy& policy,
                                                                      platform::Trash& trash, ExecuteRequest request,
                                                                      const PurposeForPath& purpose_for_path,
                                                                      jobs::JobProgress& progress);

// The body of the "cleanup" job: every path under the purpose cleanup; the
// result is the operation's JSON form.
[[nodiscard]] error::Result<nlohmann::json> run_execute_cleanup_job(state::AppState& state, ExecuteRequest request,
                                                                    jobs::JobProgress& progress);

}  // namespace velmor::cleanup
