/*
 * Carries out the chosen moves of a cached plan and keeps a database record from which an
 * interrupted run can be settled. A run validates its operations again, commits them as pending
 * items, moves the files one by one, then swaps the pending items for done and failed ones in one
 * transaction. The pending record has to be committed before the first rename, because
 * finish_pending_organizer_runs later compares it with the disk. The functions that write the
 * record take the database mutex themselves, and it is not held while files move.
 */
#include "organizer/execute.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "cleanup/history.hpp"
#include "database/connection.hpp"
#include "support/path_components.hpp"
#include "logging/log.hpp"
#include "platform/directory.hpp"
#include "support/paths.hpp"
#include "support/time.hpp"
#include "support/unique_handle.hpp"
#include "support/uuid.hpp"

namespace velmor::organizer {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::organizer";
constexpr std::string_view kValidationFailed = "ValidationFailed";

// The outcome of one operation. A failed item has no current_path and a size of 0, as nothing of
// it was moved.
struct RunItem {
    std::string original_path;
    std::optional<std::string> current_path;  // set for a moved item
    std::uint64_t size_bytes = 0;
    std::string error_kind;  // set for a failed item
};

// The columns of the operation's row that change between the pending record and the finished one.
struct RunTotals {
    std::uint64_t moved = 0;
    std::uint64_t total_bytes = 0;
    std::string status;
    std::string summary;
};

// `moved` is tested first, so a run that moved nothing is "failed" even with no failures counted.
// 3 moved and 0 failed give "completed", 3 and 1 give "partial", 0 and 4 give "failed".
RunTotals totals_of(std::uint64_t moved, std::uint64_t failed, std::uint64_t total_bytes) {
    std::string status = moved == 0 ? "failed" : (failed == 0 ? "completed" : "partial");
    return {moved, total_bytes, std::move(status), fmt::format("Organized {} item(s)", moved)};
}

// Given a null buffer, realpath allocates the result itself, so the holder has to free it. Each
// part of the path must exist, the last one included. `err` is written on failure only.
std::optional<std::string> real_path(const std::string& path, int& err) {
    const std::unique_ptr<char, support::Releaser<::free>> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) {
        err = errno;
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// The destination folder's deepest existing ancestor as a real path, and the
// names below it that are still to be made.
struct ResolvedFolder {
    std::string existing;
    std::deque<std::string> missing;
};

// Climbs from the folder towards the root until a path resolves. For /home/u/Docs/A/B with only
// /home/u/Docs present, B and then A are not found, and each goes to the front of `missing`, which
// ends as A, B: the order in which they have to be made.
error::Result<ResolvedFolder> resolve_destination_folder(const std::string& folder) {
    ResolvedFolder resolved;
    std::string current = folder;
    while (true) {
        int err = 0;
        if (auto real = real_path(current, err)) {
            resolved.existing = std::move(*real);
            return resolved;
        }
        // Only ENOENT means "not there yet, try the parent". Another error, such as a denied
        // search or a file in the middle of the path, ends the climb, and so does a failure at
        // "/", which has no parent left to try.
        if (err != ENOENT || current == "/") return error::fail(error::app_error_from_errno_at_path(err, current));
        resolved.missing.emplace_front(support::path_file_name(current));
        current = std::string(support::lexical_parent_or_root(current));
    }
}

// The path the folder will have once its missing parts are made, so that it can be checked while
// the disk is still unchanged.
std::string joined(const ResolvedFolder& folder) {
    std::string path = folder.existing;
    for (const std::string& name : folder.missing) path = support::join_path(path, name);
    return path;
}

struct OpenedFolder {
    support::UniqueFd fd;
    std::vector<std::string> created;  // outermost first
};

// Makes each missing folder inside the one before it (0777 before the umask)
// and gives a descriptor of the last, with the folders this call made; a link
// put in the way is refused.
error::Result<OpenedFolder> open_or_make_folders(const ResolvedFolder& folder) {
    // `existing` came out of realpath, so its last part was no link at that moment; opening it
    // without following links refuses one put there since.
    auto current = platform::open_directory_no_follow(folder.existing);
    if (!current) return error::fail(error::app_error_from_io_at_path(current.error(), folder.existing));
    std::vector<std::string> created;
    std::string path = folder.existing;
    for (const std::string& name : folder.missing) {
        path = support::join_path(path, name);
        // A folder that appeared in the meantime is accepted but not listed in `created`, since
        // this run did not make it. EEXIST may also stand for a file or a link; the open below
        // tells them apart.
        if (::mkdirat(current->get(), name.c_str(), 0777) == 0) {
            created.push_back(path);
        } else if (errno != EEXIST) {
            return error::fail(error::app_error_from_errno_at_path(errno, path));
        }
        // O_PATH is enough because the descriptor only serves as the base of the next mkdirat,
        // openat or rename. Each step starts from the descriptor of the folder before it and not
        // from the full path, so a parent swapped for a link cannot redirect it.
        support::UniqueFd next(::openat(current->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return error::fail(error::app_error_from_errno_at_path(errno, path));
        *current = std::move(next);
    }
    return OpenedFolder{std::move(*current), std::move(created)};
}

}  // namespace

// Moves one file and returns the folders made for it, outermost first. The order is resolve,
// check, open, make folders, rename: nothing on disk changes until the destination check has
// passed.
error::Result<std::vector<std::string>> move_within_home(const filesystem::SafetyPolicy& policy,
                                                         const std::string& source, const std::string& destination) {
    // A std::string can hold a NUL, but the system calls stop at it and would act on a shorter
    // path than the one checked.
    if (source.find('\0') != std::string::npos || destination.find('\0') != std::string::npos) {
        return error::fail(error::invalid_path_error("NUL in path"));
    }
    int err = 0;
    // Only the parent is resolved. The source itself may be a link, and resolving it would move
    // the link's target in its place.
    const auto source_folder = real_path(std::string(support::lexical_parent_or_root(source)), err);
    if (!source_folder) return error::fail(error::app_error_from_errno_at_path(err, source));
    auto folder = resolve_destination_folder(std::string(support::lexical_parent_or_root(destination)));
    if (!folder) return error::fail(std::move(folder.error()));
    // A link inside the home folder must not carry the file out of it, into a
    // hidden folder or into a repository: the checks see where the path leads.
    if (auto refused = check_destination_folder(policy, joined(*folder), policy.home_forms().back(),
                                                policy.data_dir_forms())) {
        return error::fail(std::move(*refused));
    }
    // Opened before any destination folder is made, so that a source folder that cannot be opened
    // leaves no new folders behind.
    auto source_fd = platform::open_directory_no_follow(*source_folder);
    if (!source_fd) return error::fail(error::app_error_from_io_at_path(source_fd.error(), source));
    auto destination_folder = open_or_make_folders(*folder);
    if (!destination_folder) return error::fail(std::move(destination_folder.error()));
    const std::string source_name(support::path_file_name(source));
    const std::string destination_name(support::path_file_name(destination));
    // Both names are bare file names taken relative to the open descriptors, so the folders that
    // were resolved and opened are the ones used, even if their paths change in between.
    const std::error_code moved = platform::rename_no_replace(source_fd->get(), source_name.c_str(),
                                                              destination_folder->fd.get(), destination_name.c_str());
    // EEXIST maps to Internal: validation chose a free name, so a file there now is unexpected.
    if (moved) return error::fail(error::app_error_from_io_at_path(moved, source));
    // The explicit move is needed: a member reached through the result would otherwise be copied.
    return std::move(destination_folder->created);
}

namespace {

// Runs the one-statement `sql` once per row, with `bind(statement, row)` binding its values.
template <class Rows, class Bind>
error::Result<void> insert_each(database::Connection& connection, std::string_view sql, const Rows& rows,
                                Bind&& bind) {
    // The statement is prepared once and run again for each row. A failure stops the loop without
    // undoing the rows already inserted, so the callers run this inside a transaction.
    auto insert = connection.prepare(sql);
    if (!insert) return error::fail(std::move(insert.error()));
    for (const auto& row : rows) {
        // A statement that has been stepped must be reset before it takes new values; for the
        // first row this changes nothing.
        insert->reset();
        if (auto bound = bind(*insert, row); !bound) return error::fail(std::move(bound.error()));
        if (auto stepped = insert->step(); !stepped) return error::fail(std::move(stepped.error()));
    }
    return {};
}

// Matches on the operation's own index, not its place in the list, and keeps the plan's order. If
// the plan holds valid operations 0 to 3, a selection of 2, 0, 2, 9 gives 0 and 2: the repeat
// counts once and the unknown 9 is ignored.
std::vector<PlanOperation> chosen_operations(const OrganizationPlan& plan, const std::vector<std::uint64_t>& selected) {
    const std::set<std::uint64_t> indexes(selected.begin(), selected.end());
    std::vector<PlanOperation> chosen;
    for (const PlanOperation& operation : plan.operations) {
        if (operation.valid && indexes.contains(operation.index)) chosen.push_back(operation);
    }
    return chosen;
}

// The run before its first move: failed with nothing moved, one pending item
// per operation with the destination it is about to get.
error::Result<void> record_pending_run(database::Db& db, const std::string& id, std::string_view source_label,
                                       const std::vector<PlanOperation>& operations) {
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    // Gives "failed" and "Organized 0 item(s)", so a run that is cut short does not read as a
    // success before it is settled.
    const RunTotals nothing = totals_of(0, operations.size(), 0);
    auto inserted = db.connection.run(
        "INSERT INTO cleanup_operations(id, source, kind, status, created_at, total_bytes, item_count, reversible, "
        "summary) VALUES (?1, ?2, 'move', ?3, ?4, 0, 0, 1, ?5)",
        id, source_label, nothing.status, support::now_rfc3339(), nothing.summary);
    if (!inserted) return error::fail(std::move(inserted.error()));
    auto pending = insert_each(
        db.connection,
        "INSERT INTO cleanup_items(operation_id, original_path, current_path, size_bytes, status) "
        "VALUES (?1, ?2, ?3, ?4, 'pending')",
        operations, [&](database::Statement& insert, const PlanOperation& operation) {
            // An operation that failed validation gets NULL, as it will not be moved. Should the
            // run be interrupted, settle_run then counts it as failed without looking at the disk.
            const std::optional<std::string> destination =
                operation.valid ? std::optional(operation.destination) : std::nullopt;
            return insert.bind_all(id, operation.source, destination, operation.size_bytes);
        });
    if (!pending) return pending;
    return transaction->commit();
}

error::Result<void> insert_items(database::Connection& connection, const std::string& id,
                                 const std::vector<RunItem>& moved, const std::vector<RunItem>& failed) {
    auto inserted = insert_each(connection,
                                "INSERT INTO cleanup_items(operation_id, original_path, current_path, size_bytes, "
                                "status) VALUES (?1, ?2, ?3, ?4, 'done')",
                                moved, [&](database::Statement& insert, const RunItem& item) {
                                    return insert.bind_all(id, item.original_path, item.current_path, item.size_bytes);
                                });
    if (!inserted) return inserted;
    // Failed items are stored with no current path and a size of 0, the same form settle_run gives
    // to the ones it marks failed.
    return insert_each(connection,
                       "INSERT INTO cleanup_items(operation_id, original_path, current_path, size_bytes, status, "
                       "error_kind) VALUES (?1, ?2, NULL, 0, 'failed', ?3)",
                       failed, [&](database::Statement& insert, const RunItem& item) {
                           return insert.bind_all(id, item.original_path, item.error_kind);
                       });
}

// Used by both ways a run can end, normally or settled later. The values bind by number, so `id`
// comes first although ?1 stands last in the statement.
error::Result<void> update_operation(database::Connection& connection, const std::string& id, const RunTotals& totals) {
    auto updated = connection.run(
        "UPDATE cleanup_operations SET status = ?2, total_bytes = ?3, item_count = ?4, summary = ?5 WHERE id = ?1", id,
        totals.status, totals.total_bytes, totals.moved, totals.summary);
    if (!updated) return error::fail(std::move(updated.error()));
    return {};
}

// The pending items replaced by the moved, then the failed ones; the folders
// the run made, so that its undo can remove them once they are empty again.
error::Result<void> record_finished_run(database::Db& db, const std::string& id, const std::vector<RunItem>& moved,
                                        const std::vector<RunItem>& failed, const std::vector<std::string>& created,
                                        const RunTotals& totals) {
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    // Deleting the pending items and inserting the final ones share this transaction. If a later
    // step fails, the commit is not reached and the pending items recorded before the moves are
    // still there to settle.
    auto deleted =
        db.connection.run("DELETE FROM cleanup_items WHERE operation_id = ?1 AND status = 'pending'", id);
    if (!deleted) return error::fail(std::move(deleted.error()));
    if (auto inserted = insert_items(db.connection, id, moved, failed); !inserted) return inserted;
    if (auto recorded = cleanup::record_created_folders(db.connection, id, created); !recorded) return recorded;
    if (auto updated = update_operation(db.connection, id, totals); !updated) return updated;
    return transaction->commit();
}

// Puts each operation into exactly one of `moved` and `failed`. A failed move does not stop the
// ones after it, which is how a run comes to be "partial".
void move_each(const filesystem::SafetyPolicy& policy, const std::vector<PlanOperation>& operations,
               std::vector<RunItem>& moved, std::vector<RunItem>& failed, std::vector<std::string>& created) {
    for (const PlanOperation& operation : operations) {
        if (!operation.valid) {
            // Validation rejected this one, so no move is tried and there is no error to take a
            // kind from; a fixed kind is stored.
            failed.push_back({operation.source, std::nullopt, 0, std::string(kValidationFailed)});
            continue;
        }
        auto done = move_within_home(policy, operation.source, operation.destination);
        if (!done) {
            failed.push_back({operation.source, std::nullopt, 0, std::string(error::error_kind_name(done.error()))});
            continue;
        }
        // A later move into a folder made by an earlier one finds it existing and reports nothing
        // for it, so the folder is listed once.
        created.insert(created.end(), done->begin(), done->end());
        moved.push_back({operation.source, operation.destination, operation.size_bytes, {}});
    }
}

}  // namespace

// Success means the run was recorded, not that files moved: with every move failed this still
// returns an operation, with status "failed". The caller has to read the status.
error::Result<cleanup::CleanupOperation> execute_organization_plan(database::Db& db,
                                                                   const filesystem::SafetyPolicy& policy,
                                                                   PlanCache& cache, std::string_view plan_id,
                                                                   const std::vector<std::uint64_t>& selected,
                                                                   bool confirmed) {
    // Looked up before the confirmation is tested, so an unknown id gives NotFound whether or not
    // the call was confirmed.
    const auto plan = cache.find(plan_id);
    if (!plan) return error::fail(error::make_error(error::ErrorKind::NotFound));
    // An origin other than "ai" is recorded as "organizer".
    const std::string_view source_label = plan->origin == "ai" ? "ai" : "organizer";
    if (!confirmed) return error::fail(error::invalid_argument_error("organizing requires confirmation"));
    const std::vector<PlanOperation> chosen = chosen_operations(*plan, selected);
    if (chosen.empty()) return error::fail(error::invalid_argument_error("no valid operations selected"));
    std::vector<ProposedMove> moves;
    moves.reserve(chosen.size());
    for (const PlanOperation& operation : chosen) moves.push_back(proposed_move_of(operation));
    // The disk may have changed since the plan was made, so the chosen moves are validated afresh.
    // Those that no longer pass stay in the list marked invalid and end up as failed items.
    const std::vector<PlanOperation> checked = validate_plan_operations(policy, moves);

    const std::string id = support::new_uuid_v4();
    // An error here returns before a single file has been touched. Moving without this record
    // would leave an interrupted run with nothing to settle it from.
    if (auto recorded = record_pending_run(db, id, source_label, checked); !recorded) {
        return error::fail(std::move(recorded.error()));
    }
    std::vector<RunItem> moved;
    std::vector<RunItem> failed;
    std::vector<std::string> created;
    move_each(policy, checked, moved, failed, created);
    std::uint64_t total_bytes = 0;
    for (const RunItem& item : moved) total_bytes += item.size_bytes;
    const RunTotals totals = totals_of(moved.size(), failed.size(), total_bytes);
    if (auto recorded = record_finished_run(db, id, moved, failed, created, totals); !recorded) {
        // The pending items stay: the next start-up finishes the record from the disk.
        for (const RunItem& item : moved) {
            logging::warn(kTarget, "moved item not recorded",
                          {{"operation", id}, {"original_path", item.original_path},
                           {"current_path", *item.current_path}});
        }
        return error::fail(std::move(recorded.error()));
    }
    // Reached only after the final record is committed, so the logged status agrees with the
    // stored one.
    logging::info(kTarget, "organization plan executed",
                  {{"operation", id}, {"moved", totals.moved}, {"failed", failed.size()}, {"status", totals.status}});
    auto operation = cleanup::load_cleanup_operation(db, id);
    // The plan is dropped only once the run has been recorded and read back; an error on the way
    // leaves it in the cache.
    if (operation) cache.forget(plan_id);
    return operation;
}

namespace {

// An item as record_pending_run stored it. Here current_path is the intended destination, not
// proof that the file is there.
struct PendingItem {
    std::int64_t id = 0;
    std::string original_path;
    std::optional<std::string> current_path;
    std::uint64_t size_bytes = 0;
};

error::Result<std::vector<PendingItem>> load_pending_items(database::Db& db, const std::string& operation_id) {
    const std::lock_guard lock(db.mutex);
    return database::query_all(
        db.connection,
        "SELECT id, original_path, current_path, size_bytes FROM cleanup_items "
        "WHERE operation_id = ?1 AND status = 'pending' ORDER BY id",
        [](database::Statement& row) -> error::Result<PendingItem> {
            auto id = row.column_int64(0);
            if (!id) return error::fail(std::move(id.error()));
            auto original = row.column_text(1);
            if (!original) return error::fail(std::move(original.error()));
            auto current = row.column_optional_text(2);
            if (!current) return error::fail(std::move(current.error()));
            auto size = row.column_int64(3);
            if (!size) return error::fail(std::move(size.error()));
            return PendingItem{*id, std::move(*original), std::move(*current), static_cast<std::uint64_t>(*size)};
        },
        operation_id);
}

// Each item settled by what the disk shows, then the operation's totals from all its items.
error::Result<void> settle_run(database::Db& db, const std::string& operation_id,
                               const std::vector<PendingItem>& items) {
    // Runs parallel to `items`: entry n is the verdict on item n. It is filled before the lock is
    // taken, so that looking at the disk does not hold up other users of the database.
    std::vector<bool> moved;
    for (const PendingItem& item : items) {
        // Counts as moved only when a destination was recorded, something exists there and the
        // source is gone. If both paths exist, the file at the destination may be another one, and
        // if neither does, the file is lost from view; both cases become failed.
        moved.push_back(item.current_path && filesystem::entry_exists(*item.current_path) &&
                        !filesystem::entry_exists(item.original_path));
    }
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    for (std::size_t at = 0; at < items.size(); ++at) {
        // A done item keeps the destination and size stored before the move, which now hold true.
        // A failed one has both cleared, so that its bytes are not taken for moved ones.
        auto updated = moved[at] ? db.connection.run("UPDATE cleanup_items SET status = 'done' WHERE id = ?1",
                                                     items[at].id)
                                 : db.connection.run(
                                       "UPDATE cleanup_items SET status = 'failed', current_path = NULL, "
                                       "size_bytes = 0, error_kind = 'Internal' WHERE id = ?1",
                                       items[at].id);
        if (!updated) return error::fail(std::move(updated.error()));
    }
    // Counted inside the transaction, after the updates above, so the new states are included.
    // With 5 items recorded and 3 done, totals_of gets 3 moved and 2 failed and gives "partial".
    auto counts = cleanup::count_operation_items(db.connection, operation_id);
    if (!counts) return error::fail(std::move(counts.error()));
    const RunTotals totals = totals_of(counts->done, counts->recorded - counts->done, counts->done_bytes);
    if (auto updated = update_operation(db.connection, operation_id, totals); !updated) return updated;
    return transaction->commit();
}

}  // namespace

// Settles the runs that still have pending items and returns how many there were. It must not
// overlap a run in progress, whose items are pending too and would be judged halfway through its
// moves. Each run has its own transaction, so an error leaves the ones settled before it in place,
// and a repeated call takes up only the rest.
error::Result<std::size_t> finish_pending_organizer_runs(database::Db& db) {
    error::Result<std::vector<std::string>> runs;
    {
        // The lock ends with this block because load_pending_items and settle_run lock the same
        // mutex themselves.
        const std::lock_guard lock(db.mutex);
        // DISTINCT gives one row for each run however many items it has pending, and the join
        // keeps out pending items of operations that are not moves.
        runs = database::query_all(
            db.connection,
            "SELECT DISTINCT i.operation_id FROM cleanup_items i JOIN cleanup_operations o ON o.id = i.operation_id "
            "WHERE i.status = 'pending' AND o.kind = 'move'",
            [](database::Statement& row) { return row.column_text(0); });
    }
    if (!runs) return error::fail(std::move(runs.error()));
    for (const std::string& operation_id : *runs) {
        auto items = load_pending_items(db, operation_id);
        if (!items) return error::fail(std::move(items.error()));
        if (auto settled = settle_run(db, operation_id, *items); !settled) return error::fail(std::move(settled.error()));
        logging::warn(kTarget, "interrupted organizer run recorded", {{"operation", operation_id}});
    }
    return runs->size();
}

}  // namespace velmor::organizer
