/*
 * Reads operations and their items out of the database and writes them as JSON. Loading runs two
 * queries under one hold of the database lock, first the operation and then its items, and joins
 * them in one struct. The row readers take columns by position, so a SELECT and its reader must
 * change together. The JSON builders are templates over the JSON type, so one list of fields
 * serves both the sorted and the insertion-ordered form. Counting takes a bare connection and no
 * lock, which lets it run inside a caller's transaction.
 */
#include "cleanup/operation.hpp"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"

namespace velmor::cleanup {
namespace {

// Reads one column into `target`; the first failing column ends the row.
template <class T>
bool read_into(error::Result<T> column, T& target, std::optional<error::AppError>& failure) {
    // The column was already fetched as the argument; what is skipped is storing it, so a later
    // failure can't replace the first error.
    if (failure) return false;
    if (!column) {
        failure = std::move(column.error());
        return false;
    }
    target = std::move(*column);
    return true;
}

}  // namespace

// The offset lets a query put other columns before the item's: with `first` 2, the id is column 2
// and the error kind column 7.
error::Result<CleanupItem> read_cleanup_item_row(database::Statement& row, int first) {
    CleanupItem item;
    std::int64_t size = 0;
    std::optional<error::AppError> failure;
    read_into(row.column_int64(first), item.id, failure);
    read_into(row.column_text(first + 1), item.original_path, failure);
    read_into(row.column_optional_text(first + 2), item.current_path, failure);
    read_into(row.column_int64(first + 3), size, failure);
    read_into(row.column_text(first + 4), item.status, failure);
    read_into(row.column_optional_text(first + 5), item.error_kind, failure);
    // The results of the reads above are ignored because this one check covers them all, before a
    // half-filled item can leave the function.
    if (failure) return error::fail(std::move(*failure));
    item.size_bytes = static_cast<std::uint64_t>(size);
    return item;
}

namespace {

// Expects the ten columns in the order load_cleanup_operation selects them, and leaves `items`
// empty for the caller to fill.
error::Result<CleanupOperation> read_operation(database::Statement& row) {
    CleanupOperation operation;
    std::int64_t total_bytes = 0;
    std::int64_t item_count = 0;
    std::int64_t reversible = 0;
    std::optional<error::AppError> failure;
    read_into(row.column_text(0), operation.id, failure);
    read_into(row.column_text(1), operation.source, failure);
    read_into(row.column_text(2), operation.kind, failure);
    read_into(row.column_text(3), operation.status, failure);
    read_into(row.column_text(4), operation.created_at, failure);
    read_into(row.column_optional_text(5), operation.undone_at, failure);
    read_into(row.column_int64(6), total_bytes, failure);
    read_into(row.column_int64(7), item_count, failure);
    read_into(row.column_int64(8), reversible, failure);
    read_into(row.column_text(9), operation.summary, failure);
    if (failure) return error::fail(std::move(*failure));
    operation.total_bytes = static_cast<std::uint64_t>(total_bytes);
    operation.item_count = static_cast<std::uint64_t>(item_count);
    // Stored as an integer; any value but 0 reads as true.
    operation.reversible = reversible != 0;
    return operation;
}

// An absent text becomes an explicit null, so the key is present in the output either way.
template <class Json>
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

template <class Json>
Json item_json(const CleanupItem& item) {
    // The order of these assignments is the key order of the ordered_json form; nlohmann::json
    // sorts its keys whatever the order here.
    Json json = Json::object();
    json["id"] = item.id;
    json["originalPath"] = item.original_path;
    json["currentPath"] = optional_text<Json>(item.current_path);
    json["sizeBytes"] = item.size_bytes;
    json["status"] = item.status;
    json["errorKind"] = optional_text<Json>(item.error_kind);
    return json;
}

template <class Json>
Json operation_json(const CleanupOperation& operation) {
    Json json = Json::object();
    json["id"] = operation.id;
    json["source"] = operation.source;
    json["kind"] = operation.kind;
    json["status"] = operation.status;
    json["createdAt"] = operation.created_at;
    json["undoneAt"] = optional_text<Json>(operation.undone_at);
    json["totalBytes"] = operation.total_bytes;
    json["itemCount"] = operation.item_count;
    json["reversible"] = operation.reversible;
    json["summary"] = operation.summary;
    // Starts as an array so that an operation without items gives [] and not null.
    Json items = Json::array();
    for (const CleanupItem& item : operation.items) items.push_back(item_json<Json>(item));
    json["items"] = std::move(items);
    return json;
}

}  // namespace

error::Result<ItemCounts> count_operation_items(database::Connection& connection, std::string_view operation_id) {
    // The aggregates give one row even when nothing matches, and coalesce turns the NULL of an
    // empty sum into 0, so an unknown id counts as 0, 0, 0. Two done items of 100 and 50 bytes and
    // one failed item give 3 recorded, 2 done and 150 bytes.
    return database::query_one(
        connection,
        "SELECT count(*), coalesce(sum(status = 'done'), 0), coalesce(sum(CASE WHEN status = 'done' THEN size_bytes "
        "ELSE 0 END), 0) FROM cleanup_items WHERE operation_id = ?1",
        [](database::Statement& row) -> error::Result<ItemCounts> {
            std::array<std::uint64_t, 3> values{};
            for (int column = 0; column < 3; ++column) {
                auto value = row.column_int64(column);
                if (!value) return error::fail(std::move(value.error()));
                values[static_cast<std::size_t>(column)] = static_cast<std::uint64_t>(*value);
            }
            // The positions follow the SELECT and the field order of ItemCounts: recorded, done,
            // done bytes.
            return ItemCounts{values[0], values[1], values[2]};
        },
        operation_id);
}

error::Result<CleanupOperation> load_cleanup_operation(database::Db& db, std::string_view id) {
    // Held across both queries, so users of the same lock can't change the items between reading
    // the operation and reading them.
    std::lock_guard lock(db.mutex);
    auto operation = database::query_one(
        db.connection,
        "SELECT id, source, kind, status, created_at, undone_at, total_bytes, item_count, reversible, summary "
        "FROM cleanup_operations WHERE id = ?1",
        read_operation, id);
    // Passes the error on as it is, before the items are queried.
    if (!operation) return operation;
    auto items = database::query_all(
        db.connection,
        "SELECT id, original_path, current_path, size_bytes, status, error_kind FROM cleanup_items "
        "WHERE operation_id = ?1 ORDER BY id",
        [](database::Statement& row) { return read_cleanup_item_row(row, 0); }, id);
    if (!items) return error::fail(std::move(items.error()));
    operation->items = std::move(*items);
    return operation;
}

nlohmann::json serialize_cleanup_operation(const CleanupOperation& operation) {
    return operation_json<nlohmann::json>(operation);
}

nlohmann::ordered_json write_cleanup_operation_json(const CleanupOperation& operation) {
    return operation_json<nlohmann::ordered_json>(operation);
}

nlohmann::ordered_json write_cleanup_item_json(const CleanupItem& item) {
    return item_json<nlohmann::ordered_json>(item);
}

}  // namespace velmor::cleanup
