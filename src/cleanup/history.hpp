// src/cleanup/history.hpp: the list of recorded operations, undoing a whole
// operation, restoring one item, and showing a file in the file manager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/operation.hpp"
#include "error/error.hpp"

namespace velmor::database {
class Connection;
struct Db;
}
namespace velmor::platform {
class FileRevealer;
class Trash;
}  // namespace velmor::platform

namespace velmor::cleanup {

// Newest first; `limit` 50 when absent, 0 counts as 1, at most 500.
[[nodiscard]] error::Result<std::vector<CleanupOperation>> list_cleanup_history(database::Db& db,
                                                                                std::optional<std::uint32_t> limit);

// Each id loaded in order; the first error ends the collection.
[[nodiscard]] error::Result<std::vector<CleanupOperation>> collect_cleanup_operations(
    database::Db& db, const std::vector<std::string>& ids);

// Moves the item from its current path back to its original path, never
// over something that is there now; recreates the original folder when it
// is gone. Once back, the Trash forgets it.
[[nodiscard]] error::Result<void> put_item_back(platform::Trash& trash, const CleanupItem& item);

[[nodiscard]] error::Result<void> set_cleanup_item_status(database::Db& db, std::int64_t item_id,
                                                          std::string_view status,
                                                          std::optional<std::string_view> error_kind);

// Puts back every item still in state "done"; failures are recorded on the
// items ("restore_failed") and never stop the undo. The operation as read back.
[[nodiscard]] error::Result<CleanupOperation> undo_cleanup(database::Db& db, platform::Trash& trash,
                                                           std::string_view operation_id);

// Puts back one item in state "done" or "restore_failed"; the item as restored.
// A failure changes nothing.
[[nodiscard]] error::Result<CleanupItem> restore_cleanup_item(database::Db& db, platform::Trash& trash,
                                                              std::int64_t item_id);

// Records, inside the caller's transaction, the folders an operation made
// (outermost first), so that undoing it can remove them.
[[nodiscard]] error::Result<void> record_created_folders(database::Connection& connection,
                                                         std::string_view operation_id,
                                                         const std::vector<std::string>& folders);

// Removes the folders the operation made that are empty now, deepest first,
// and forgets them; a folder that still holds anything stays, and is tried
// again after a later restore. Only rmdir is used, which never removes content.
[[nodiscard]] error::Result<void> remove_created_folders(database::Db& db, std::string_view operation_id);

// Checks the path (absolute, present) and shows it in the file manager.
[[nodiscard]] error::Result<void> reveal_in_file_manager(platform::FileRevealer& revealer, std::string_view path);

}  // namespace velmor::cleanup
