// The vault sync's bookkeeping in the database, shared by every step of a sync
// and by the account commands: the cloud_meta keys, the per-item state, the
// guard under which server data is written, and the report one sync run fills.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace velmor::database {
class Connection;
struct Db;
}  // namespace velmor::database

namespace velmor::cloud {

inline constexpr std::string_view kMetaAccountId = "account_id";
inline constexpr std::string_view kMetaEnvelopeRevision = "envelope_revision";
inline constexpr std::string_view kMetaEnvelopeDirty = "envelope_dirty";
inline constexpr std::string_view kMetaLastRevision = "last_revision";
inline constexpr std::string_view kMetaLastSyncAt = "last_sync_at";

// What one sync run did; the steps fill it in place and a second push adds to its counts.
struct SyncReport {
    std::string action;  // the envelope step's outcome; empty until it ran
    std::uint64_t uploaded = 0;
    std::uint64_t deleted_remote = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t deleted_local = 0;
    std::uint64_t conflicts = 0;
    std::uint64_t rollbacks_rejected = 0;
    std::int64_t revision = 0;  // the server's vault revision from the pull's last page; 0 without a pull
    std::string finished_at;    // RFC 3339
};

// {"action", "uploaded", "deletedRemote", "downloaded", "deletedLocal",
//  "conflicts", "rollbacksRejected", "revision", "finishedAt"} in this order.
[[nodiscard]] nlohmann::ordered_json sync_report_json(const SyncReport& report);

// One statement each, under the database lock. No row: nullopt.
[[nodiscard]] error::Result<std::optional<std::string>> get_cloud_meta(database::Db& db, std::string_view key);
[[nodiscard]] error::Result<void> set_cloud_meta(database::Db& db, std::string_view key, std::string_view value);
// set_cloud_meta's statement for a caller that holds the lock (inside its own transaction).
[[nodiscard]] error::Result<void> write_cloud_meta(database::Connection& connection, std::string_view key,
                                                   std::string_view value);

// The strict signed 64-bit parse of a numeric cloud_meta value: an optional
// "+" or "-", then ASCII digits only. Empty, a lone sign, anything else or an
// overflow: nullopt.
[[nodiscard]] std::optional<std::int64_t> parse_meta_number(std::string_view text);
// Only the exact one-character text "1" is dirty.
[[nodiscard]] bool is_envelope_dirty(const std::optional<std::string>& value);

// What an upload sent, as cloud_pending_uploads remembers it until the reply
// is settled: BLAKE3 of the nonce followed by the ciphertext, in hexadecimal.
[[nodiscard]] std::string item_content_hash(std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> ciphertext);
// Whether an earlier push was cut short between sending and settling a batch.
[[nodiscard]] error::Result<bool> has_pending_uploads(database::Db& db);

// Queues every live item for upload (new state rows take the defaults, so
// server_revision 0). The caller holds the database lock.
[[nodiscard]] error::Result<void> mark_all_vault_items_dirty(database::Connection& connection);

// Runs `write` inside one transaction while the key `applying_remote` exists,
// so the change-tracking triggers stay silent; the key is removed in the same
// transaction, also when `write` fails, which then rolls everything back.
// The caller holds the database lock.
[[nodiscard]] error::Result<void> apply_remote_change(database::Connection& connection,
                                                      const std::function<error::Result<void>()>& write);

}  // namespace velmor::cloud
