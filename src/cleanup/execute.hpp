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

// Checks `path` once more, resolves its parent, opens the parent without
// following links, measures the item and hands it to `trash` relative to that
// descriptor. Failures after the item was counted on `progress` raise its error count.
[[nodiscard]] tl::expected<TrashMove, TrashMoveFailure> move_to_trash(const filesystem::SafetyPolicy& policy,
                                                                      platform::Trash& trash, std::string_view path,
                                                                      filesystem::SafetyPurpose purpose,
                                                                      jobs::JobProgress& progress);

// Moves the request's paths to the Trash and records the operation in one
// transaction; the result is the operation as read back. A failure to record
// after moves fails the call, and the moved items stay findable in the Trash
// (each one's origin is in its .trashinfo and in the log).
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
