/*
 * Moves selected paths to the Trash and keeps a database record that survives an interrupted run.
 * A request is checked, its paths are normalised and reduced to the outermost ones, and an
 * operation is opened with a pending row for each. Every path is then judged, moved or skipped,
 * and settled; at the end the totals are written and the operation is read back. The order
 * matters: origin and destination are recorded before a move, and a failed record stops the moves
 * after it. Cancellation takes effect between items, never within one.
 */
#include "cleanup/execute.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "filesystem/safety.hpp"
#include "support/path_components.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "logging/log.hpp"
#include "platform/directory.hpp"
#include "platform/trash.hpp"
#include "state/app_state.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace velmor::cleanup {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::cleanup";
constexpr std::string_view kInTrashReason = "Already in the Trash";

// In the order they are tested.
constexpr std::array<std::string_view, 8> kAcceptedSources = {
    "smart_clean", "large_files", "duplicates", "old_files", "developer", "uninstall", "ai", "downloads",
};

constexpr std::array<std::string_view, 4> kRequestFields = {"source", "paths", "confirmed", "acknowledgeReview"};

// One recorded item before it has a row id.
struct PendingItem {
    std::string original_path;
    // The place in the Trash, set for "done" items and empty for skipped and failed ones.
    std::optional<std::string> current_path;
    // Stays 0 unless the item was moved, which lets totals_of add up all items without filtering.
    std::uint64_t size_bytes = 0;
    // "done", "skipped" or "failed"; "pending" occurs only in the table.
    std::string status;
    std::optional<std::string> error_kind;
};

std::string join_reasons(const std::vector<std::string>& reasons) {
    std::string joined;
    for (const std::string& reason : reasons) {
        if (!joined.empty()) joined += "; ";
        joined += reason;
    }
    return joined;
}

// The refusal of a protected or blocked verdict; nothing for the others.
std::optional<error::AppError> refusal(const filesystem::PathSafety& verdict) {
    if (verdict.level == filesystem::SafetyLevel::Protected) {
        return error::make_error(error::ErrorKind::ProtectedPath, join_reasons(verdict.reasons));
    }
    if (verdict.level == filesystem::SafetyLevel::Blocked) {
        return error::make_error(error::ErrorKind::BlockedPath, join_reasons(verdict.reasons));
    }
    // Review is not refused here, because this function does not know whether the user
    // acknowledged it; handle_path settles that before it calls move_to_trash.
    return std::nullopt;
}

// Every proper ancestor of a normalised path: "/" first, then each longer prefix.
template <class Visit>
void for_each_ancestor(std::string_view path, Visit&& visit) {
    if (path == "/") return;
    visit(std::string_view("/"));
    // The search starts at 1 to pass the root slash. "/a/b/c" visits "/", "/a" and "/a/b"; the
    // path itself is left out because no slash follows it.
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        visit(path.substr(0, slash));
    }
}

PendingItem skipped_item(std::string_view path, std::string_view error_kind) {
    return {error::display_text(path), std::nullopt, 0, "skipped", std::string(error_kind)};
}

// Classifies the path for the skip decision, then moves it; the item to record.
PendingItem handle_path(const filesystem::SafetyPolicy& policy, platform::Trash& trash, const std::string& path,
                        filesystem::SafetyPurpose purpose, bool acknowledge_review, jobs::JobProgress& progress,
                        const BeforeCleanupMove& before_move) {
    // Judged here so that an expected refusal is recorded as "skipped" with its reason.
    // move_to_trash judges again, and a refusal at that point is recorded as "failed".
    const filesystem::PathSafety verdict = judge_cleanup_item(policy, trash, path, purpose);
    if (verdict.level == filesystem::SafetyLevel::Protected) return skipped_item(path, "ProtectedPath");
    if (verdict.level == filesystem::SafetyLevel::Blocked) return skipped_item(path, "BlockedPath");
    if (verdict.level == filesystem::SafetyLevel::Review && !acknowledge_review) {
        return skipped_item(path, "ReviewNotAcknowledged");
    }
    auto moved = move_to_trash(policy, trash, path, purpose, progress, before_move);
    if (!moved) {
        // The failure carries the path as far as it was known: the one given, or the resolved one
        // once the parent's links were followed.
        return {error::display_text(moved.error().original_path), std::nullopt, 0, "failed",
                std::string(error::error_kind_name(moved.error().error))};
    }
    return {std::move(moved->original_path), error::display_text(moved->trashed_path), moved->size_bytes, "done",
            std::nullopt};
}

