/*
 * Lists recorded cleanups and puts their items back where they came from, either a whole operation
 * or one item at a time. Both ways share a path: refuse while any item is pending, mark the item
 * "restoring", move it on disk, record the outcome, then update the operation and remove the
 * folders it had made. The mark must come before the move, since it is what lets an interrupted
 * run be settled later. The database mutex is held for short statements and released during disk
 * work, so the status column, not the lock, keeps two restores off the same item.
 */
#include "cleanup/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "support/path_components.hpp"
#include "logging/log.hpp"
#include "platform/directory.hpp"
#include "platform/file_revealer.hpp"
#include "platform/trash.hpp"
#include "support/time.hpp"

namespace velmor::cleanup {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::cleanup::history";
constexpr std::uint32_t kDefaultHistoryLimit = 50;
constexpr std::uint32_t kMaxHistoryLimit = 500;

error::AppError not_reversible(std::string message) {
    return error::make_error(error::ErrorKind::NotReversible, std::move(message));
}

// A dangling link counts as existing because lstat looks at the link itself. Any lstat failure
// reads as absent, not only a missing file, so put_item_back still relies on its no-replace
// rename.
bool exists_without_following(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}

// `condition` is pasted into the SQL straight after "id = ?3", so it must be fixed text that
// starts with a space and "AND", never a value from outside. Matching no row still counts as
// success. The undone time is rewritten on each update that matches, so it tells of the latest
// restore.
error::Result<void> set_operation_status(database::Db& db, std::string_view id, std::string_view status,
                                         std::string_view condition) {
    std::lock_guard lock(db.mutex);
    const std::string sql =
        fmt::format("UPDATE cleanup_operations SET status = ?1, undone_at = ?2 WHERE id = ?3{}", condition);
    auto updated = db.connection.run(sql, status, support::now_rfc3339(), id);
    if (!updated) return error::fail(std::move(updated.error()));
    return {};
}

// Carries the operation's id beside the item, because restoring one item also has to check, count
// and update its operation.
struct StoredItem {
    std::string operation_id;
    CleanupItem item;
};

error::Result<StoredItem> load_item(database::Db& db, std::int64_t item_id) {
    std::lock_guard lock(db.mutex);
    return database::query_one(
        db.connection,
        "SELECT operation_id, id, original_path, current_path, size_bytes, status, error_kind FROM cleanup_items "
        "WHERE id = ?1",
        [](database::Statement& row) -> error::Result<StoredItem> {
            auto operation_id = row.column_text(0);
            if (!operation_id) return error::fail(std::move(operation_id.error()));
            // Column 0 is the operation id, so the item's own columns start at 1. The SELECT order
            // and this offset have to change together.
            auto item = read_cleanup_item_row(row, 1);
            if (!item) return error::fail(std::move(item.error()));
            return StoredItem{std::move(*operation_id), std::move(*item)};
        },
        item_id);
}

// An item about to be put back is marked "restoring" first, its error kind
// kept (so "restore_failed" can be told from "done"): a run cut short between
// the move and its record is settled from the disk at the next start-up.
error::Result<void> mark_restoring(database::Db& db, std::int64_t item_id) {
    std::lock_guard lock(db.mutex);
    auto updated = db.connection.run(
        "UPDATE cleanup_items SET status = 'restoring' WHERE id = ?1 AND status IN ('done','restore_failed')",
        item_id);
    if (!updated) return error::fail(std::move(updated.error()));
    // No row changed means the item is no longer "done" or "restore_failed", for instance because
    // another call marked it after this one loaded it. Stopping here keeps two calls from moving
    // the same item.
    if (*updated == 0) return error::fail(error::make_error(error::ErrorKind::NotFound));
    return {};
}

// An operation whose moves are still being recorded is not undone under them.
error::Result<void> refuse_running(database::Db& db, std::string_view operation_id) {
    std::lock_guard lock(db.mutex);
    auto pending = database::query_one(
        db.connection, "SELECT count(*) FROM cleanup_items WHERE operation_id = ?1 AND status = 'pending'",
        [](database::Statement& row) { return row.column_int64(0); }, operation_id);
    if (!pending) return error::fail(std::move(pending.error()));
    if (*pending > 0) return error::fail(not_reversible("the operation is still running"));
    return {};
}

error::Result<std::int64_t> count_items_left(database::Db& db, std::string_view operation_id) {
    std::lock_guard lock(db.mutex);
    return database::query_one(
        db.connection, "SELECT count(*) FROM cleanup_items WHERE operation_id = ?1 AND status = 'done'",
        [](database::Statement& row) { return row.column_int64(0); }, operation_id);
}

// The wording is for the log only. POSIX lets rmdir report a folder with content as either
// ENOTEMPTY or EEXIST, so both give the same text.
std::string_view rmdir_outcome(int err) {
    switch (err) {
        case ENOTEMPTY:
        case EEXIST: return "not empty";
        case ENOTDIR: return "not a folder";
        default: return "refused";
    }
}

}  // namespace

