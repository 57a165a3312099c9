/*
 * Builds the storage summary from three reads made in a fixed order: the live volume figures, the
 * newest stored breakdown and the Smart Clean totals. The breakdown travels from a database row as
 * text, through the strict JSON parser, into typed records, and is written out again as JSON for
 * the reply. Errors from the volume or the database end the summary, while a stored text that
 * cannot be read only leaves the breakdown out.
 */
#include "storage/summary.hpp"

#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include "database/connection.hpp"
#include "state/app_state.hpp"
#include "state/summary_readers.hpp"

namespace velmor::storage {
namespace {

using support::ReadResult;

// The order counts as well as the names: a record stored as an array has no keys, so only the
// position tells which value belongs to which field.
constexpr std::array<std::string_view, 7> kBreakdownFields{
    "measuredAt", "totalBytes", "usedBytes", "availableBytes", "categories", "inaccessibleLocations", "notes"};
constexpr std::array<std::string_view, 5> kCategoryFields{"id", "label", "bytes", "locations", "method"};

ReadResult<StorageCategory> read_category(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "StorageCategory", kCategoryFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    StorageCategory category;
    // The braced list is evaluated from left to right and in full before first_refusal sees it, so
    // later fields are read even when an earlier one was refused. That does no harm, because a
    // refused category is dropped whole.
    const ReadResult<void> read = support::first_refusal({
        support::read_required(*record, "id", category.id, support::read_string),
        support::read_required(*record, "label", category.label, support::read_string),
        support::read_required(*record, "bytes", category.bytes, support::read_u64),
        support::read_required(*record, "locations", category.locations, support::read_string_list),
        support::read_required(*record, "method", category.method, support::read_string),
    });
    if (!read) return tl::unexpected(read.error());
    return category;
}

// One refused item refuses the whole list, so a breakdown is never returned with some of its
// categories missing. An empty array is accepted and gives an empty list.
ReadResult<std::vector<StorageCategory>> read_categories(const nlohmann::json& value) {
    if (!value.is_array()) return tl::unexpected(support::invalid_type(value, "a sequence"));
    std::vector<StorageCategory> categories;
    categories.reserve(value.size());
    for (const nlohmann::json& item : value) {
        auto category = read_category(item);
        if (!category) return tl::unexpected(std::move(category.error()));
        categories.push_back(std::move(*category));
    }
    return categories;
}

// Newest means the greatest `started_at`, not the last row inserted: with overlapping jobs, a row
// started at 10:02 wins over one started at 10:00 that was stored later. The mutex is held until
// the query has returned its text.
error::Result<std::optional<std::string>> newest_storage_text(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    return database::query_optional(db.connection,
                                    "SELECT summary_json FROM scan_history WHERE kind='storage' AND status='completed' "
                                    "ORDER BY started_at DESC LIMIT 1",
                                    [](database::Statement& row) { return row.column_text(0); });
}

}  // namespace

ReadResult<StorageBreakdown> deserialize_storage_breakdown(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "StorageBreakdown", kBreakdownFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    StorageBreakdown breakdown;
    const ReadResult<void> read = support::first_refusal({
        support::read_required(*record, "measuredAt", breakdown.measured_at, support::read_string),
        support::read_required(*record, "totalBytes", breakdown.total_bytes, support::read_u64),
        support::read_required(*record, "usedBytes", breakdown.used_bytes, support::read_u64),
        support::read_required(*record, "availableBytes", breakdown.available_bytes, support::read_u64),
        support::read_required(*record, "categories", breakdown.categories, read_categories),
        support::read_required(*record, "inaccessibleLocations", breakdown.inaccessible_locations, support::read_u64),
        support::read_required(*record, "notes", breakdown.notes, support::read_string_list),
    });
    if (!read) return tl::unexpected(read.error());
    return breakdown;
}

error::Result<std::optional<StorageBreakdown>> load_latest_storage_breakdown(database::Db& db) {
    auto text = newest_storage_text(db);
    if (!text) return error::fail(std::move(text.error()));
    // Two layers are told apart here: the outer result carries a database error, the inner
    // optional is empty when no completed row exists.
    if (!*text) return std::nullopt;
    // Parsed outside the lock; a row that does not read is as good as none.
    const auto parsed = support::parse_strict(**text);
    if (!parsed) return std::nullopt;
    auto breakdown = deserialize_storage_breakdown(*parsed);
    if (!breakdown) return std::nullopt;
    return std::optional(std::move(*breakdown));
}

// The volume is read now, whereas the breakdown keeps the figures of the time it was measured, so
// the two `usedBytes` values in one reply may differ.
error::Result<nlohmann::ordered_json> get_storage_summary(state::AppState& app_state) {
    auto volume = read_data_volume_usage();
    if (!volume) return error::fail(std::move(volume.error()));
    auto breakdown = load_latest_storage_breakdown(*app_state.db);
    if (!breakdown) return error::fail(std::move(breakdown.error()));
    auto smart_clean = state::load_smart_clean_totals(*app_state.db);
    if (!smart_clean) return error::fail(std::move(smart_clean.error()));

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the order of these statements is the key order of the
    // reply.
    serialize_volume_field(reply, *volume);
    // A missing breakdown still gets its key, with null as the value. The null is wrapped so that
    // both branches of the conditional have the same type.
    reply["breakdown"] = *breakdown ? storage_breakdown_json(**breakdown) : nlohmann::ordered_json(nullptr);
    // Built as a sorted JSON value: its keys come out in alphabetical order.
    reply["smartClean"] = *smart_clean ? nlohmann::ordered_json(state::smart_clean_totals_json(**smart_clean))
                                       : nlohmann::ordered_json(nullptr);
    return reply;
}

}  // namespace velmor::storage
