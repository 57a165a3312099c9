/*
 * Keeps the sync's bookkeeping in SQLite: key/value settings in `cloud_meta`, per-item state in
 * `cloud_item_state`, and the check for uploads still awaiting a settled reply. Functions given a
 * `Db` take its mutex themselves, while those given a bare `Connection` run under the lock and
 * transaction their caller holds. Database failures come back as error results, which callers pass
 * on. The rest turns plain values into other forms: the report into JSON, an item into its hash,
 * stored text into a number or a flag.
 */
#include "cloud/sync_state.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "database/connection.hpp"
#include "support/blake3.hpp"

namespace velmor::cloud {

// `ordered_json` keeps the keys as listed; the plain `json` type would sort them by name.
nlohmann::ordered_json sync_report_json(const SyncReport& report) {
    return nlohmann::ordered_json{
        {"action", report.action},
        {"uploaded", report.uploaded},
        {"deletedRemote", report.deleted_remote},
        {"downloaded", report.downloaded},
        {"deletedLocal", report.deleted_local},
        {"conflicts", report.conflicts},
        {"rollbacksRejected", report.rollbacks_rejected},
        {"revision", report.revision},
        {"finishedAt", report.finished_at},
    };
}

// Feeding order is part of the stored format: with the two swapped, hashes written by an earlier
// run would no longer match.
std::string item_content_hash(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext) {
    const auto hasher = std::make_unique<support::Blake3Hasher>();  // about 26 KiB: not on the stack
    hasher->update(std::as_bytes(nonce));
    hasher->update(std::as_bytes(ciphertext));
    return hasher->finalize_hex();
}

// The push adds rows before each send, deletes a batch's rows as it settles and empties the table
// at its end, so a row found between pushes comes from one that stopped early.
error::Result<bool> has_pending_uploads(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    auto count = database::query_one(db.connection, "SELECT count(*) FROM cloud_pending_uploads",
                                     [](database::Statement& row) { return row.column_int64(0); });
    if (!count) return error::fail(std::move(count.error()));
    return *count > 0;
}

error::Result<std::optional<std::string>> get_cloud_meta(database::Db& db, std::string_view key) {
    const std::lock_guard lock(db.mutex);
    return database::query_optional(
        db.connection, "SELECT value FROM cloud_meta WHERE key = ?1",
        [](database::Statement& row) { return row.column_text(0); }, key);
}

error::Result<void> set_cloud_meta(database::Db& db, std::string_view key, std::string_view value) {
    const std::lock_guard lock(db.mutex);
    return write_cloud_meta(db.connection, key, value);
}

error::Result<void> write_cloud_meta(database::Connection& connection, std::string_view key, std::string_view value) {
    auto written = connection.run(
        "INSERT INTO cloud_meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
        value);
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

std::optional<std::int64_t> parse_meta_number(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    // "-5" gives digits "5" and "+7" gives "7"; "+-7" leaves "-7", which the digit check refuses.
    const std::string_view digits = !text.empty() && (negative || text.front() == '+') ? text.substr(1) : text;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes the "-" itself (so INT64_MIN parses) but not a "+".
    const std::string_view number = negative ? text : digits;
    std::int64_t value = 0;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An overflow such as "9223372036854775808" passes the digit check and is caught here.
    if (failure != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool is_envelope_dirty(const std::optional<std::string>& value) { return value && *value == "1"; }

// A row that already exists changes only in `dirty`, so its `server_revision` still serves as the
// base of the next upload. SQLite also needs a WHERE in the SELECT, or it could read ON CONFLICT
// as a join condition.
error::Result<void> mark_all_vault_items_dirty(database::Connection& connection) {
    auto marked = connection.run(
        "INSERT INTO cloud_item_state(item_id, dirty, deleted) SELECT id, 1, 0 FROM encrypted_vault_items "
        "WHERE deleted_at IS NULL ON CONFLICT(item_id) DO UPDATE SET dirty = 1");
    if (!marked) return error::fail(std::move(marked.error()));
    return {};
}

error::Result<void> apply_remote_change(database::Connection& connection,
                                        const std::function<error::Result<void>()>& write) {
    auto transaction = database::Transaction::begin(connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    auto guarded = connection.run("INSERT OR REPLACE INTO cloud_meta(key, value) VALUES ('applying_remote', '1')");
    if (!guarded) return error::fail(std::move(guarded.error()));  // the transaction rolls back as it goes
    // The result is held rather than returned at once, so that the guard key is removed on both
    // paths.
    const error::Result<void> written = write();
    auto unguarded = connection.run("DELETE FROM cloud_meta WHERE key = 'applying_remote'");
    // The error from `write` takes precedence over one from removing the key, as it is the earlier
    // cause.
    if (!written) return written;
    if (!unguarded) return error::fail(std::move(unguarded.error()));
    // Committing comes after the removal: a committed key would keep the tracking silent for later
    // local edits.
    return transaction->commit();
}

}  // namespace velmor::cloud
