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
#include "filesystem/path_components.hpp"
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
    std::optional<std::string> current_path;
    std::uint64_t size_bytes = 0;
    std::string status;
    std::optional<std::string> error_kind;
};

struct OperationTotals {
    std::uint64_t moved = 0;
    std::uint64_t total_bytes = 0;
    std::string status;
    std::string summary;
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
    return std::nullopt;
}

// Every proper ancestor of a normalised path: "/" first, then each longer prefix.
template <class Visit>
void for_each_ancestor(std::string_view path, Visit&& visit) {
    if (path == "/") return;
    visit(std::string_view("/"));
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        visit(path.substr(0, slash));
    }
}

PendingItem skipped_item(std::string_view path, std::string_view error_kind) {
    return {error::display_text(path), std::nullopt, 0, "skipped", std::string(error_kind)};
}

// Classifies the path for the skip decision, then moves it; the item to record.
PendingItem handle_path(const filesystem::SafetyPolicy& policy, platform::Trash& trash, const std::string& path,
                        filesystem::SafetyPurpose purpose, bool acknowledge_review, jobs::JobProgress& progress) {
    const filesystem::PathSafety verdict = judge_cleanup_item(policy, trash, path, purpose);
    if (verdict.level == filesystem::SafetyLevel::Protected) return skipped_item(path, "ProtectedPath");
    if (verdict.level == filesystem::SafetyLevel::Blocked) return skipped_item(path, "BlockedPath");
    if (verdict.level == filesystem::SafetyLevel::Review && !acknowledge_review) {
        return skipped_item(path, "ReviewNotAcknowledged");
    }
    auto moved = move_to_trash(policy, trash, path, purpose, progress);
    if (!moved) {
        return {error::display_text(moved.error().original_path), std::nullopt, 0, "failed",
                std::string(error::error_kind_name(moved.error().error))};
    }
    return {std::move(moved->original_path), error::display_text(moved->trashed_path), moved->size_bytes, "done",
            std::nullopt};
}

OperationTotals totals_of(const std::vector<PendingItem>& items) {
    OperationTotals totals;
    for (const PendingItem& item : items) {
        if (item.status == "done") ++totals.moved;
        totals.total_bytes += item.size_bytes;
    }
    if (totals.moved == 0) {
        totals.status = "failed";
    } else if (totals.moved == items.size()) {
        totals.status = "completed";
    } else {
        totals.status = "partial";
    }
    totals.summary = fmt::format("Moved {} item(s) to Trash", totals.moved);
    return totals;
}

// The operation and its items in one transaction, under the database lock.
error::Result<void> record_operation(database::Db& db, const std::string& id, const std::string& source,
                                     const OperationTotals& totals, const std::vector<PendingItem>& items) {
    std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    const std::string created_at = support::now_rfc3339();
    auto operation = db.connection.run(
        "INSERT INTO cleanup_operations(id, source, kind, status, created_at, total_bytes, item_count, reversible, "
        "summary) VALUES (?1, ?2, 'trash', ?3, ?4, ?5, ?6, 1, ?7)",
        id, source, totals.status, created_at, totals.total_bytes, totals.moved, totals.summary);
    if (!operation) return error::fail(std::move(operation.error()));
    auto insert = db.connection.prepare(
        "INSERT INTO cleanup_items(operation_id, original_path, current_path, size_bytes, status, error_kind) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return error::fail(std::move(insert.error()));
    for (const PendingItem& item : items) {
        insert->reset();
        auto bound =
            insert->bind_all(id, item.original_path, item.current_path, item.size_bytes, item.status, item.error_kind);
        if (!bound) return error::fail(std::move(bound.error()));
        auto stepped = insert->step();
        if (!stepped) return error::fail(std::move(stepped.error()));
    }
    return transaction->commit();
}

// The record is lost but the items are not: each moved item keeps its origin
// in its .trashinfo, and both of its paths go to the log.
void log_unrecorded_moves(const std::string& id, const std::vector<PendingItem>& items) {
    for (const PendingItem& item : items) {
        if (item.status != "done") continue;
        logging::warn(kTarget, "moved item not recorded",
                      {{"operation", id}, {"original_path", item.original_path}, {"trashed_path", *item.current_path}});
    }
}

}  // namespace

