#include "cloud/push.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <span>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "cloud/sync_state.hpp"
#include "cloud/wire_reader.hpp"
#include "database/connection.hpp"
#include "support/base64.hpp"
#include "support/json_reader.hpp"
#include "support/time.hpp"

namespace velmor::cloud {
namespace {

constexpr std::string_view kSyncPath = "/v1/vault/sync";

enum class Sent { Nothing, Upsert, Delete };

struct BatchRow {
    const DirtyItemRow* row;
    Sent sent;
    std::int64_t sent_seq;  // the seq of the entry sent
};

struct Batch {
    std::vector<BatchRow> rows;
    std::uint64_t bytes = 0;
    bool has_entries = false;

    [[nodiscard]] bool full() const { return rows.size() >= kPushBatchRows || bytes >= kPushBatchBytes; }
    // The row of `item_id`. A reply lists the entries in the order they were
    // sent, so the search starts after the row found last (`next`).
    [[nodiscard]] const BatchRow* find(std::string_view item_id, std::size_t& next) const {
        for (std::size_t step = 0; step < rows.size(); ++step) {
            const std::size_t index = (next + step) % rows.size();
            if (rows[index].row->item_id == item_id) {
                next = index + 1;
                return &rows[index];
            }
        }
        return nullptr;
    }
};

error::Result<DirtyItemRow> read_dirty_row(database::Statement& statement) {
    DirtyItemRow row;
    auto id = statement.column_text(0);
    if (!id) return error::fail(std::move(id.error()));
    row.item_id = std::move(*id);
    std::int64_t deleted = 0;
    for (auto [column, target] : {std::pair{1, &row.server_revision}, {2, &row.local_version}, {3, &deleted},
                                  {6, &row.seq}, {7, &row.max_seq}}) {
        auto number = statement.column_int64(column);
        if (!number) return error::fail(std::move(number.error()));
        *target = *number;
    }
    row.deleted = deleted != 0;
    for (auto [column, target] : {std::pair{4, &row.nonce}, {5, &row.ciphertext}}) {
        if (statement.column_is_null(column)) continue;
        auto blob = statement.column_blob(column);
        if (!blob) return error::fail(std::move(blob.error()));
        *target = std::move(*blob);
    }
    return row;
}

// Takes `row` into the batch with the entry it yields, if any.
void add_row(Batch& batch, const DirtyItemRow& row) {
    if (row.nonce && row.ciphertext && !row.deleted) {
        batch.bytes += row.ciphertext->size();
        batch.rows.push_back({&row, Sent::Upsert, row.seq});
        batch.has_entries = true;
    } else if (row.server_revision >= 1) {
        batch.rows.push_back({&row, Sent::Delete, row.max_seq + 1});
        batch.has_entries = true;
    } else {
        // A deletion the service never needs to hear of, or a lost row with nothing to send.
        batch.rows.push_back({&row, Sent::Nothing, 0});
    }
}

// A JSON string as nlohmann's dump writes it. Item ids are plain ASCII in
// practice and are copied as they are; anything else goes through the library.
void append_json_string(std::string& body, std::string_view text) {
    const bool plain = std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) {
        body += nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return;
    }
    body += '"';
    body += text;
    body += '"';
}

void append_integer(std::string& body, std::int64_t value) {
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    body.append(digits.data(), written.ptr);
}

// {"itemId":…,"nonce":…,"ciphertext":…,"baseRevision":…,"seq":…}, the
// Base64 appended in place.
void append_upsert(std::string& body, const BatchRow& entry) {
    const DirtyItemRow& row = *entry.row;
    body += R"({"itemId":)";
    append_json_string(body, row.item_id);
    body += R"(,"nonce":")";
    support::append_base64(body, *row.nonce);
    body += R"(","ciphertext":")";
    support::append_base64(body, *row.ciphertext);
    body += R"(","baseRevision":)";
    append_integer(body, row.server_revision);
    body += R"(,"seq":)";
    append_integer(body, entry.sent_seq);
    body += '}';
}