// Takes the bare connection and no lock, so guarding it is up to the caller. `folders` must be in
// the order they were made, outer before inner: /a then /a/b get positions 0 and 1, and removal
// reads them backwards, /a/b first.
error::Result<void> record_created_folders(database::Connection& connection, std::string_view operation_id,
                                           const std::vector<std::string>& folders) {
    auto insert = connection.prepare(
        "INSERT OR IGNORE INTO cleanup_created_folders(operation_id, path, position) VALUES (?1, ?2, ?3)");
    if (!insert) return error::fail(std::move(insert.error()));
    std::int64_t position = 0;
    for (const std::string& folder : folders) {
        // The one prepared statement serves every folder, and SQLite refuses new bindings on a
        // statement that has been stepped and not reset.
        insert->reset();
        if (auto bound = insert->bind_all(operation_id, folder, position++); !bound) return error::fail(std::move(bound.error()));
        if (auto stepped = insert->step(); !stepped) return error::fail(std::move(stepped.error()));
    }
    return {};
}

// Works in three steps: read the paths under the lock, remove the folders without it, then delete
// the rows of those that are gone. A folder that could not be removed keeps its row, so a later
// restore from the same operation tries it again.
error::Result<void> remove_created_folders(database::Db& db, std::string_view operation_id) {
    error::Result<std::vector<std::string>> folders;
    {
        std::lock_guard lock(db.mutex);
        // A folder made later sits inside one made earlier: the newest go first.
        folders = database::query_all(
            db.connection,
            "SELECT path FROM cleanup_created_folders WHERE operation_id = ?1 ORDER BY position DESC",
            [](database::Statement& row) { return row.column_text(0); }, operation_id);
    }
    if (!folders) return error::fail(std::move(folders.error()));
    std::vector<std::string> gone;
    for (const std::string& folder : *folders) {
        // rmdir removes only an empty folder and never follows a link put in its place.
        if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) {
            // A folder that is already missing counts as gone. This also covers a run that removed
            // the folder but failed to delete its row: the next run meets ENOENT and clears it.
            gone.push_back(folder);
        } else {
            logging::info(kTarget, "made folder kept", {{"operation", std::string(operation_id)},
                                                        {"reason", std::string(rmdir_outcome(errno))}});
        }
    }
    std::lock_guard lock(db.mutex);
    for (const std::string& folder : gone) {
        auto forgotten = db.connection.run(
            "DELETE FROM cleanup_created_folders WHERE operation_id = ?1 AND path = ?2", operation_id, folder);
        if (!forgotten) return error::fail(std::move(forgotten.error()));
    }
    return {};
}

error::Result<std::vector<CleanupOperation>> list_cleanup_history(database::Db& db,
                                                                  std::optional<std::uint32_t> limit) {
    // No limit gives 50, a limit of 0 becomes 1 and 9000 becomes 500.
    const std::uint32_t count = std::clamp(limit.value_or(kDefaultHistoryLimit), std::uint32_t{1}, kMaxHistoryLimit);
    error::Result<std::vector<std::string>> ids;
    {
        std::lock_guard lock(db.mutex);
        ids = database::query_all(
            db.connection, "SELECT id FROM cleanup_operations ORDER BY created_at DESC LIMIT ?1",
            [](database::Statement& row) { return row.column_text(0); }, count);
    }
    if (!ids) return error::fail(std::move(ids.error()));
    return collect_cleanup_operations(db, *ids);
}

