// The local versions the service refused: listed decrypted (title and kind
// only), restored as a new item beside the one that won, or discarded.
#include <array>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "command_table/cloud/cloud_commands.hpp"
#include "database/connection.hpp"
#include "state/app_state.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"
#include "vault/item_views.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"

namespace velmor::command_table {
namespace {

// 16 characters with its leading space, so under the 200 limit below a title of up to 184
// characters keeps it whole; a title of 190 keeps only its first ten, " (restored".
constexpr std::string_view kRestoredSuffix = " (restored copy)";
constexpr std::size_t kMaxTitleCharacters = 200;

// One refused version as the table holds it, with title and secrets still encrypted. `id` names
// the conflict row, `item_id` the vault item it was a version of; several rows could share an
// `item_id`, so restore and discard go by `id`. The restore path fills neither `id` nor
// `created_at`.
struct ConflictRow {
    std::int64_t id = 0;
    std::string item_id;
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> ciphertext;
    std::int64_t seq = 0;
    std::string created_at;
};

// item_id, nonce, encrypted_payload and seq, from column `first` on.
error::Result<ConflictRow> read_copy(const database::Statement& row, int first) {
    // The four columns are read by position, so both SELECTs must keep them adjacent and in this
    // order: the list starts them at column 1, the restore at 0.
    auto item_id = row.column_text(first);
    if (!item_id) return error::fail(std::move(item_id.error()));
    auto nonce = row.column_blob(first + 1);
    if (!nonce) return error::fail(std::move(nonce.error()));
    auto ciphertext = row.column_blob(first + 2);
    if (!ciphertext) return error::fail(std::move(ciphertext.error()));
    auto seq = row.column_int64(first + 3);
    if (!seq) return error::fail(std::move(seq.error()));
    // The row number and date stay 0 and empty here; read_listed fills them in from its two outer
    // columns.
    return ConflictRow{0, std::move(*item_id), std::move(*nonce), std::move(*ciphertext), *seq, {}};
}

// id, the copy's four columns, created_at.
error::Result<ConflictRow> read_listed(const database::Statement& row) {
    // Columns 1 to 4 are the copy, so the id before them is column 0 and created_at after them is
    // column 5.
    auto conflict = read_copy(row, 1);
    if (!conflict) return conflict;
    auto id = row.column_int64(0);
    if (!id) return error::fail(std::move(id.error()));
    auto created_at = row.column_text(5);
    if (!created_at) return error::fail(std::move(created_at.error()));
    conflict->id = *id;
    conflict->created_at = std::move(*created_at);
    return conflict;
}

// The item id and seq come from the conflict row, not from the item as it stands now, which may
// have moved on to another seq.
error::Result<vault::Item> decrypt_conflict(std::span<const std::uint8_t> key, const ConflictRow& conflict) {
    return vault::decrypt_vault_item(key, conflict.item_id, conflict.seq, conflict.nonce, conflict.ciphertext);
}

// A copy that does not decrypt is still listed, with `readable` false and a null title and kind,
// so one bad row neither hides the others nor fails the list, and its id can still be used to
// discard it.
nlohmann::ordered_json conflict_summary(std::span<const std::uint8_t> key, const ConflictRow& conflict) {
    nlohmann::ordered_json title = nullptr;
    nlohmann::ordered_json kind = nullptr;
    bool readable = false;
    if (auto item = decrypt_conflict(key, conflict)) {  // the item and its secrets go at the end of this block
        title = item->title;
        // An item stored without a kind is shown as a login.
        kind = vault::item_kind_name(item->kind.value_or(vault::ItemKind::Login));
        readable = true;
    }
    return nlohmann::ordered_json{{"id", conflict.id},       {"itemId", conflict.item_id},
                                  {"title", std::move(title)}, {"kind", std::move(kind)},
                                  {"createdAt", conflict.created_at}, {"readable", readable}};
}

// A new, separate item: a fresh id, the title marked, both dates now.
void make_restored_copy(vault::Item& item) {
    // The fresh id is what keeps the restore from touching the version that won: stored under the
    // old id, the copy would be aimed at that same item.
    item.id = support::new_uuid_v4();
    const std::string title = item.title + std::string(kRestoredSuffix);
    // The cut comes after the suffix is added, so the limit holds for the finished title and not
    // just for the part the user wrote.
    item.title = std::string(support::first_scalar_values(title, kMaxTitleCharacters));
    const std::string now = support::now_rfc3339();
    item.created_at = now;
    item.updated_at = now;
}

}  // namespace

commands::CommandResult vault_list_conflicts_command(commands::CommandContext& context) {
    state::AppState& state = *context.state;
    // Taken first so that a locked vault ends the command before a row is read. `key_use` lives to
    // the end of the function because every summary below borrows its key.
    auto key_use = vault::use_vault_key(*state.vault);
    if (!key_use) return commands::app_failure(std::move(key_use.error()));
    // The session lock, then the database lock, held together while the copies are opened.
    const std::lock_guard lock(state.db->mutex);
    auto rows = database::query_all(
        state.db->connection,
        "SELECT id, item_id, nonce, encrypted_payload, seq, created_at FROM cloud_conflicts ORDER BY created_at DESC",
        read_listed);
    if (!rows) return commands::app_failure(std::move(rows.error()));
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    // With no conflicts the loop adds nothing and the page gets an empty array, not null.
    for (const ConflictRow& conflict : *rows) reply.push_back(conflict_summary(key_use->key(), conflict));
    return reply;
}

// Works in four steps, read, decrypt, store, delete, each lock being released before the next step
// begins. The row is copied into owned strings and vectors, so decrypting needs no database lock,
// and neither lock is held here when store_vault_item is called with both the vault and the
// database.
commands::CommandResult vault_restore_conflict_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_i64);
    if (!id) return commands::argument_failure(std::move(id.error()));
    state::AppState& state = *context.state;
    auto conflict = [&] {
        const std::lock_guard lock(state.db->mutex);
        return database::query_one(
            state.db->connection, "SELECT item_id, nonce, encrypted_payload, seq FROM cloud_conflicts WHERE id = ?1",
            [](const database::Statement& row) { return read_copy(row, 0); }, *id);
    }();
    if (!conflict) return commands::app_failure(std::move(conflict.error()));
    auto item = [&]() -> error::Result<vault::Item> {
        auto key_use = vault::use_vault_key(*state.vault);
        if (!key_use) return error::fail(std::move(key_use.error()));
        return decrypt_conflict(key_use->key(), *conflict);
    }();
    if (!item) return commands::app_failure(std::move(item.error()));
    make_restored_copy(*item);
    // Stored before the conflict row is deleted: if storing fails, the refused version is still in
    // cloud_conflicts and can be restored later. The other order could lose it.
    if (auto stored = vault::store_vault_item(*state.vault, *state.db, *item, true); !stored) {
        return commands::app_failure(std::move(stored.error()));
    }
    {
        const std::lock_guard lock(state.db->mutex);
        if (auto removed = state.db->connection.run("DELETE FROM cloud_conflicts WHERE id = ?1", *id); !removed) {
            return commands::app_failure(std::move(removed.error()));
        }
    }
    // Describes the new item, so the id in the reply is the fresh one and not the conflict's
    // `itemId`.
    return vault::item_detail_json(vault::make_item_detail(*item));
}

commands::CommandResult vault_discard_conflict_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_i64);
    if (!id) return commands::argument_failure(std::move(id.error()));
    state::AppState& state = *context.state;
    // The key itself is not used; asking for it only checks that the vault is unlocked. `key_use`
    // belongs to the if statement and is gone before the database lock is taken, so unlike in the
    // list the two are not held together.
    if (auto key_use = vault::use_vault_key(*state.vault); !key_use) return commands::app_failure(std::move(key_use.error()));
    const std::lock_guard lock(state.db->mutex);
    auto removed = state.db->connection.run("DELETE FROM cloud_conflicts WHERE id = ?1", *id);
    if (!removed) return commands::app_failure(std::move(removed.error()));
    // A DELETE that matches nothing is no database error, so the count decides: discarding the
    // same id twice succeeds once and then replies NotFound.
    if (*removed == 0) return commands::app_failure(error::make_error(error::ErrorKind::NotFound));
    return nullptr;
}

}  // namespace velmor::command_table