support::ReadResult<ExecuteRequest> read_execute_request(const nlohmann::json& value) {
    if (value.is_array() && value.size() < 3) {
        return tl::unexpected(
            fmt::format("invalid length {}, expected an array of 3 or 4 elements", value.size()));
    }
    auto record = support::RecordReader::open(value, "ExecuteRequest", kRequestFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    ExecuteRequest request;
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

error::Result<std::vector<std::string>> normalize_cleanup_selection(const std::vector<std::string>& paths) {
    if (paths.empty()) return error::fail(error::invalid_argument_error("no items selected"));
    if (paths.size() > kMaxCleanupPaths) {
        return error::fail(error::invalid_argument_error("too many items in one operation"));
    }
    std::vector<std::string> normalized;
    normalized.reserve(paths.size());
    for (const std::string& path : paths) {
        auto normal = filesystem::normalize_absolute_path(path);
        if (!normal) {
            return error::fail(
                error::invalid_path_error(fmt::format("{} is not a valid absolute path", error::display_text(path))));
        }
        normalized.push_back(std::move(*normal));
    }
    // Views into `normalized`, which no longer changes.
    const std::unordered_set<std::string_view> selected(normalized.begin(), normalized.end());
    std::unordered_set<std::string_view> taken;
    std::vector<std::string> kept;
    for (const std::string& path : normalized) {
        if (!taken.insert(path).second) continue;  // a later duplicate
        bool nested = false;
        for_each_ancestor(path, [&](std::string_view ancestor) { nested = nested || selected.contains(ancestor); });
        if (!nested) kept.push_back(path);
    }
    return kept;
}

filesystem::PathSafety judge_cleanup_item(const filesystem::SafetyPolicy& policy, const platform::Trash& trash,
                                          std::string_view path, filesystem::SafetyPurpose purpose) {
    filesystem::PathSafety verdict = filesystem::classify_path_safety(policy, path, purpose);
    if (verdict.level == filesystem::SafetyLevel::Blocked) return verdict;
    // The Trash is judged where the item really is: a link to the Trash folder
    // in the selection's parent chain must not hide it.
    const auto normalized = filesystem::normalize_absolute_path(path);
    const std::string judged = normalized ? filesystem::resolve_parent_symlinks(*normalized).value_or(*normalized)
                                          : std::string(path);
    if (trash.holds(judged)) return filesystem::blocked_safety(path, std::string(kInTrashReason));
    return verdict;
}

tl::expected<TrashMove, TrashMoveFailure> move_to_trash(const filesystem::SafetyPolicy& policy, platform::Trash& trash,
                                                        std::string_view path, filesystem::SafetyPurpose purpose,
                                                        jobs::JobProgress& progress) {
    const auto refuse = [](error::AppError error, std::string recorded) {
        return tl::unexpected(TrashMoveFailure{std::move(error), std::move(recorded)});
    };
    const auto count_error = [&progress](error::AppError error, std::string recorded) {
        progress.errors.fetch_add(1);
        return tl::unexpected(TrashMoveFailure{std::move(error), std::move(recorded)});
    };
    if (auto refused = refusal(judge_cleanup_item(policy, trash, path, purpose))) {
        return refuse(std::move(*refused), std::string(path));
    }
    auto resolved = filesystem::resolve_parent_symlinks(path);
    if (!resolved) return refuse(error::app_error_from_io_at_path(resolved.error(), path), std::string(path));
    const std::string& item_path = *resolved;
    const std::string parent(filesystem::lexical_parent_or_root(item_path));
    const std::string name(filesystem::path_file_name(item_path));
    // From here the parent is held open: a folder swapped for a link after this
    // point cannot redirect the move, and one swapped before it is refused here.
    auto parent_fd = platform::open_directory_no_follow(parent);
    if (!parent_fd) return refuse(error::app_error_from_io_at_path(parent_fd.error(), item_path), item_path);
    if (item_path != path) {
        if (auto refused = refusal(judge_cleanup_item(policy, trash, item_path, purpose))) {
            return refuse(std::move(*refused), item_path);
        }
    }
    const std::uint64_t size = filesystem::measure_directory(item_path).allocated_bytes;
    jobs::record_scanned_item(progress, item_path, size);
    struct stat status{};
    if (::fstatat(parent_fd->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return count_error(error::app_error_from_errno_at_path(errno, item_path), item_path);
    }
    if (error::display_text(item_path) != item_path) {
        return count_error(error::invalid_path_error("path is not valid UTF-8"), error::display_text(item_path));
    }
    auto trashed = trash.move_to_trash(parent_fd->get(), parent, name);
    if (!trashed) return count_error(std::move(trashed.error()), item_path);
    return TrashMove{item_path, std::move(trashed->trashed_path), size};
}

error::Result<CleanupOperation> execute_cleanup_request(database::Db& db, const filesystem::SafetyPolicy& policy,
                                                        platform::Trash& trash, ExecuteRequest request,
                                                        const PurposeForPath& purpose_for_path,
                                                        jobs::JobProgress& progress) {
    if (!request.confirmed) return error::fail(error::invalid_argument_error("cleanup requires confirmation"));
    if (std::find(kAcceptedSources.begin(), kAcceptedSources.end(), request.source) == kAcceptedSources.end()) {
        return error::fail(error::invalid_argument_error("unknown cleanup source"));
    }
    auto paths = normalize_cleanup_selection(request.paths);
    if (!paths) return error::fail(std::move(paths.error()));
    progress.total.store(paths->size());
    jobs::set_job_phase(progress, "moving to trash");
    const std::string id = support::new_uuid_v4();

    std::vector<PendingItem> items;
    items.reserve(paths->size());
    for (const std::string& path : *paths) {
        // Only cancel is honoured here: a cleanup half-paused would hold its moves unrecorded.
        if (progress.control().cancelled.load()) break;
        items.push_back(handle_path(policy, trash, path, purpose_for_path(path), request.acknowledge_review, progress));
    }

    const OperationTotals totals = totals_of(items);
    if (auto recorded = record_operation(db, id, request.source, totals, items); !recorded) {
        log_unrecorded_moves(id, items);
        return error::fail(std::move(recorded.error()));
    }
    logging::info(
        kTarget, "cleanup executed",
        {{"operation", id}, {"done", totals.moved}, {"total_bytes", totals.total_bytes}, {"status", totals.status}});
    return load_cleanup_operation(db, id);
}

error::Result<nlohmann::json> run_execute_cleanup_job(state::AppState& state, ExecuteRequest request,
                                                      jobs::JobProgress& progress) {
    const PurposeForPath cleanup_purpose = [](std::string_view) { return filesystem::SafetyPurpose::Cleanup; };
    auto operation =
        execute_cleanup_request(*state.db, *state.safety, *state.trash, std::move(request), cleanup_purpose, progress);
    if (!operation) return error::fail(std::move(operation.error()));
    return serialize_cleanup_operation(*operation);
}

}  // namespace velmor::cleanup
