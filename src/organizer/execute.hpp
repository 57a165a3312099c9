// src/organizer/execute.hpp: carrying out the chosen moves of a plan, each
// checked again where it really leads, and recording them as one undoable
// cleanup operation of kind 'move'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/operation.hpp"
#include "error/error.hpp"
#include "filesystem/safety.hpp"
#include "organizer/plan.hpp"

namespace velmor::database {
struct Db;
}

namespace velmor::organizer {

// Moves one file to `destination` without following a link swapped into
// either path and without ever replacing a file: the two folders are resolved
// to real paths, the destination's is checked again against the home folder's
// real path, missing folders are made under descriptors opened without
// following links, and the file is renamed between the two descriptors.
// Replies the folders it made for the move, outermost first.
[[nodiscard]] error::Result<std::vector<std::string>> move_within_home(const filesystem::SafetyPolicy& policy, const std::string& source,
                                                   const std::string& destination);

// Runs the valid, selected operations of a cached plan and returns the
// operation as recorded. Before the first move the run is recorded with one
// 'pending' item per chosen operation, so no file moves without a record;
// afterwards the items become the moved and failed ones. The plan leaves the
// cache once the run is recorded.
[[nodiscard]] error::Result<cleanup::CleanupOperation> execute_organization_plan(
    database::Db& db, const filesystem::SafetyPolicy& policy, PlanCache& cache, std::string_view plan_id,
    const std::vector<std::uint64_t>& selected, bool confirmed);

// At start-up: finishes every run that a crash left with 'pending' items. An
// item at its destination and gone from its origin is 'done'; any other is
// 'failed' with the kind "Internal". Returns the number of runs finished.
[[nodiscard]] error::Result<std::size_t> finish_pending_organizer_runs(database::Db& db);

}  // namespace velmor::organizer