OperationTotals totals_of(const std::vector<PendingItem>& items) {
    std::uint64_t moved = 0;
    std::uint64_t total_bytes = 0;
    for (const PendingItem& item : items) {
        if (item.status == "done") ++moved;
        total_bytes += item.size_bytes;
    }
    // The count of recorded items includes skipped and failed ones, so two moved out of three give
    // "partial".
    return operation_totals(moved, items.size(), total_bytes);
}

// The operation as its moves go. Before the first move it is written with one
// pending item per path; each item's resolved origin and place in the Trash
// are written just before it moves, and the outcomes in batches. A run cut
// short leaves pending items that the next start-up settles from the disk
// (finish_interrupted_cleanups), so no moved item is ever without a record.
class OperationJournal {
public:
    // The operation and all its pending rows are written in one transaction, before any file is
    // touched. An error here therefore ends the run with nothing moved.
    static error::Result<OperationJournal> open(database::Db& db, std::string id, const std::string& source,
                                                const std::vector<std::string>& paths) {
        OperationJournal journal(db, std::move(id));
        const std::lock_guard lock(db.mutex);
        auto transaction = database::Transaction::begin(db.connection);
        if (!transaction) return error::fail(std::move(transaction.error()));
        // Totals of no items give the status "failed" and the summary "Moved 0 item(s) to Trash",
        // which is what the row says until finish replaces it.
        const OperationTotals nothing = totals_of({});
        auto operation = db.connection.run(
            "INSERT INTO cleanup_operations(id, source, kind, status, created_at, total_bytes, item_count, "
            "reversible, summary) VALUES (?1, ?2, 'trash', ?3, ?4, 0, 0, 1, ?5)",
            journal.id_, source, nothing.status, support::now_rfc3339(), nothing.summary);
        if (!operation) return error::fail(std::move(operation.error()));
        auto insert = db.connection.prepare(
            "INSERT INTO cleanup_items(operation_id, original_path, current_path, size_bytes, status) "
            "VALUES (?1, ?2, NULL, 0, 'pending')");
        if (!insert) return error::fail(std::move(insert.error()));
        journal.item_ids_.reserve(paths.size());
        for (const std::string& path : paths) {
            if (auto inserted = insert->run(journal.id_, error::display_text(path)); !inserted) {
                return error::fail(std::move(inserted.error()));
            }
            // Read straight after each insert and under the lock, because the connection is
            // shared. The ids end up in the order of `paths`, and note_move and settle depend on
            // that when they take an index.
            journal.item_ids_.push_back(db.connection.last_insert_rowid());
        }
        if (auto committed = transaction->commit(); !committed) return error::fail(std::move(committed.error()));
        return journal;
    }

    // Just before item `index` moves: where it comes from and where it goes.
    error::Result<void> note_move(std::size_t index, const TrashMove& planned) {
        // Written at once and not with a batch: the row has to name the destination before the
        // file goes there. The status stays 'pending', so an interruption between this write and
        // the outcome can still be settled.
        const std::lock_guard lock(db_->mutex);
        auto noted = db_->connection.run(
            "UPDATE cleanup_items SET original_path = ?2, current_path = ?3, size_bytes = ?4 WHERE id = ?1",
            item_ids_.at(index), error::display_text(planned.original_path),
            error::display_text(planned.trashed_path), planned.size_bytes);
        if (!noted) return error::fail(std::move(noted.error()));
        return {};
    }