// Keeps the order of `ids`, which is how the history stays newest first. One operation that fails
// to load fails the whole list.
error::Result<std::vector<CleanupOperation>> collect_cleanup_operations(database::Db& db,
                                                                        const std::vector<std::string>& ids) {
    std::vector<CleanupOperation> operations;
    operations.reserve(ids.size());
    for (const std::string& id : ids) {
        auto operation = load_cleanup_operation(db, id);
        if (!operation) return error::fail(std::move(operation.error()));
        operations.push_back(std::move(*operation));
    }
    return operations;
}

// Touches only the disk and the Trash's own bookkeeping; the callers write the item's status
// before and after. Both existence checks come before any folder is made, so a refusal by either
// leaves the disk unchanged.
error::Result<void> put_item_back(platform::Trash& trash, const CleanupItem& item) {
    if (!item.current_path) return error::fail(not_reversible("no recorded location"));
    const std::string& current = *item.current_path;
    const std::string& original = item.original_path;
    if (!exists_without_following(current)) {
        return error::fail(not_reversible("the item is no longer in the Trash (it may have been emptied)"));
    }
    if (exists_without_following(original)) {
        return error::fail(not_reversible("a file already exists at the original location"));
    }
    if (original != "/") {
        const std::string parent(support::lexical_parent_or_root(original));
        std::error_code made;
        std::filesystem::create_directories(parent, made);  // mode 0777 before the umask
        // The error code is tested rather than the return value, because create_directories also
        // returns false when the folder is already there.
        if (made) return error::fail(error::app_error_from_io_at_path(made, parent));
    }
    // A file that appeared at the original place since the check above is
    // never replaced: the rename itself refuses.
    const std::error_code moved = platform::rename_no_replace(AT_FDCWD, current.c_str(), AT_FDCWD, original.c_str());
    if (moved == std::errc::file_exists) {
        return error::fail(not_reversible("a file already exists at the original location"));
    }
    if (moved) return error::fail(error::app_error_from_io_at_path(moved, current));
    // Reached only after the rename succeeded, so an item that is still in the Trash is not
    // forgotten.
    trash.forget_trashed_item(current, original);
    return {};
}

// Overwrites the error kind along with the status, so a caller that wants to keep the old kind
// must pass it in. Unlike mark_restoring it does not look at the current status.
error::Result<void> set_cleanup_item_status(database::Db& db, std::int64_t item_id, std::string_view status,
                                            std::optional<std::string_view> error_kind) {
    std::lock_guard lock(db.mutex);
    auto updated = db.connection.run("UPDATE cleanup_items SET status = ?1, error_kind = ?2 WHERE id = ?3", status,
                                     error_kind, item_id);
    if (!updated) return error::fail(std::move(updated.error()));
    return {};
}

// An item that cannot be put back is recorded as "restore_failed" and the loop goes on, while a
// database error ends the undo at once. With three "done" items of which one fails, restored is 2,
// failed is 1 and the operation becomes "partially_undone".
error::Result<CleanupOperation> undo_cleanup(database::Db& db, platform::Trash& trash, std::string_view operation_id) {
    auto operation = load_cleanup_operation(db, operation_id);
    if (!operation) return operation;
    if (!operation->reversible) return error::fail(not_reversible("this operation was recorded as irreversible"));
    if (auto running = refuse_running(db, operation_id); !running) return error::fail(std::move(running.error()));
    std::uint64_t restored = 0;
    std::uint64_t failed = 0;
    for (const CleanupItem& item : operation->items) {
        // Items that failed an earlier undo are skipped here; restore_cleanup_item is the way to
        // try them again.
        if (item.status != "done") continue;
        if (auto marked = mark_restoring(db, item.id); !marked) return error::fail(std::move(marked.error()));
        const auto put_back = put_item_back(trash, item);
        const auto recorded =
            put_back ? set_cleanup_item_status(db, item.id, "restored", std::nullopt)
                     : set_cleanup_item_status(db, item.id, "restore_failed", error::error_kind_name(put_back.error()));
        // The disk has already changed or refused by now, so the item stays "restoring" if its
        // outcome cannot be written.
        if (!recorded) return error::fail(recorded.error());
        ++(put_back ? restored : failed);
    }
    // Checked before the status is written, so undoing an operation a second time is refused and
    // its undone time is kept.
    if (restored + failed == 0) return error::fail(not_reversible("nothing left to restore"));
    const std::string_view status = failed == 0 ? "undone" : "partially_undone";
    if (auto updated = set_operation_status(db, operation_id, status, ""); !updated) {
        return error::fail(updated.error());
    }
    // Comes after the moves because rmdir takes only empty folders, and the moves may just have
    // emptied these.
    if (auto removed = remove_created_folders(db, operation_id); !removed) return error::fail(removed.error());
    logging::info(kTarget, "undo executed",
                  {{"operation", std::string(operation_id)}, {"restored", restored}, {"failed", failed}});
    // Read afresh, since the copy loaded at the top still holds the statuses from before the undo.
    return load_cleanup_operation(db, operation_id);
}

