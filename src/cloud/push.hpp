// The item push: every vault item changed on this computer since the last
// sync goes up as ciphertext in batches, and the service's verdict settles
// the change tracking; a refused local version is kept as a conflict copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::cloud {

class CloudClient;
struct SyncReport;

// A batch ends before the row that would follow 200 rows, or once its
// ciphertexts reach 16 MiB (so the row that crosses it still goes, and so
// does a row larger than that alone).
inline constexpr std::size_t kPushBatchRows = 200;
inline constexpr std::uint64_t kPushBatchBytes = 16 * 1024 * 1024;

// One dirty item as the selection reads it.
struct DirtyItemRow {
    std::string item_id;
    std::int64_t server_revision = 0;
    std::int64_t local_version = 0;
    bool deleted = false;
    std::optional<std::vector<std::uint8_t>> nonce;       // absent without an item row
    std::optional<std::vector<std::uint8_t>> ciphertext;  // likewise
    std::int64_t seq = 0;                                 // 0 without an item row
    std::int64_t max_seq = 0;
};

// The verdict on one batch.
struct SyncResponse {
    struct Applied {
        std::string item_id;
        std::int64_t revision = 0;
    };
    std::vector<Applied> applied;
    std::vector<std::string> conflicts;  // item ids
};

// Both keys required, other keys skipped; nullopt for anything else
// (another JSON value, a key given twice, trailing text).
[[nodiscard]] std::optional<SyncResponse> read_sync_response(std::string_view body);

// Every dirty row, by item id, read once under the database lock.
[[nodiscard]] error::Result<std::vector<DirtyItemRow>> select_dirty_items(database::Db& db);

// Uploads and settles batch after batch, adding to the report's uploaded,
// deletedRemote and conflicts. A failure ends it; batches settled before stay
// settled, and everything else stays dirty for the next run.
[[nodiscard]] error::Result<void> push_vault_changes(database::Db& db, CloudClient& client, SyncReport& report);

}  // namespace velmor::cloud
