// The item pull: every item version the service recorded since the last pull,
// fetched page by page and written into the vault tables as remote changes
// (the change tracking stays silent), with the rollback protection that
// refuses a version older than one this computer has already seen. It moves
// ciphertext only; nothing is decrypted here.
#pragma once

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

// One item version as the service sends it.
struct ItemOut {
    std::string item_id;
    std::optional<std::string> ciphertext;  // Base64; absent or null: none
    std::optional<std::string> nonce;       // likewise
    bool deleted = false;
    std::int64_t revision = 0;
    std::int64_t seq = 0;  // absent: 0
};

// The reply of GET /v1/vault/items?since=N.
struct ItemsPage {
    std::vector<ItemOut> items;
    bool has_more = false;
    std::int64_t revision = 0;  // the vault revision reported with the page
};

// One JSON object, every key of both records required but `ciphertext`,
// `nonce` and `seq`, unknown keys skipped; a key given twice, a wrong type, a
// fraction or a number outside 64 bits: nullopt.
[[nodiscard]] std::optional<ItemsPage> read_items_page(std::string_view body);

// Pulls from `last_revision` (from 0 while any item lost a conflict) until a
// page says there is no more, each page in one transaction applied whole or
// not at all, and stores the last page's revision as `last_revision`. Fills
// the report's downloaded, deletedLocal, rollbacksRejected and revision. A
// failure ends it; pages applied before stay applied.
[[nodiscard]] error::Result<void> pull_vault_items(database::Db& db, CloudClient& client, SyncReport& report);

}  // namespace velmor::cloud