// {"itemId":…,"baseRevision":…,"seq":…}
void append_delete(std::string& body, const BatchRow& entry) {
    body += R"({"itemId":)";
    append_json_string(body, entry.row->item_id);
    body += R"(,"baseRevision":)";
    append_integer(body, entry.row->server_revision);
    body += R"(,"seq":)";
    append_integer(body, entry.sent_seq);
    body += '}';
}

// The batch's VaultSyncRequest, byte for byte the compact dump of
// {"upserts": [...], "deletes": [...]} with each entry's keys in the wire's
// order, written straight into `body` (whose capacity serves every batch of
// the run): the ciphertexts go into the text once, as Base64, with no JSON
// tree and no intermediate strings.
void write_request_body(const Batch& batch, std::string& body) {
    constexpr std::size_t kEntryOverhead = 96;  // the keys, quotes and numbers of one entry
    std::size_t size = 32;
    for (const BatchRow& entry : batch.rows) {
        const DirtyItemRow& row = *entry.row;
        size += kEntryOverhead + row.item_id.size();
        if (entry.sent == Sent::Upsert) size += (row.nonce->size() + row.ciphertext->size() + 4) / 3 * 4 + 8;
    }
    body.clear();
    body.reserve(size);
    for (const auto& [opening, kind, append] : {std::tuple{R"({"upserts":[)", Sent::Upsert, &append_upsert},
                                                std::tuple{R"(],"deletes":[)", Sent::Delete, &append_delete}}) {
        body += opening;
        const char* separator = "";
        for (const BatchRow& entry : batch.rows) {
            if (entry.sent != kind) continue;
            body += separator;
            append(body, entry);
            separator = ",";
        }
    }
    body += "]}";
}

