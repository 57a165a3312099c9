/*
 * Compares the items a crash left in progress with where their files are now, and rewrites the
 * records to match. Each item step loads its rows under the lock, releases it to look at the disk,
 * then applies its changes in one transaction. Pending moves come first and their operations are
 * recounted; restores follow, and the undo statuses last, as they are derived from the item
 * statuses. Deciding can itself alter the disk, by dropping a leftover source name, and can make
 * the Trash forget a place. An error ends the run, with the earlier steps already committed.
 */
#include "cleanup/recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cleanup/execute.hpp"
#include "database/connection.hpp"
#include "logging/log.hpp"
#include "platform/trash.hpp"
#include "support/time.hpp"

namespace velmor::cleanup {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::cleanup";

// For a pending item `current_path` is the place it was moving to; for a restoring one it is the
// place it was leaving.
struct InterruptedItem {
    std::string operation_id;
    std::int64_t id = 0;
    std::string original_path;
    std::optional<std::string> current_path;
    std::optional<std::string> error_kind;
};

// `where` becomes part of the SQL text, so it must be a fixed condition written in the code, using
// the aliases `i` for items and `o` for operations.
error::Result<std::vector<InterruptedItem>> load_items(database::Db& db, std::string_view where) {
    const std::lock_guard lock(db.mutex);
    return database::query_all(
        db.connection,
        std::string("SELECT i.operation_id, i.id, i.original_path, i.current_path, i.error_kind FROM cleanup_items i "
                    "JOIN cleanup_operations o ON o.id = i.operation_id WHERE ") +
            std::string(where) + " ORDER BY i.id",
        [](database::Statement& row) -> error::Result<InterruptedItem> {
            InterruptedItem item;
            auto operation_id = row.column_text(0);
            auto id = row.column_int64(1);
            auto original = row.column_text(2);
            auto current = row.column_optional_text(3);
            auto error_kind = row.column_optional_text(4);
            // One unreadable column fails the whole load, so nothing is settled from a partial
            // list.
            if (!operation_id || !id || !original || !current || !error_kind) {
                return error::fail(error::make_error(error::ErrorKind::Database));
            }
            return InterruptedItem{std::move(*operation_id), *id, std::move(*original), std::move(*current),
                                   std::move(*error_kind)};
        });
}

// Uses lstat so that a symbolic link counts as the entry itself, even when its target is gone.
std::optional<struct stat> entry_status(const std::string& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// Whether an item moving from `source` to `destination` got there. A move
// that a file system without RENAME_NOREPLACE made as a link and an unlink
// may have left one file under both names: it is finished by dropping the source name.
bool arrived(const std::string& source, const std::string& destination) {
    // Checked first because the source may be unlinked below: that must not happen unless the file
    // exists at the destination.
    const auto at_destination = entry_status(destination);
    if (!at_destination) return false;
    const auto at_source = entry_status(source);
    if (!at_source) return true;
    // The same device and inode mean one file under two names. With inode 80 at both ends on one
    // device, the source name is dropped and the item has arrived; with 80 and 81 they are
    // different files, both stay, and it has not. Folders are left out, as unlink is not how a
    // folder is removed.
    const bool same_file = at_source->st_dev == at_destination->st_dev && at_source->st_ino == at_destination->st_ino &&
                           !S_ISDIR(at_source->st_mode);
    // If the source name can't be removed, the move counts as not finished.
    return same_file && ::unlink(source.c_str()) == 0;
}

// One statement per item, decided from the disk before the lock is taken.
struct ItemChange {
    std::string_view sql;  // ?1 is the item id, ?2 the error kind where it has one
    std::int64_t id = 0;
    std::optional<std::string> error_kind;
};

// The commit is reached only when every statement has succeeded, so the changes of one step are
// recorded together.
error::Result<void> apply_changes(database::Db& db, const std::vector<ItemChange>& changes) {
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    for (const ItemChange& change : changes) {
        // The statement's own text decides how many values are bound, so a change that uses ?2
        // must also fill in `error_kind`.
        auto applied = change.sql.find("?2") == std::string_view::npos
                           ? db.connection.run(change.sql, change.id)
                           : db.connection.run(change.sql, change.id, change.error_kind);
        if (!applied) return error::fail(std::move(applied.error()));
    }
    return transaction->commit();
}

// A cleanup's pending items: moved ones become "done", the others go.
error::Result<std::set<std::string>> settle_pending_moves(database::Db& db, platform::Trash& trash) {
    // Limited to operations of kind "trash"; pending items of other kinds are not touched here.
    auto items = load_items(db, "i.status = 'pending' AND o.kind = 'trash'");
    if (!items) return error::fail(std::move(items.error()));
    std::vector<ItemChange> changes;
    std::set<std::string> operations;
    for (const InterruptedItem& item : *items) {
        // Noted before the outcome is known, so an operation whose items are all dropped is still
        // recounted. The set keeps one entry however many items it had.
        operations.insert(item.operation_id);
        if (item.current_path && arrived(item.original_path, *item.current_path)) {
            changes.push_back({"UPDATE cleanup_items SET status = 'done', error_kind = NULL WHERE id = ?1", item.id, {}});
            continue;
        }
        // The place was reserved but never taken: its record in the Trash goes too.
        if (item.current_path && !entry_status(*item.current_path)) {
            trash.forget_trashed_item(*item.current_path, item.original_path);
        }
        changes.push_back({"DELETE FROM cleanup_items WHERE id = ?1", item.id, {}});
    }
    // Disk changes come before this commit. If the run stops in between, the row is still pending,
    // and the next run finds the source gone and the destination present, which again counts as
    // arrived.
    if (auto applied = apply_changes(db, changes); !applied) return error::fail(std::move(applied.error()));
    return operations;
}

// Items an undo or restore was putting back.
error::Result<void> settle_restores(database::Db& db, platform::Trash& trash) {
    auto items = load_items(db, "i.status = 'restoring'");
    if (!items) return error::fail(std::move(items.error()));
    std::vector<ItemChange> changes;
    for (const InterruptedItem& item : *items) {
        // The arguments are the reverse of those for a pending move: here the item travels from
        // its recorded place back to its original path.
        if (item.current_path && arrived(*item.current_path, item.original_path)) {
            trash.forget_trashed_item(*item.current_path, item.original_path);
            changes.push_back(
                {"UPDATE cleanup_items SET status = 'restored', error_kind = NULL WHERE id = ?1", item.id, {}});
        } else if (item.current_path && entry_status(*item.current_path)) {
            // Still where it was recorded: the state it had, told by its error kind.
            changes.push_back({item.error_kind ? "UPDATE cleanup_items SET status = 'restore_failed' WHERE id = ?1"
                                               : "UPDATE cleanup_items SET status = 'done' WHERE id = ?1",
                               item.id, {}});
        } else {
            // Also taken when no current path was recorded, as there is then no place to look for
            // the item.
            changes.push_back({"UPDATE cleanup_items SET status = 'restore_failed', error_kind = ?2 WHERE id = ?1",
                               item.id, std::string("NotReversible")});
        }
    }
    return apply_changes(db, changes);
}

// The totals of each cleanup that had pending items, counted from its items.
error::Result<void> recount_operations(database::Db& db, const std::set<std::string>& operations) {
    // The lock and transaction span counting and updating, so the stored totals match the items
    // they were counted from.
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    for (const std::string& id : operations) {
        auto counts = count_operation_items(db.connection, id);
        if (!counts) return error::fail(std::move(counts.error()));
        // Dropped items no longer have rows, so they don't count as recorded. Three pending items
        // of which two arrived give 2 done out of 2 recorded.
        const OperationTotals totals = operation_totals(counts->done, counts->recorded, counts->done_bytes);
        auto updated = db.connection.run(
            "UPDATE cleanup_operations SET status = ?2, total_bytes = ?3, item_count = ?4, summary = ?5 WHERE id = ?1",
            id, totals.status, totals.total_bytes, totals.moved, totals.summary);
        if (!updated) return error::fail(std::move(updated.error()));
        logging::warn(kTarget, "interrupted cleanup recorded", {{"operation", id}, {"done", totals.moved}});
    }
    return transaction->commit();
}

// An operation that still says "completed" or "partial" although items were
// put back, or "partially_undone" with nothing left out, was undone up to a
// crash: it gets the status the undo would have written over its items.
error::Result<std::size_t> settle_undo_statuses(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    // Items "restored" and "skipped" give "undone", since only "done" and "restore_failed" count
    // as left out; "restored" and "done" give "partially_undone". The HAVING clause passes over
    // operations where no restore was settled, and the last condition keeps rows that already
    // agree out of the update, so their `undone_at` stays and they are not counted.
    auto changed = db.connection.run(
        "UPDATE cleanup_operations SET status = settled.status, undone_at = ?1 FROM ("
        "  SELECT operation_id, CASE WHEN sum(status = 'done') = 0 AND sum(status = 'restore_failed') = 0"
        "    THEN 'undone' ELSE 'partially_undone' END AS status"
        "  FROM cleanup_items GROUP BY operation_id"
        "  HAVING sum(status IN ('restored', 'restore_failed')) > 0) AS settled "
        "WHERE cleanup_operations.id = settled.operation_id "
        "AND cleanup_operations.status IN ('completed', 'partial', 'partially_undone') "
        "AND cleanup_operations.status != settled.status",
        support::now_rfc3339());
    if (!changed) return error::fail(std::move(changed.error()));
    if (auto committed = transaction->commit(); !committed) return error::fail(std::move(committed.error()));
    return static_cast<std::size_t>(*changed);
}

}  // namespace

error::Result<std::size_t> finish_interrupted_cleanups(database::Db& db, platform::Trash& trash) {
    auto cleanups = settle_pending_moves(db, trash);
    if (!cleanups) return error::fail(std::move(cleanups.error()));
    // Needs the item changes committed above, because the totals are counted from the rows that
    // remain.
    if (auto recounted = recount_operations(db, *cleanups); !recounted) return error::fail(std::move(recounted.error()));
    // Must precede the undo statuses, which don't count "restoring" items: with one item restored
    // and another still "restoring", the operation would be called "undone" too early.
    if (auto restores = settle_restores(db, trash); !restores) return error::fail(std::move(restores.error()));
    auto undone = settle_undo_statuses(db);
    if (!undone) return error::fail(std::move(undone.error()));
    if (*undone > 0) logging::warn(kTarget, "interrupted undo recorded", {{"operations", *undone}});
    return cleanups->size() + *undone;
}

}  // namespace velmor::cleanup