// Accepts "restore_failed" as well as "done", so a failed item can be retried. A failed attempt
// returns the item to its earlier status and error kind, where undo_cleanup would record a new
// failure.
error::Result<CleanupItem> restore_cleanup_item(database::Db& db, platform::Trash& trash, std::int64_t item_id) {
    auto stored = load_item(db, item_id);
    if (!stored) return error::fail(std::move(stored.error()));
    CleanupItem& item = stored->item;
    if (item.status != "done" && item.status != "restore_failed") {
        return error::fail(not_reversible(fmt::format("item is {}", item.status)));
    }
    if (auto running = refuse_running(db, stored->operation_id); !running) {
        return error::fail(std::move(running.error()));
    }
    // Changes only the database row. `item` in memory keeps the old status and error kind, which
    // the failure branch below writes back.
    if (auto marked = mark_restoring(db, item.id); !marked) return error::fail(std::move(marked.error()));
    if (auto put_back = put_item_back(trash, item); !put_back) {
        // Back as it was; should even this fail, start-up finds the item where it is.
        (void)set_cleanup_item_status(db, item.id, item.status, item.error_kind);
        return error::fail(std::move(put_back.error()));
    }
    if (auto recorded = set_cleanup_item_status(db, item.id, "restored", std::nullopt); !recorded) {
        return error::fail(std::move(recorded.error()));
    }
    // Counted after this item became "restored", so it is not included: of three "done" items,
    // restoring one leaves 2 and gives "partially_undone", and restoring the last leaves 0 and
    // gives "undone".
    auto left = count_items_left(db, stored->operation_id);
    if (!left) return error::fail(std::move(left.error()));
    // Only an operation that still counts moved items changes; an undone one keeps its status and time.
    const std::string_view status = *left > 0 ? "partially_undone" : "undone";
    if (auto updated = set_operation_status(db, stored->operation_id, status,
                                            " AND status IN ('completed','partial','partially_undone')");
        !updated) {
        return error::fail(std::move(updated.error()));
    }
    if (auto removed = remove_created_folders(db, stored->operation_id); !removed) {
        return error::fail(std::move(removed.error()));
    }
    item.status = "restored";
    item.error_kind.reset();
    // `item` is a reference into `stored`, so without the move it would be copied.
    return std::move(item);
}

// Emptiness is tested first because front() on an empty view is undefined.
error::Result<void> reveal_in_file_manager(platform::FileRevealer& revealer, std::string_view path) {
    if (path.empty() || path.front() != '/') return error::fail(error::invalid_path_error("path must be absolute"));
    // lstat and every opener read the path only up to a NUL: it would show another item.
    if (path.find('\0') != std::string_view::npos) {
        return error::fail(error::invalid_path_error("path contains a NUL byte"));
    }
    // A string_view need not end in a NUL, which lstat requires, hence the copy.
    const std::string text(path);
    struct stat status{};
    // lstat rather than stat, so a link whose target is gone can still be shown. A missing path
    // fails here, before the revealer is called.
    if (::lstat(text.c_str(), &status) != 0) return error::fail(error::app_error_from_errno_at_path(errno, text));
    return revealer.reveal(text);
}

}  // namespace velmor::cleanup
