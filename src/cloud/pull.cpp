#include "cloud/pull.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "cloud/envelope.hpp"
#include "cloud/plain_items_page.hpp"
#include "cloud/sync_state.hpp"
#include "cloud/wire_reader.hpp"
#include "database/connection.hpp"
#include "logging/log.hpp"
#include "support/base64.hpp"
#include "support/json_reader.hpp"
#include "support/time.hpp"
#include "vault/keys.hpp"

namespace velmor::cloud {
namespace {

constexpr std::string_view kSyncTarget = "velmor_one_lib::cloud::sync";

error::AppError unavailable(std::string_view message) {
    return error::make_error(error::ErrorKind::CloudUnavailable, std::string(message));
}

support::ReadResult<std::optional<std::string>> read_nullable_string(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    auto text = support::read_string(value);
    if (!text) return tl::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

support::ReadResult<ItemOut> read_item_out(const nlohmann::json& value) {
    if (auto object = require_object(value, "ItemOut"); !object) return tl::unexpected(std::move(object.error()));
    static constexpr std::array<std::string_view, 6> kFields{"itemId", "ciphertext", "nonce",
                                                             "deleted", "revision",   "seq"};
    auto record = support::RecordReader::open(value, "ItemOut", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    ItemOut item;
    auto read = support::first_refusal({
        support::read_required(*record, "itemId", item.item_id, support::read_string),
        support::read_field(*record, "ciphertext", item.ciphertext, read_nullable_string),
        support::read_field(*record, "nonce", item.nonce, read_nullable_string),
        support::read_required(*record, "deleted", item.deleted, support::read_bool),
        support::read_required(*record, "revision", item.revision, support::read_i64),
        support::read_field(*record, "seq", item.seq, support::read_i64),
    });
    if (!read) return tl::unexpected(std::move(read.error()));
    return item;
}

// A conflict-lost row makes the pull start over from 0, so the service's copy
// of that item comes down whatever its revision.
error::Result<std::int64_t> starting_revision(database::Db& db) {
    {
        const std::lock_guard lock(db.mutex);
        auto lost = database::query_one(db.connection, "SELECT count(*) FROM cloud_item_state WHERE server_revision = -1",
                                        [](database::Statement& row) { return row.column_int64(0); });
        if (!lost) return error::fail(std::move(lost.error()));
        if (*lost > 0) return 0;
    }
    auto last = get_cloud_meta(db, kMetaLastRevision);
    if (!last) return error::fail(std::move(last.error()));
    return *last ? parse_meta_number(**last).value_or(0) : 0;
}

error::Result<ItemsPage> fetch_page(CloudClient& client, std::int64_t since) {
    auto reply = send_authorized_request(client, support::HttpMethod::Get,
                                         "/v1/vault/items?since=" + std::to_string(since), std::nullopt);
    if (!reply) return error::fail(std::move(reply.error()));
    if (reply->status < 200 || reply->status > 299) return error::fail(map_cloud_error(reply->status, reply->body));
    auto page = read_items_page(reply->body);
    if (!page) return error::fail(unavailable("unexpected response"));
    return std::move(*page);
}

// The statements of the item loop, each compiled at its first use in a page
// and run again for the page's other items.
class PageStatements {
public:
    enum Kind : std::size_t {
        ReadState,
        ReadLocalSeq,
        Requeue,
        DeleteItem,
        TrackDeletion,
        StoreItem,
        TrackUpsert,
        DropSameConflictCopies,
        KeepSuperseded,
        ReadPendingUpload,
        AdoptOwnUpload,
        ForgetPendingUpload,
        kKinds
    };

    explicit PageStatements(database::Connection& connection) : connection_(connection) {}

    error::Result<database::Statement*> get(Kind kind) {
        std::optional<database::Statement>& slot = statements_[kind];
        if (!slot) {
            auto prepared = connection_.prepare(kSql[kind]);
            if (!prepared) return error::fail(std::move(prepared.error()));
            slot = std::move(*prepared);
        }
        return &*slot;
    }

    // Runs the statement of `kind` with `params`; gives the rows changed.
    template <class... Params>
    error::Result<std::int64_t> run(Kind kind, const Params&... params) {
        auto statement = get(kind);
        if (!statement) return error::fail(std::move(statement.error()));
        return (*statement)->run(params...);
    }

private:
    static constexpr std::array<std::string_view, kKinds> kSql{
        "SELECT server_revision, dirty, max_seq, deleted FROM cloud_item_state WHERE item_id = ?1",
        "SELECT seq FROM encrypted_vault_items WHERE id = ?1",
        "INSERT INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) VALUES (?1, ?2, 1, ?3, ?4) "
        "ON CONFLICT(item_id) DO UPDATE SET server_revision = excluded.server_revision, dirty = 1, "
        "deleted = excluded.deleted, local_version = local_version + 1",
        "DELETE FROM encrypted_vault_items WHERE id = ?1",
        "INSERT INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) VALUES (?1, ?2, 0, 1, ?3) "
        "ON CONFLICT(item_id) DO UPDATE SET server_revision = excluded.server_revision, dirty = 0, deleted = 1, "
        "max_seq = MAX(max_seq, excluded.max_seq)",
        "INSERT INTO encrypted_vault_items(id, nonce, encrypted_payload, created_at, updated_at, seq) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5) ON CONFLICT(id) DO UPDATE SET nonce = excluded.nonce, "
        "encrypted_payload = excluded.encrypted_payload, updated_at = excluded.updated_at, seq = excluded.seq, "
        "deleted_at = NULL",
        "INSERT INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) VALUES (?1, ?2, 0, 0, ?3) "
        "ON CONFLICT(item_id) DO UPDATE SET server_revision = excluded.server_revision, dirty = 0, deleted = 0, "
        "max_seq = MAX(max_seq, excluded.max_seq)",
        "DELETE FROM cloud_conflicts WHERE item_id = ?1 AND seq = ?2 AND nonce = ?3 AND encrypted_payload = ?4",
        // The live row as it was, unless the version that replaces it is the same bytes.
        "INSERT INTO vault_superseded_items(item_id, nonce, encrypted_payload, seq, created_at, updated_at, reason, "
        "superseded_at) SELECT id, nonce, encrypted_payload, seq, created_at, updated_at, ?2, ?3 "
        "FROM encrypted_vault_items WHERE id = ?1 AND deleted_at IS NULL "
        "AND NOT (nonce IS ?4 AND encrypted_payload IS ?5)",
        "SELECT local_version, deleted, seq, content_hash FROM cloud_pending_uploads WHERE item_id = ?1",
        // Clean only if unchanged since it was sent; a later edit goes up on the new base.
        "UPDATE cloud_item_state SET server_revision = ?2, max_seq = MAX(max_seq, ?3), "
        "dirty = CASE WHEN local_version = ?4 THEN 0 ELSE dirty END WHERE item_id = ?1",
        "DELETE FROM cloud_pending_uploads WHERE item_id = ?1",
    };

    database::Connection& connection_;
    std::array<std::optional<database::Statement>, kKinds> statements_;
};

// The item as this computer tracks it; absent before its first change or pull.
struct ItemState {
    std::int64_t server_revision = 0;
    bool dirty = false;
    std::int64_t max_seq = 0;
    bool deleted = false;
};

error::Result<std::optional<ItemState>> read_item_state(PageStatements& statements, const std::string& item_id) {
    auto statement = statements.get(PageStatements::ReadState);
    if (!statement) return error::fail(std::move(statement.error()));
    return database::query_optional(
        **statement,
        [](database::Statement& row) -> error::Result<ItemState> {
            std::array<std::int64_t, 4> values{};
            for (int column = 0; column < 4; ++column) {
                auto value = row.column_int64(column);
                if (!value) return error::fail(std::move(value.error()));
                values[static_cast<std::size_t>(column)] = *value;
            }
            return ItemState{values[0], values[1] != 0, values[2], values[3] != 0};
        },
        item_id);
}

error::Result<std::optional<std::int64_t>> read_local_seq(PageStatements& statements, const std::string& item_id) {
    auto statement = statements.get(PageStatements::ReadLocalSeq);
    if (!statement) return error::fail(std::move(statement.error()));
    return database::query_optional(
        **statement, [](database::Statement& row) { return row.column_int64(0); }, item_id);
}

// A refused version, logged once its page is committed.
struct Refusal {
    std::int64_t server_seq;
    std::int64_t known_seq;
};

// What one page changes, counted apart so a page that rolls back counts nothing.
struct PageOutcome {
    std::uint64_t downloaded = 0;
    std::uint64_t deleted_local = 0;
    std::vector<Refusal> refusals;
};

// This computer's own state of the item goes up again at the next push, based
// on the refused version's revision.
error::Result<void> requeue(PageStatements& statements, const ItemOut& item, bool has_local_row,
                            std::int64_t known_seq) {
    auto queued = statements.run(PageStatements::Requeue, item.item_id, item.revision, has_local_row ? 0 : 1, known_seq);
    if (!queued) return error::fail(std::move(queued.error()));
    return {};
}

// The service's word alone never loses a local version: the row it deletes or
// replaces is kept, in the same transaction, until the vault has checked with
// its key that the replacement opens (or shown the deleted one as a conflict copy).
error::Result<void> keep_superseded(PageStatements& statements, const ItemOut& item,
                                    std::optional<std::span<const std::uint8_t>> nonce,
                                    std::optional<std::span<const std::uint8_t>> ciphertext) {
    auto kept = statements.run(PageStatements::KeepSuperseded, item.item_id, item.deleted ? "deleted" : "replaced",
                               support::now_rfc3339(), nonce, ciphertext);
    if (!kept) return error::fail(std::move(kept.error()));
    return {};
}

error::Result<void> apply_deletion(PageStatements& statements, const ItemOut& item, PageOutcome& outcome) {
    if (auto kept = keep_superseded(statements, item, std::nullopt, std::nullopt); !kept) return kept;
    auto removed = statements.run(PageStatements::DeleteItem, item.item_id);
    if (!removed) return error::fail(std::move(removed.error()));
    outcome.deleted_local += static_cast<std::uint64_t>(*removed);
    auto tracked = statements.run(PageStatements::TrackDeletion, item.item_id, item.revision, item.seq);
    if (!tracked) return error::fail(std::move(tracked.error()));
    return {};
}

// Stored as it comes: a nonce the cipher cannot take, or a ciphertext shorter
// than its tag, would replace a good local copy with one that never opens.
error::Result<void> apply_upsert(PageStatements& statements, const ItemOut& item, bool was_lost,
                                 PageOutcome& outcome) {
    if (!item.ciphertext || !item.nonce) return {};
    auto nonce = decode_base64_field(*item.nonce);
    if (!nonce) return error::fail(std::move(nonce.error()));
    auto ciphertext = decode_base64_field(*item.ciphertext);
    if (!ciphertext) return error::fail(std::move(ciphertext.error()));
    if (nonce->size() != vault::kNonceBytes || ciphertext->size() < vault::kTagBytes) {
        return error::fail(unavailable("invalid data from server"));
    }
    const std::span<const std::uint8_t> nonce_bytes(*nonce);
    const std::span<const std::uint8_t> ciphertext_bytes(*ciphertext);
    if (auto kept = keep_superseded(statements, item, nonce_bytes, ciphertext_bytes); !kept) return kept;
    auto stored = statements.run(PageStatements::StoreItem, item.item_id, nonce_bytes, ciphertext_bytes,
                                 support::now_rfc3339(), item.seq);
    if (!stored) return error::fail(std::move(stored.error()));
    auto tracked = statements.run(PageStatements::TrackUpsert, item.item_id, item.revision, item.seq);
    if (!tracked) return error::fail(std::move(tracked.error()));
    if (was_lost) {
        // An upload the service applied whose reply never arrived loses at the
        // next push against itself; the copy it left holds nothing the item lacks.
        auto dropped = statements.run(PageStatements::DropSameConflictCopies, item.item_id, item.seq, nonce_bytes,
                                      ciphertext_bytes);
        if (!dropped) return error::fail(std::move(dropped.error()));
    }
    ++outcome.downloaded;
    return {};
}

struct PendingUpload {
    std::int64_t local_version = 0;
    bool deleted = false;
    std::int64_t seq = 0;
    std::optional<std::string> content_hash;
};

error::Result<std::optional<PendingUpload>> read_pending_upload(PageStatements& statements, const std::string& item_id) {
    auto statement = statements.get(PageStatements::ReadPendingUpload);
    if (!statement) return error::fail(std::move(statement.error()));
    return database::query_optional(
        **statement,
        [](database::Statement& row) -> error::Result<PendingUpload> {
            PendingUpload pending;
            auto local_version = row.column_int64(0);
            auto deleted = row.column_int64(1);
            auto seq = row.column_int64(2);
            auto hash = row.column_optional_text(3);
            for (const error::AppError* failure : {local_version ? nullptr : &local_version.error(),
                                                   deleted ? nullptr : &deleted.error(), seq ? nullptr : &seq.error(),
                                                   hash ? nullptr : &hash.error()}) {
                if (failure != nullptr) return error::fail(*failure);
            }
            return PendingUpload{*local_version, *deleted != 0, *seq, std::move(*hash)};
        },
        item_id);
}

// Whether the service's version is exactly what this computer sent and never
// heard back about: the same seq, and the same bytes (a fresh random nonce
// makes them this upload's alone).
bool is_own_upload(const ItemOut& item, const PendingUpload& pending) {
    if (item.deleted != pending.deleted || item.seq != pending.seq) return false;
    if (pending.deleted) return true;
    if (!item.nonce || !item.ciphertext || !pending.content_hash) return false;
    const auto nonce = support::decode_base64(*item.nonce);
    const auto ciphertext = support::decode_base64(*item.ciphertext);
    return nonce && ciphertext && item_content_hash(*nonce, *ciphertext) == *pending.content_hash;
}

// A pending local change whose upload the service applied but whose reply was
// lost: the version is recorded as this computer's own, as the push would have.
error::Result<bool> adopt_own_upload(PageStatements& statements, const ItemOut& item) {
    auto pending = read_pending_upload(statements, item.item_id);
    if (!pending) return error::fail(std::move(pending.error()));
    if (!*pending || !is_own_upload(item, **pending)) return false;
    auto adopted = statements.run(PageStatements::AdoptOwnUpload, item.item_id, item.revision, item.seq,
                                  (*pending)->local_version);
    if (!adopted) return error::fail(std::move(adopted.error()));
    auto forgotten = statements.run(PageStatements::ForgetPendingUpload, item.item_id);
    if (!forgotten) return error::fail(std::move(forgotten.error()));
    return true;
}

error::Result<void> apply_item(PageStatements& statements, const ItemOut& item, PageOutcome& outcome) {
    auto state = read_item_state(statements, item.item_id);
    if (!state) return error::fail(std::move(state.error()));
    auto local_seq = read_local_seq(statements, item.item_id);
    if (!local_seq) return error::fail(std::move(local_seq.error()));
    const bool was_lost = *state && (*state)->server_revision == -1;
    // A lost item's own row holds the losing version, kept among the conflict copies: only max_seq counts.
    const std::int64_t known_seq =
        was_lost ? (*state)->max_seq : std::max(*state ? (*state)->max_seq : 0, local_seq->value_or(0));
    const bool resurrection = *state && (*state)->deleted && item.seq == known_seq && !item.deleted;
    if (item.seq < known_seq || resurrection) {
        outcome.refusals.push_back({item.seq, known_seq});
        return requeue(statements, item, local_seq->has_value(), known_seq);
    }
    if (*state && (*state)->dirty) {
        auto own = adopt_own_upload(statements, item);
        if (!own) return error::fail(std::move(own.error()));
        return {};  // this computer's own upload, or a pending local change that stays untouched
    }
    if (*state && !was_lost && (*state)->server_revision >= item.revision) {
        return {};  // a version this computer already has
    }
    return item.deleted ? apply_deletion(statements, item, outcome)
                        : apply_upsert(statements, item, was_lost, outcome);
}

// One page in one transaction under the remote-write guard; counted and logged only once committed.
error::Result<void> apply_page(database::Db& db, const ItemsPage& page, SyncReport& report) {
    PageOutcome outcome;
    {
        const std::lock_guard lock(db.mutex);
        auto applied = apply_remote_change(db.connection, [&]() -> error::Result<void> {
            PageStatements statements(db.connection);
            for (const ItemOut& item : page.items) {
                if (auto done = apply_item(statements, item, outcome); !done) return done;
            }
            return {};
        });
        if (!applied) return applied;
    }
    report.downloaded += outcome.downloaded;
    report.deleted_local += outcome.deleted_local;
    report.rollbacks_rejected += outcome.refusals.size();
    for (const Refusal& refusal : outcome.refusals) {
        logging::warn(kSyncTarget, "refused an older vault item version from the server",
                      {{"server_seq", refusal.server_seq}, {"known_seq", refusal.known_seq}});
    }
    return {};
}

}  // namespace

std::optional<ItemsPage> read_items_page(std::string_view body) {
    if (auto plain = read_plain_items_page(body)) return plain;
    const auto parsed = support::parse_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    static constexpr std::array<std::string_view, 3> kFields{"items", "hasMore", "revision"};
    const auto record = support::RecordReader::open(*parsed, "ItemsPage", kFields);
    if (!record) return std::nullopt;
    ItemsPage page;
    const auto read = support::first_refusal({
        support::read_required(*record, "items", page.items,
                               [](const nlohmann::json& value) { return read_list(value, &read_item_out); }),
        support::read_required(*record, "hasMore", page.has_more, support::read_bool),
        support::read_required(*record, "revision", page.revision, support::read_i64),
    });
    if (!read) return std::nullopt;
    return page;
}

error::Result<void> pull_vault_items(database::Db& db, CloudClient& client, SyncReport& report) {
    auto since = starting_revision(db);
    if (!since) return error::fail(std::move(since.error()));
    for (;;) {
        auto page = fetch_page(client, *since);
        if (!page) return error::fail(std::move(page.error()));
        // A server that keeps saying "more" from where it stands would be asked for the same page for ever.
        const std::int64_t next = page->items.empty() ? page->revision : page->items.back().revision;
        if (page->has_more && next <= *since) return error::fail(unavailable("unexpected response"));
        if (auto applied = apply_page(db, *page, report); !applied) return applied;
        report.revision = page->revision;
        if (!page->has_more) break;
        *since = next;
    }
    return set_cloud_meta(db, kMetaLastRevision, std::to_string(report.revision));
}

}  // namespace velmor::cloud
