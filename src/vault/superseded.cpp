#include "vault/superseded.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/connection.hpp"
#include "logging/log.hpp"
#include "support/time.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"

namespace velmor::vault {
namespace {

constexpr std::string_view kLogTarget = "velmor_one_lib::vault";

struct StoredVersion {
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> payload;
    std::int64_t seq = 0;
};

struct SupersededRow {
    std::int64_t id = 0;
    std::string item_id;
    StoredVersion version;
    bool deleted = false;  // else replaced
};

error::Result<StoredVersion> read_version(database::Statement& row, int first) {
    auto nonce = row.column_blob(first);
    if (!nonce) return error::fail(std::move(nonce.error()));
    auto payload = row.column_blob(first + 1);
    if (!payload) return error::fail(std::move(payload.error()));
    auto seq = row.column_int64(first + 2);
    if (!seq) return error::fail(std::move(seq.error()));
    return StoredVersion{std::move(*nonce), std::move(*payload), *seq};
}

error::Result<SupersededRow> read_superseded(database::Statement& row) {
    auto id = row.column_int64(0);
    if (!id) return error::fail(std::move(id.error()));
    auto item_id = row.column_text(1);
    if (!item_id) return error::fail(std::move(item_id.error()));
    auto version = read_version(row, 2);
    if (!version) return error::fail(std::move(version.error()));
    auto reason = row.column_text(5);
    if (!reason) return error::fail(std::move(reason.error()));
    return SupersededRow{*id, std::move(*item_id), std::move(*version), *reason == "deleted"};
}

error::Result<std::vector<SupersededRow>> unreviewed_rows(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    return database::query_all(db.connection,
                               "SELECT id, item_id, nonce, encrypted_payload, seq, reason FROM vault_superseded_items "
                               "WHERE verified_at IS NULL ORDER BY id DESC",
                               read_superseded);
}

error::Result<std::optional<StoredVersion>> live_version(database::Db& db, const std::string& item_id) {
    const std::lock_guard lock(db.mutex);
    return database::query_optional(
        db.connection, "SELECT nonce, encrypted_payload, seq FROM encrypted_vault_items WHERE id = ?1 AND deleted_at IS NULL",
        [](database::Statement& row) { return read_version(row, 0); }, item_id);
}

error::Result<void> mark_verified(database::Db& db, std::int64_t id) {
    const std::lock_guard lock(db.mutex);
    auto marked = db.connection.run("UPDATE vault_superseded_items SET verified_at = ?1 WHERE id = ?2",
                                    support::now_rfc3339(), id);
    if (!marked) return error::fail(std::move(marked.error()));
    return {};
}

// The deleted version moves to the conflict copies in one transaction, so it is never in both or neither.
error::Result<void> keep_as_conflict_copy(database::Db& db, const SupersededRow& row) {
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    auto kept = db.connection.run(
        "INSERT INTO cloud_conflicts(item_id, nonce, encrypted_payload, created_at, seq) VALUES (?1, ?2, ?3, ?4, ?5)",
        row.item_id, std::span<const std::uint8_t>(row.version.nonce),
        std::span<const std::uint8_t>(row.version.payload), support::now_rfc3339(), row.version.seq);
    if (!kept) return error::fail(std::move(kept.error()));
    auto moved = db.connection.run("DELETE FROM vault_superseded_items WHERE id = ?1", row.id);
    if (!moved) return error::fail(std::move(moved.error()));
    return transaction->commit();
}

// Whether `version` of `item_id` opens under the held key; the item read is dropped (and wiped) at once.
error::Result<bool> opens(VaultState& vault, const std::string& item_id, const StoredVersion& version) {
    auto key_use = use_vault_key(vault);
    if (!key_use) return error::fail(std::move(key_use.error()));
    return decrypt_vault_item(key_use->key(), item_id, version.seq, version.nonce, version.payload).has_value();
}

// A replacement that does not open: the kept version is stored again, above
// the replacement's seq. Gives whether it was restored (the kept version may
// not open either; it then stays for a later look).
error::Result<bool> undo_replacement(VaultState& vault, database::Db& db, const SupersededRow& row) {
    auto item = [&]() -> error::Result<Item> {
        auto key_use = use_vault_key(vault);
        if (!key_use) return error::fail(std::move(key_use.error()));
        return decrypt_vault_item(key_use->key(), row.item_id, row.version.seq, row.version.nonce,
                                  row.version.payload);
    }();
    if (!item) return item.error().kind == error::ErrorKind::DecryptionFailed ? error::Result<bool>(false)
                                                                               : error::fail(std::move(item.error()));
    if (auto stored = store_vault_item(vault, db, *item, false); !stored) return error::fail(std::move(stored.error()));
    if (auto marked = mark_verified(db, row.id); !marked) return error::fail(std::move(marked.error()));
    logging::warn(kLogTarget, "a vault item version from the sync service did not open; the previous version was restored");
    return true;
}

error::Result<void> review_row(VaultState& vault, database::Db& db, const SupersededRow& row,
                               SupersededReview& review) {
    auto live = live_version(db, row.item_id);
    if (!live) return error::fail(std::move(live.error()));
    if (row.deleted) {
        if (*live) return mark_verified(db, row.id);  // the item came back: nothing was lost
        if (auto kept = keep_as_conflict_copy(db, row); !kept) return kept;
        ++review.kept_as_conflicts;
        return {};
    }
    if (!*live) return mark_verified(db, row.id);  // deleted since, which keeps its own copy
    auto current_opens = opens(vault, row.item_id, **live);
    if (!current_opens) return error::fail(std::move(current_opens.error()));
    if (*current_opens) return mark_verified(db, row.id);
    auto restored = undo_replacement(vault, db, row);
    if (!restored) return error::fail(std::move(restored.error()));
    if (*restored) ++review.restored;
    return {};
}

error::Result<std::uint64_t> purge_old_copies(database::Db& db) {
    const auto cutoff = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                        std::chrono::duration_cast<std::chrono::nanoseconds>(kSupersededRetention);
    const std::lock_guard lock(db.mutex);
    auto purged = db.connection.run(
        "DELETE FROM vault_superseded_items WHERE verified_at IS NOT NULL AND verified_at < ?1",
        support::format_rfc3339(cutoff));
    if (!purged) return error::fail(std::move(purged.error()));
    return static_cast<std::uint64_t>(*purged);
}

}  // namespace

error::Result<SupersededReview> review_superseded_items(VaultState& vault, database::Db& db) {
    if (!is_vault_unlocked(vault)) return error::fail(error::make_error(error::ErrorKind::VaultLocked));
    auto rows = unreviewed_rows(db);
    if (!rows) return error::fail(std::move(rows.error()));
    SupersededReview review;
    // Newest first: of several versions an item went through, the latest one
    // that opens is the one restored, and the older ones then find their item opening.
    for (const SupersededRow& row : *rows) {
        if (auto reviewed = review_row(vault, db, row, review); !reviewed) return error::fail(std::move(reviewed.error()));
    }
    auto purged = purge_old_copies(db);
    if (!purged) return error::fail(std::move(purged.error()));
    review.purged = *purged;
    return review;
}

}  // namespace velmor::vault