    // Item `index` handled; written with the next batch.
    error::Result<void> settle(std::size_t index, const PendingItem& item) {
        // Up to 255 outcomes wait in memory; the 256th writes the whole batch.
        settled_.emplace_back(item_ids_.at(index), item);
        if (settled_.size() < kSettledBatch) return {};
        const std::lock_guard lock(db_->mutex);
        auto transaction = database::Transaction::begin(db_->connection);
        if (!transaction) return error::fail(std::move(transaction.error()));
        if (auto written = write_settled(); !written) return written;
        return transaction->commit();
    }

    // The outcomes not yet written, the items never handled dropped (neither
    // moved nor recorded), and the totals: one transaction.
    error::Result<void> finish(const OperationTotals& totals) {
        const std::lock_guard lock(db_->mutex);
        auto transaction = database::Transaction::begin(db_->connection);
        if (!transaction) return error::fail(std::move(transaction.error()));
        // Has to run before the DELETE below: handled items whose outcomes are still queued are
        // also 'pending' in the table, and their rows would be deleted with the unhandled ones.
        if (auto written = write_settled(); !written) return written;
        auto dropped =
            db_->connection.run("DELETE FROM cleanup_items WHERE operation_id = ?1 AND status = 'pending'", id_);
        if (!dropped) return error::fail(std::move(dropped.error()));
        // created_at moves from the start of the run to its end. item_count holds the moved items,
        // not the recorded ones: with three rows and two moves it is 2.
        auto updated = db_->connection.run(
            "UPDATE cleanup_operations SET status = ?2, created_at = ?3, total_bytes = ?4, item_count = ?5, "
            "summary = ?6 WHERE id = ?1",
            id_, totals.status, support::now_rfc3339(), totals.total_bytes, totals.moved, totals.summary);
        if (!updated) return error::fail(std::move(updated.error()));
        return transaction->commit();
    }

private:
    // A few hundred outcomes per transaction: the pending record already
    // covers every moved item, so batching costs nothing in safety.
    static constexpr std::size_t kSettledBatch = 256;

    OperationJournal(database::Db& db, std::string id) : db_(&db), id_(std::move(id)) {}

    // Under the lock, inside a transaction.
    error::Result<void> write_settled() {
        auto update = db_->connection.prepare(
            "UPDATE cleanup_items SET original_path = ?2, current_path = ?3, size_bytes = ?4, status = ?5, "
            "error_kind = ?6 WHERE id = ?1");
        if (!update) return error::fail(std::move(update.error()));
        for (const auto& [item_id, item] : settled_) {
            auto written = update->run(item_id, item.original_path, item.current_path, item.size_bytes, item.status,
                                       item.error_kind);
            if (!written) return error::fail(std::move(written.error()));
        }
        // Reached only when every update succeeded. After an error the outcomes stay queued and
        // finish writes them again, which does no harm because each update sets full values by row
        // id.
        settled_.clear();
        return {};
    }

    // Borrowed: the database must outlive the journal.
    database::Db* db_;
    std::string id_;
    // Row ids by position in the selection, the same index that note_move and settle receive.
    std::vector<std::int64_t> item_ids_;
    // Outcomes not yet written, each with the id of its row.
    std::vector<std::pair<std::int64_t, PendingItem>> settled_;
};

// The final record failed: the moved items stay pending with their places in
// the Trash, which the next start-up settles; the log names them meanwhile.
void log_unsettled_moves(const std::string& id, const std::vector<PendingItem>& items) {
    for (const PendingItem& item : items) {
        // This test also guards the dereference below, since only "done" items have a place in the
        // Trash.
        if (item.status != "done") continue;
        logging::warn(kTarget, "moved item left pending",
                      {{"operation", id}, {"original_path", item.original_path}, {"trashed_path", *item.current_path}});
    }
}

}  // namespace

