// src/cleanup/operation.hpp: a recorded cleanup operation and its items, as
// stored in cleanup_operations / cleanup_items, read back and written as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"

namespace velmor::database {
struct Db;
class Connection;
class Statement;
}  // namespace velmor::database

namespace velmor::cleanup {

struct CleanupItem {
    std::int64_t id = 0;        // row id, assigned by the database
    std::string original_path;  // where the item was (its parent's links resolved once moved)
    std::optional<std::string> current_path;  // where it is now; absent when it was not moved
    std::uint64_t size_bytes = 0;             // allocated bytes just before the move; 0 when not moved
    std::string status;  // "done", "skipped", "failed", "restored" or "restore_failed"
    std::optional<std::string> error_kind;  // why it was skipped or failed, as an AppError kind name
};

struct CleanupOperation {
    std::string id;
    std::string source;  // the request's source, or "organizer"
    std::string kind;    // "trash", or "move" for organizer operations
    std::string status;  // "completed", "partial", "failed", "undone" or "partially_undone"
    std::string created_at;
    std::optional<std::string> undone_at;
    std::uint64_t total_bytes = 0;
    std::uint64_t item_count = 0;  // items moved, not items recorded
    bool reversible = true;
    std::string summary;
    std::vector<CleanupItem> items;  // by item id
};

// The operation with its items; NotFound for an unknown id.
[[nodiscard]] error::Result<CleanupOperation> load_cleanup_operation(database::Db& db, std::string_view id);

// What an operation's items add up to, counted in the database.
struct ItemCounts {
    std::uint64_t recorded = 0;
    std::uint64_t done = 0;
    std::uint64_t done_bytes = 0;  // size_bytes of the "done" items
};
// Under the database lock, which the caller holds.
[[nodiscard]] error::Result<ItemCounts> count_operation_items(database::Connection& connection,
                                                              std::string_view operation_id);

// One item from the columns id, original_path, current_path, size_bytes,
// status, error_kind of the current row, starting at `first_column`.
[[nodiscard]] error::Result<CleanupItem> read_cleanup_item_row(database::Statement& row, int first_column);

// The JSON form as a value with its keys in alphabetical order (job results).
[[nodiscard]] nlohmann::json serialize_cleanup_operation(const CleanupOperation& operation);
// The JSON form with its keys in declared order (command replies).
[[nodiscard]] nlohmann::ordered_json write_cleanup_operation_json(const CleanupOperation& operation);
[[nodiscard]] nlohmann::ordered_json write_cleanup_item_json(const CleanupItem& item);

}  // namespace velmor::cleanup