support::ReadResult<SyncResponse::Applied> read_applied(const nlohmann::json& value) {
    if (auto object = require_object(value, "Applied"); !object) return tl::unexpected(std::move(object.error()));
    static constexpr std::array<std::string_view, 2> kFields{"itemId", "revision"};
    auto record = support::RecordReader::open(value, "Applied", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    SyncResponse::Applied applied;
    auto read = support::first_refusal({
        support::read_required(*record, "itemId", applied.item_id, support::read_string),
        support::read_required(*record, "revision", applied.revision, support::read_i64),
    });
    if (!read) return tl::unexpected(std::move(read.error()));
    return applied;
}

support::ReadResult<std::string> read_conflict(const nlohmann::json& value) {
    if (auto object = require_object(value, "ConflictOut"); !object) return tl::unexpected(std::move(object.error()));
    static constexpr std::array<std::string_view, 1> kFields{"itemId"};
    auto record = support::RecordReader::open(value, "ConflictOut", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    std::string item_id;
    auto read = support::read_required(*record, "itemId", item_id, support::read_string);
    if (!read) return tl::unexpected(std::move(read.error()));
    return item_id;
}

error::Result<SyncResponse> send_batch(CloudClient& client, const std::optional<std::string>& body) {
    auto reply = send_authorized_json_text(client, support::HttpMethod::Post, kSyncPath, body);
    if (!reply) return error::fail(std::move(reply.error()));
    if (reply->status != 200 && reply->status != 207) return error::fail(map_cloud_error(reply->status, reply->body));
    auto response = read_sync_response(reply->body);
    if (!response) return error::fail(error::make_error(error::ErrorKind::CloudUnavailable, "unexpected sync response"));
    return std::move(*response);
}

// Applied entries: clean only where the item is as it was read, so an edit
// made during the upload stays dirty; counted either way.
error::Result<void> settle_applied(database::Connection& connection, const Batch& batch,
                                   const SyncResponse& response, SyncReport& report) {
    if (response.applied.empty()) return {};
    auto update = connection.prepare(
        "UPDATE cloud_item_state SET server_revision = ?1, max_seq = MAX(max_seq, ?2), dirty = 0 "
        "WHERE item_id = ?3 AND local_version = ?4");
    if (!update) return error::fail(std::move(update.error()));
    std::size_t next = 0;
    for (const SyncResponse::Applied& applied : response.applied) {
        const BatchRow* entry = batch.find(applied.item_id, next);
        if (entry == nullptr) continue;
        auto updated = update->run(applied.revision, entry->sent_seq, applied.item_id, entry->row->local_version);
        if (!updated) return error::fail(std::move(updated.error()));
        ++(entry->sent == Sent::Delete ? report.deleted_remote : report.uploaded);
    }
    return {};
}

// Refused entries: the local version is kept as a copy, and the item is marked
// so that the service's copy wins at the pull. The mark is guarded like the
// applied one: an item edited during the upload stays dirty, or the pull would
// replace that newer edit. A row outside the batch is marked only while it
// has no pending change.
error::Result<void> settle_conflicts(database::Connection& connection, const Batch& batch,
                                     const SyncResponse& response, SyncReport& report) {
    const std::string now = support::now_rfc3339();
    std::size_t next = 0;
    for (const std::string& item_id : response.conflicts) {
        ++report.conflicts;
        const BatchRow* entry = batch.find(item_id, next);
        if (entry != nullptr && entry->row->nonce && entry->row->ciphertext) {
            const DirtyItemRow& row = *entry->row;
            auto kept = connection.run(
                "INSERT INTO cloud_conflicts(item_id, nonce, encrypted_payload, created_at, seq) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                row.item_id, std::span<const std::uint8_t>(*row.nonce), std::span<const std::uint8_t>(*row.ciphertext),
                now, row.seq);
            if (!kept) return error::fail(std::move(kept.error()));
        }
        auto marked =
            entry != nullptr
                ? connection.run("UPDATE cloud_item_state SET dirty = 0, server_revision = -1 "
                                 "WHERE item_id = ?1 AND local_version = ?2",
                                 item_id, entry->row->local_version)
                : connection.run("UPDATE cloud_item_state SET dirty = 0, server_revision = -1 "
                                 "WHERE item_id = ?1 AND dirty = 0",
                                 item_id);
        if (!marked) return error::fail(std::move(marked.error()));
    }
    return {};
}

// The tracking of items created and deleted here without ever reaching the service.
error::Result<void> forget_local_tombstones(database::Connection& connection, const Batch& batch) {
    for (const BatchRow& entry : batch.rows) {
        if (!entry.row->deleted || entry.row->server_revision != 0) continue;
        auto removed = connection.run("DELETE FROM cloud_item_state WHERE item_id = ?1 AND local_version = ?2",
                                      entry.row->item_id, entry.row->local_version);
        if (!removed) return error::fail(std::move(removed.error()));
    }
    return {};
}

// Before a batch goes out, what it sends is written down: if the reply never
// arrives (a kill, a lost connection), the next sync recognises these versions
// on the service as its own instead of losing to them as conflicts.
error::Result<void> remember_sent(database::Db& db, const Batch& batch) {
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    auto remember = db.connection.prepare(
        "INSERT OR REPLACE INTO cloud_pending_uploads(item_id, local_version, deleted, seq, content_hash) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!remember) return error::fail(std::move(remember.error()));
    for (const BatchRow& entry : batch.rows) {
        if (entry.sent == Sent::Nothing) continue;
        const DirtyItemRow& row = *entry.row;
        const std::optional<std::string> hash =
            entry.sent == Sent::Upsert ? std::optional(item_content_hash(*row.nonce, *row.ciphertext)) : std::nullopt;
        auto written = remember->run(row.item_id, row.local_version, entry.sent == Sent::Delete, entry.sent_seq, hash);
        if (!written) return error::fail(std::move(written.error()));
    }
    return transaction->commit();
}

// The batch's reply came: nothing of it is pending any more.
error::Result<void> forget_sent(database::Connection& connection, const Batch& batch) {
    auto forget = connection.prepare("DELETE FROM cloud_pending_uploads WHERE item_id = ?1");
    if (!forget) return error::fail(std::move(forget.error()));
    for (const BatchRow& entry : batch.rows) {
        if (entry.sent == Sent::Nothing) continue;
        if (auto forgotten = forget->run(entry.row->item_id); !forgotten) return error::fail(std::move(forgotten.error()));
    }
    return {};
}

// One transaction per batch: a crash in the middle cannot keep a conflict copy
// without its mark (the next run would keep it a second time).
error::Result<void> settle_batch(database::Db& db, const Batch& batch, const SyncResponse& response,
                                 SyncReport& report) {
    SyncReport counted = report;
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    if (auto settled = settle_applied(db.connection, batch, response, counted); !settled) return settled;
    if (auto settled = settle_conflicts(db.connection, batch, response, counted); !settled) return settled;
    if (auto forgotten = forget_local_tombstones(db.connection, batch); !forgotten) return forgotten;
    if (auto forgotten = forget_sent(db.connection, batch); !forgotten) return forgotten;
    if (auto committed = transaction->commit(); !committed) return committed;
    report = counted;
    return {};
}

}  // namespace

std::optional<SyncResponse> read_sync_response(std::string_view body) {
    const auto parsed = support::parse_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    static constexpr std::array<std::string_view, 2> kFields{"applied", "conflicts"};
    const auto record = support::RecordReader::open(*parsed, "SyncResponse", kFields);
    if (!record) return std::nullopt;
    SyncResponse response;
    const auto read = support::first_refusal({
        support::read_required(*record, "applied", response.applied,
                                [](const nlohmann::json& value) { return read_list(value, &read_applied); }),
        support::read_required(*record, "conflicts", response.conflicts,
                                [](const nlohmann::json& value) { return read_list(value, &read_conflict); }),
    });
    if (!read) return std::nullopt;
    return response;
}

// The rows are put in item id order here rather than by the query's ORDER BY:
// walked in that order, the item rows (stored in the order they were made)
// are visited at random and each page of ciphertexts is read from the file
// about three times over; unordered, the scan reads them once. std::string
// orders as SQLite's BINARY collation does (byte by byte, unsigned), and item
// ids are unique, so the list is the same.
error::Result<std::vector<DirtyItemRow>> select_dirty_items(database::Db& db) {
    auto rows = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_all(
            db.connection,
            "SELECT s.item_id, s.server_revision, s.local_version, s.deleted, i.nonce, i.encrypted_payload, "
            "COALESCE(i.seq, 0), s.max_seq\n"
            "FROM cloud_item_state s LEFT JOIN encrypted_vault_items i ON i.id = s.item_id WHERE s.dirty = 1",
            read_dirty_row);
    }();
    if (rows) std::ranges::sort(*rows, {}, &DirtyItemRow::item_id);
    return rows;
}

error::Result<void> push_vault_changes(database::Db& db, CloudClient& client, SyncReport& report) {
    auto rows = select_dirty_items(db);
    if (!rows) return error::fail(std::move(rows.error()));
    std::size_t next = 0;
    std::optional<std::string> body(std::in_place);
    while (next < rows->size()) {
        Batch batch;
        while (next < rows->size() && !batch.full()) add_row(batch, (*rows)[next++]);
        SyncResponse response;
        if (batch.has_entries) {
            write_request_body(batch, *body);
            if (auto remembered = remember_sent(db, batch); !remembered) return remembered;
            auto reply = send_batch(client, body);
            if (!reply) return error::fail(std::move(reply.error()));
            response = std::move(*reply);
        }
        if (auto settled = settle_batch(db, batch, response, report); !settled) return settled;
    }
    // Every dirty item went out and was answered; a pending record left now
    // belongs to an item that is no longer waiting for upload.
    const std::lock_guard lock(db.mutex);
    auto cleared = db.connection.run("DELETE FROM cloud_pending_uploads");
    if (!cleared) return error::fail(std::move(cleared.error()));
    return {};
}

}  // namespace velmor::cloud