OperationTotals operation_totals(std::uint64_t moved, std::uint64_t recorded, std::uint64_t total_bytes) {
    // Zero moved is tested first, so an operation without any items counts as "failed" and not as
    // "completed". Otherwise 3 of 3 is "completed" and 2 of 3 is "partial".
    std::string status = moved == 0 ? "failed" : (moved == recorded ? "completed" : "partial");
    return {moved, total_bytes, std::move(status), fmt::format("Moved {} item(s) to Trash", moved)};
}

support::ReadResult<ExecuteRequest> read_execute_request(const nlohmann::json& value) {
    // A request may also be an array, whose fourth element can be left out. Shorter ones are
    // refused here, so two elements give "invalid length 2, expected an array of 3 or 4 elements".
    if (value.is_array() && value.size() < 3) {
        return tl::unexpected(
            fmt::format("invalid length {}, expected an array of 3 or 4 elements", value.size()));
    }
    auto record = support::RecordReader::open(value, "ExecuteRequest", kRequestFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    ExecuteRequest request;
    // Presence is checked for all required members before any value is read, so a missing
    // "confirmed" is reported ahead of a "source" of the wrong type. acknowledgeReview is optional
    // and therefore not in this list.
    for (const std::string_view required : {"source", "paths", "confirmed"}) {
        if (auto present = record->required(required); !present) return tl::unexpected(std::move(present.error()));
    }
    // The first member that does not read ends the reading.
    support::ReadResult<void> read = support::read_field(*record, "source", request.source, support::read_string);
    if (read) read = support::read_field(*record, "paths", request.paths, support::read_string_list);
    if (read) read = support::read_field(*record, "confirmed", request.confirmed, support::read_bool);
    if (read) read = support::read_field(*record, "acknowledgeReview", request.acknowledge_review, support::read_bool);
    if (!read) return tl::unexpected(std::move(read.error()));
    return request;
}

// One path that does not normalise refuses the whole selection. The limit applies to the paths as
// given, before duplicates and nested ones are dropped.
error::Result<std::vector<std::string>> normalize_cleanup_selection(const std::vector<std::string>& paths) {
    if (paths.empty()) return error::fail(error::invalid_argument_error("no items selected"));
    if (paths.size() > kMaxCleanupPaths) {
        return error::fail(error::invalid_argument_error("too many items in one operation"));
    }
    std::vector<std::string> normalized;
    normalized.reserve(paths.size());
    for (const std::string& path : paths) {
        auto normal = support::normalize_absolute_path(path);
        if (!normal) {
            return error::fail(
                error::invalid_path_error(fmt::format("{} is not a valid absolute path", error::display_text(path))));
        }
        normalized.push_back(std::move(*normal));
    }
    // Views into `normalized`, which no longer changes.
    const std::unordered_set<std::string_view> selected(normalized.begin(), normalized.end());
    // Kept paths stay in the order of their first appearance.
    std::unordered_set<std::string_view> taken;
    std::vector<std::string> kept;
    for (const std::string& path : normalized) {
        if (!taken.insert(path).second) continue;  // a later duplicate
        bool nested = false;
        // Looking up whole ancestors avoids the trap of comparing prefixes: "/ab" is not taken to
        // lie under "/a". It works in any order too: "/a/b", "/a", "/a" leaves only "/a", whose
        // move takes "/a/b" along.
        for_each_ancestor(path, [&](std::string_view ancestor) { nested = nested || selected.contains(ancestor); });
        if (!nested) kept.push_back(path);
    }
    return kept;
}

filesystem::PathSafety judge_cleanup_item(const filesystem::SafetyPolicy& policy, const platform::Trash& trash,
                                          std::string_view path, filesystem::SafetyPurpose purpose) {
    filesystem::PathSafety verdict = filesystem::classify_path_safety(policy, path, purpose);
    // Only a Blocked verdict returns early. A Protected item that lies in the Trash goes on and is
    // reported as blocked, with the Trash as the reason.
    if (verdict.level == filesystem::SafetyLevel::Blocked) return verdict;
    // The Trash is judged where the item really is: a link to the Trash folder
    // in the selection's parent chain must not hide it.
    const auto normalized = support::normalize_absolute_path(path);
    // When the parent cannot be resolved the normalised path is tested, and when even that fails
    // the path as given, so the Trash test is never left out.
    const std::string judged = normalized ? filesystem::resolve_parent_symlinks(*normalized).value_or(*normalized)
                                          : std::string(path);
    if (trash.holds(judged)) return filesystem::blocked_safety(path, std::string(kInTrashReason));
    return verdict;
}

tl::expected<TrashMove, TrashMoveFailure> move_to_trash(const filesystem::SafetyPolicy& policy, platform::Trash& trash,
                                                        std::string_view path, filesystem::SafetyPurpose purpose,
                                                        jobs::JobProgress& progress,
                                                        const BeforeCleanupMove& before_move) {
    // Two ways to fail. `refuse` serves the checks made before the item is recorded as scanned and
    // leaves the error counter alone; `count_error` serves the steps after that and adds one to
    // progress.errors. The second argument is the path that goes into the record.
    const auto refuse = [](error::AppError error, std::string recorded) {
        return tl::unexpected(TrashMoveFailure{std::move(error), std::move(recorded)});
    };
    const auto count_error = [&progress](error::AppError error, std::string recorded) {
        progress.errors.fetch_add(1);
        return tl::unexpected(TrashMoveFailure{std::move(error), std::move(recorded)});
    };
    // Repeated although handle_path has just judged the item, so that the rule holds for any
    // caller and for the state of the disk at this moment.
    if (auto refused = refusal(judge_cleanup_item(policy, trash, path, purpose))) {
        return refuse(std::move(*refused), std::string(path));
    }
    // Only links among the parents are followed; the last component is kept, so selecting a link
    // moves the link and not its target. On macOS "/tmp/x" becomes "/private/tmp/x".
    auto resolved = filesystem::resolve_parent_symlinks(path);
    if (!resolved) return refuse(error::app_error_from_io_at_path(resolved.error(), path), std::string(path));
    const std::string& item_path = *resolved;
    const std::string parent(support::lexical_parent_or_root(item_path));
    const std::string name(support::path_file_name(item_path));
    // From here the parent is held open: a folder swapped for a link after this
    // point cannot redirect the move, and one swapped before it is refused here.
    auto parent_fd = platform::open_directory_no_follow(parent);
    if (!parent_fd) return refuse(error::app_error_from_io_at_path(parent_fd.error(), item_path), item_path);
    // A link in the parent chain can lead from an allowed folder into a protected one, so a path
    // that changed is judged again at its real place.
    if (item_path != path) {
        if (auto refused = refusal(judge_cleanup_item(policy, trash, item_path, purpose))) {
            return refuse(std::move(*refused), item_path);
        }
    }
    // Measured before the move, because afterwards nothing is left at this path. The same figure
    // goes into the pending record and the result.
    const std::uint64_t size = filesystem::measure_directory(item_path).allocated_bytes;
    jobs::record_scanned_item(progress, item_path, size);
    struct stat status{};
    // Looks the name up in the folder held open, not through the path. Only success matters,
    // `status` is not read; without following links, a dangling link still counts as present.
    if (::fstatat(parent_fd->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return count_error(error::app_error_from_errno_at_path(errno, item_path), item_path);
    }
    // display_text alters text that is not valid UTF-8. The record would then name a path that
    // does not exist, and the item could not be put back, so it is refused before the move.
    if (error::display_text(item_path) != item_path) {
        return count_error(error::invalid_path_error("path is not valid UTF-8"), error::display_text(item_path));
    }
    platform::BeforeTrashMove before_trash_move;
    if (before_move) {
        // Captures by reference, which works because the callback is used only during the
        // move_to_trash call below, while `item_path` and `size` are alive. It adds origin and
        // size to the planned place in the Trash.
        before_trash_move = [&](const platform::TrashedItem& planned) {
            return before_move(TrashMove{item_path, planned.trashed_path, size});
        };
    }
    auto trashed = trash.move_to_trash(parent_fd->get(), parent, name, before_trash_move);
    if (!trashed) return count_error(std::move(trashed.error()), item_path);
    return TrashMove{item_path, std::move(trashed->trashed_path), size};
}

error::Result<CleanupOperation> execute_cleanup_request(database::Db& db, const filesystem::SafetyPolicy& policy,
                                                        platform::Trash& trash, ExecuteRequest request,
                                                        const PurposeForPath& purpose_for_path,
                                                        jobs::JobProgress& progress) {
    // Tested here as well as in the command, because every caller of this function reaches the
    // moves.
    if (!request.confirmed) return error::fail(error::invalid_argument_error("cleanup requires confirmation"));
    if (std::find(kAcceptedSources.begin(), kAcceptedSources.end(), request.source) == kAcceptedSources.end()) {
        return error::fail(error::invalid_argument_error("unknown cleanup source"));
    }
    auto paths = normalize_cleanup_selection(request.paths);
    if (!paths) return error::fail(std::move(paths.error()));
    // The total is that of the reduced selection: three paths of which one lies inside another
    // count as two.
    progress.total.store(paths->size());
    jobs::set_job_phase(progress, "moving to trash");
    const std::string id = support::new_uuid_v4();
    auto journal = OperationJournal::open(db, id, request.source, *paths);
    if (!journal) return error::fail(std::move(journal.error()));

    std::vector<PendingItem> items;
    items.reserve(paths->size());
    // A record that cannot be written stops the moves: nothing moves unrecorded.
    std::optional<error::AppError> record_failure;
    for (std::size_t index = 0; index < paths->size() && !record_failure; ++index) {
        // Only cancel is honoured here: a cleanup half-paused would hold its moves unsettled.
        if (progress.control().cancelled.load()) break;
        const std::string& path = (*paths)[index];
        // The error is kept in `record_failure` because the recorded item retains only the name of
        // its kind. It is also returned, so that the move in progress learns that its record was
        // not written.
        const BeforeCleanupMove note_move = [&](const TrashMove& planned) {
            auto noted = journal->note_move(index, planned);
            if (!noted) record_failure = noted.error();
            return noted;
        };
        items.push_back(handle_path(policy, trash, path, purpose_for_path(path), request.acknowledge_review, progress,
                                    note_move));
        // Called even when the note failed, so that the item still gets its outcome. The first
        // failure is the one kept, since it is the cause the caller should see.
        if (auto settled = journal->settle(index, items.back()); !settled && !record_failure) {
            record_failure = std::move(settled.error());
        }
    }

    // Counts the items handled, not those selected: a run cancelled after two successful moves out
    // of five is "completed" with two items, and finish drops the other three rows.
    const OperationTotals totals = totals_of(items);
    // Runs after a record failure too, which gives the outcomes still queued another chance to be
    // written.
    auto finished = journal->finish(totals);
    if (!finished || record_failure) {
        log_unsettled_moves(id, items);
        return error::fail(record_failure ? std::move(*record_failure) : std::move(finished.error()));
    }
    logging::info(
        kTarget, "cleanup executed",
        {{"operation", id}, {"done", totals.moved}, {"total_bytes", totals.total_bytes}, {"status", totals.status}});
    // Read back from the database, so the reply shows the operation as stored.
    return load_cleanup_operation(db, id);
}

error::Result<nlohmann::json> run_execute_cleanup_job(state::AppState& state, ExecuteRequest request,
                                                      jobs::JobProgress& progress) {
    // This job judges every path as ordinary cleanup; other callers of execute_cleanup_request can
    // choose a purpose for each path.
    const PurposeForPath cleanup_purpose = [](std::string_view) { return filesystem::SafetyPurpose::Cleanup; };
    auto operation =
        execute_cleanup_request(*state.db, *state.safety, *state.trash, std::move(request), cleanup_purpose, progress);
    if (!operation) return error::fail(std::move(operation.error()));
    return serialize_cleanup_operation(*operation);
}

}  // namespace velmor::cleanup
