/*
 * Brings this computer's wrapped vault key, with its key-derivation settings, into agreement with
 * the copy in the signed-in account. sync_envelope loads both sides and takes one path: upload,
 * restore, completing the bookkeeping, or reconciling two different wraps by revision. A server
 * wrap has its parameters and field lengths checked by adopt_remote_envelope before the local row
 * is replaced. The stored envelope revision and the dirty flag are written after the exchange they
 * describe, so a run that stops in between is completed by a later one that finds both sides
 * equal. The database helpers take db.mutex themselves, and no request is sent while they hold it.
 */
#include "cloud/envelope.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <span>

#include "cloud/client.hpp"
#include "cloud/sync_state.hpp"
#include "database/connection.hpp"
#include "support/base64.hpp"
#include "support/json_reader.hpp"
#include "support/time.hpp"
#include "vault/keys.hpp"

namespace velmor::cloud {
namespace {

using error::ErrorKind;

// One path serves both directions: GET reads the account's envelope and PUT stores one.
constexpr std::string_view kEnvelopePath = "/v1/vault/envelope";
// Given when the revisions do not explain why the two envelopes differ; neither side has been
// written at that point.
constexpr std::string_view kRefusal =
    "This computer's vault is not the vault stored in your account. To avoid data loss nothing was changed.";
// Given when the account's wrap is newer by revision but its salt belongs to a wrap already
// replaced here.
constexpr std::string_view kRetiredWrap =
    "The vault in your account is locked with a master password this computer has already replaced. To keep "
    "that password retired nothing was changed.";
// Argon2 refuses shorter salts (ARGON2_MIN_SALT_LENGTH).
constexpr std::size_t kMinimumSaltBytes = 8;
// The stored wrapped key is the encrypted vault key followed by its authentication tag, so its
// length is fixed and can be checked without the master password.
constexpr std::size_t kWrappedKeyBytes = vault::kVaultKeyBytes + vault::kTagBytes;

error::AppError unavailable(std::string_view message) {
    return error::make_error(ErrorKind::CloudUnavailable, std::string(message));
}

// Used for the PUT, where any 2xx will do; the GET insists on exactly 200.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Turns a parsed reply into an Envelope or the first refusal. Salt, nonce and wrapped key stay
// base64 text here; they are decoded later, when a wrap is adopted or looked up among the old
// ones.
support::ReadResult<Envelope> read_envelope_record(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 9> kFields{
        "formatVersion", "kdf", "kdfMemoryKib", "kdfIterations", "kdfParallelism", "salt", "wrappedKeyNonce",
        "wrappedKey",    "revision"};
    auto record = support::RecordReader::open(value, "Envelope", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    Envelope envelope;
    // The list is built before first_refusal looks at it, so all nine reads run even when an early
    // one refuses. The partly filled envelope is then dropped by the check below.
    auto read = support::first_refusal({
        support::read_required(*record, "formatVersion", envelope.format_version, support::read_i64),
        support::read_required(*record, "kdf", envelope.kdf, support::read_string),
        support::read_required(*record, "kdfMemoryKib", envelope.kdf_memory_kib, support::read_i64),
        support::read_required(*record, "kdfIterations", envelope.kdf_iterations, support::read_i64),
        support::read_required(*record, "kdfParallelism", envelope.kdf_parallelism, support::read_i64),
        support::read_required(*record, "salt", envelope.salt, support::read_string),
        support::read_required(*record, "wrappedKeyNonce", envelope.wrapped_key_nonce, support::read_string),
        support::read_required(*record, "wrappedKey", envelope.wrapped_key, support::read_string),
        support::read_field(*record, "revision", envelope.revision, support::read_i64),
    });
    if (!read) return tl::unexpected(std::move(read.error()));
    return envelope;
}

// Depends on the column order of the SELECT in load_local_envelope: 0 is the version, 1 the kdf, 2
// to 4 the costs, 5 to 7 the blobs. A change to that list must be made here too. The row holds no
// revision, so that field keeps its default.
error::Result<Envelope> read_local_row(database::Statement& row) {
    Envelope envelope;
    auto kdf = row.column_text(1);
    if (!kdf) return error::fail(std::move(kdf.error()));
    envelope.kdf = std::move(*kdf);
    // Only the first element spells out std::pair; it fixes the element type, which lets the
    // others be plain braces.
    for (auto [column, target] : {std::pair{0, &envelope.format_version}, {2, &envelope.kdf_memory_kib},
                                  {3, &envelope.kdf_iterations}, {4, &envelope.kdf_parallelism}}) {
        auto number = row.column_int64(column);
        if (!number) return error::fail(std::move(number.error()));
        *target = *number;
    }
    // The blobs are encoded to base64 so that a local envelope has the same form as one from the
    // service, for envelopes_match and for the request body.
    for (auto [column, target] :
         {std::pair{5, &envelope.salt}, {6, &envelope.wrapped_key_nonce}, {7, &envelope.wrapped_key}}) {
        auto blob = row.column_blob(column);
        if (!blob) return error::fail(std::move(blob.error()));
        *target = support::encode_base64(*blob);
    }
    return envelope;
}

// What this vault can open: the derivation's accepted ranges (a cost it refuses
// would leave a vault that never unlocks, since the wrap is replaced).
bool supported_parameters(const Envelope& envelope) {
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // The range is checked before the casts below because narrowing would wrap: 4294967360 would
    // become 64 and could pass as an acceptable cost.
    const auto fits = [](std::int64_t value) { return value >= 0 && value <= kMax; };
    if (envelope.kdf != "argon2id" || !fits(envelope.kdf_memory_kib) || !fits(envelope.kdf_iterations) ||
        !fits(envelope.kdf_parallelism)) {
        return false;
    }
    // Fitting 32 bits is not enough; the vault's own derivation limits have the last word.
    return vault::kdf_params_within_bounds(vault::KdfParams{static_cast<std::uint32_t>(envelope.kdf_memory_kib),
                                                            static_cast<std::uint32_t>(envelope.kdf_iterations),
                                                            static_cast<std::uint32_t>(envelope.kdf_parallelism)});
}

error::AppError refusal() {
    return error::make_error(ErrorKind::CloudConflict, std::string(kRefusal));
}

// A wrap this computer once held and has since replaced: its old master
// password must not open the vault again, whatever revision the service puts on it.
error::Result<bool> is_retired_wrap(database::Db& db, const Envelope& server) {
    // The table is searched by the raw salt bytes, so the base64 text is decoded first; text that
    // does not decode is an error, not a "no".
    auto salt = decode_base64_field(server.salt);
    if (!salt) return error::fail(std::move(salt.error()));
    const std::lock_guard lock(db.mutex);
    // The salt in use now is excluded, so a wrap sharing it does not count as retired. IS NOT is
    // needed instead of <>: with no vault_metadata row the subquery gives NULL, and <> would then
    // match nothing.
    auto held = database::query_one(
        db.connection,
        "SELECT count(*) FROM vault_wrap_salts WHERE salt = ?1 "
        "AND salt IS NOT (SELECT salt FROM vault_metadata WHERE id = 1)",
        [](database::Statement& row) { return row.column_int64(0); }, std::span<const std::uint8_t>(*salt));
    if (!held) return error::fail(std::move(held.error()));
    return *held > 0;
}

// In one transaction: the envelope bookkeeping and, for a vault the account
// has not seen (a first upload, also after the account was deleted), the item
// bookkeeping. Revisions of another account would be sent as base revisions
// and lose as conflicts, so they go back to 0 and every live item is queued.
error::Result<void> record_envelope(database::Db& db, std::optional<std::int64_t> revision, bool clean,
                                    bool items_unknown_to_account) {
    // Held until the commit, so other holders of this mutex do not see the revision, the flag and
    // the item state half updated.
    const std::lock_guard lock(db.mutex);
    database::Connection& connection = db.connection;
    auto transaction = database::Transaction::begin(connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    // An empty revision leaves the stored one as it is.
    if (revision) {
        if (auto set = write_cloud_meta(connection, kMetaEnvelopeRevision, std::to_string(*revision)); !set) return set;
    }
    // The flag can only be cleared here; passing false leaves it alone and does not set it.
    if (clean) {
        if (auto set = write_cloud_meta(connection, kMetaEnvelopeDirty, "0"); !set) return set;
    }
    if (items_unknown_to_account) {
        if (auto reset = connection.run("UPDATE cloud_item_state SET server_revision = 0"); !reset) {
            return error::fail(reset.error());
        }
        if (auto set = write_cloud_meta(connection, kMetaLastRevision, "0"); !set) return set;
        if (auto marked = mark_all_vault_items_dirty(connection); !marked) return marked;
    }
    return transaction->commit();
}

// Keeps the raw text beside the parsed number because absent and unreadable differ: both give
// known = -1, but only an absent text makes repair_bookkeeping treat the items as unknown to the
// account.
struct LocalBookkeeping {
    std::optional<std::string> revision_text;
    std::int64_t known = -1;  // the strict parse of envelope_revision; -1 when absent or unreadable
    bool dirty = false;
};

error::Result<LocalBookkeeping> read_bookkeeping(database::Db& db) {
    auto revision = get_cloud_meta(db, kMetaEnvelopeRevision);
    if (!revision) return error::fail(std::move(revision.error()));
    auto dirty = get_cloud_meta(db, kMetaEnvelopeDirty);
    if (!dirty) return error::fail(std::move(dirty.error()));
    const std::optional<std::int64_t> known = *revision ? parse_meta_number(**revision) : std::nullopt;
    return LocalBookkeeping{*revision, known.value_or(-1), is_envelope_dirty(*dirty)};
}

// Matching envelopes: a successful upload whose bookkeeping was never written
// (a failure or a crash after the PUT) is completed, never moved backwards.
error::Result<void> repair_bookkeeping(database::Db& db, const Envelope& server) {
    auto local = read_bookkeeping(db);
    if (!local) return error::fail(std::move(local.error()));
    // With a known revision of 4 and a server revision of 5 the stored number is raised to 5; with
    // 7 and 5 it stays 7. An absent or unreadable one counts as -1 and is therefore behind any
    // revision from 0 up.
    const bool behind = local->known < server.revision;
    if (!local->dirty && !behind) return {};
    // No stored revision at all means the first upload was never recorded, so the item bookkeeping
    // is reset too, just as upload would have done.
    return record_envelope(db, behind ? std::optional(server.revision) : std::nullopt, local->dirty,
                           !local->revision_text.has_value());
}

// For a computer without a vault. The wrap is adopted first: were the revision written first and
// the adoption refused, the bookkeeping would describe a wrap that is not here. The last revision
// goes back to 0 so the item bookkeeping starts from the beginning.
error::Result<void> restore(database::Db& db, const Envelope& server) {
    if (auto adopted = adopt_remote_envelope(db, server); !adopted) return adopted;
    if (auto set = set_cloud_meta(db, kMetaEnvelopeRevision, std::to_string(server.revision)); !set) return set;
    return set_cloud_meta(db, kMetaLastRevision, "0");
}

// An empty expected_revision means the account has no envelope yet, which also makes
// record_envelope reset the item bookkeeping. With a value, the upload replaces that revision and
// the items keep theirs.
error::Result<void> upload(database::Db& db, CloudClient& client, const Envelope& local,
                           std::optional<std::int64_t> expected_revision) {
    auto stored = send_envelope_request(client, local, expected_revision);
    if (!stored) return error::fail(std::move(stored.error()));
    // The revision recorded is the one in the service's reply, not one computed from
    // expected_revision.
    return record_envelope(db, stored->revision, true, !expected_revision.has_value());
}

// Rows 5 to 8 of the decision: two envelopes that differ are one vault with a
// changed master password only when the revisions explain it.
error::Result<void> reconcile_changed(database::Db& db, CloudClient& client, const Envelope& local,
                                      const Envelope& server, SyncReport& report) {
    auto bookkeeping = read_bookkeeping(db);
    if (!bookkeeping) return error::fail(std::move(bookkeeping.error()));
    // The wrap was changed here. It may replace the account's only if that is still the one last
    // seen: known 3 and server 3 uploads, while known 3 and server 4 means both sides changed and
    // is refused.
    if (bookkeeping->dirty) {
        if (bookkeeping->known != server.revision) return error::fail(refusal());
        if (auto sent = upload(db, client, local, server.revision); !sent) return sent;
        report.action = "updated_master_password";
        return {};
    }
    // Nothing was changed here, so only a newer server revision explains the difference: known 3
    // and server 4 goes on, known 3 and server 3 is refused. A negative value means this vault has
    // no recorded tie to the account, so it must not be overwritten.
    if (bookkeeping->known < 0 || bookkeeping->known >= server.revision) return error::fail(refusal());
    // Has to come before the adoption, which replaces the current wrap that the check compares
    // against.
    auto retired = is_retired_wrap(db, server);
    if (!retired) return error::fail(std::move(retired.error()));
    if (*retired) {
        return error::fail(error::make_error(ErrorKind::CloudConflict, std::string(kRetiredWrap)));
    }
    if (auto adopted = adopt_remote_envelope(db, server); !adopted) return adopted;
    // The last revision is left alone, unlike in restore: it is the same vault under a new
    // password. If this write fails, the next sync finds matching envelopes and repair_bookkeeping
    // raises the number.
    if (auto set = set_cloud_meta(db, kMetaEnvelopeRevision, std::to_string(server.revision)); !set) return set;
    report.action = "adopted_new_master_password";
    return {};
}

}  // namespace

// Any defect, whether bad JSON or a refused field, gives nullopt without a reason; the callers
// turn that into their own CloudUnavailable error.
std::optional<Envelope> read_envelope(std::string_view body) {
    const auto parsed = support::parse_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;  // an object, not the reader's array form
    auto envelope = read_envelope_record(*parsed);
    if (!envelope) return std::nullopt;
    return std::move(*envelope);
}

// The keys are added in alphabetical order, and ordered_json keeps the order of insertion.
// expectedRevision is left out entirely, not sent as null, when there is none.
nlohmann::ordered_json envelope_body(const Envelope& envelope, std::optional<std::int64_t> expected_revision) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (expected_revision) body["expectedRevision"] = *expected_revision;
    body["formatVersion"] = envelope.format_version;
    body["kdf"] = envelope.kdf;
    body["kdfIterations"] = envelope.kdf_iterations;
    body["kdfMemoryKib"] = envelope.kdf_memory_kib;
    body["kdfParallelism"] = envelope.kdf_parallelism;
    body["revision"] = envelope.revision;
    body["salt"] = envelope.salt;
    body["wrappedKey"] = envelope.wrapped_key;
    body["wrappedKeyNonce"] = envelope.wrapped_key_nonce;
    return body;
}

// An empty optional means this computer has no vault yet, which is not an error.
error::Result<std::optional<Envelope>> load_local_envelope(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    return database::query_optional(db.connection,
                                    "SELECT version, kdf, kdf_memory_kib, kdf_iterations, kdf_parallelism, salt, "
                                    "wrapped_key_nonce, wrapped_key FROM vault_metadata WHERE id = 1",
                                    read_local_row);
}

// The empty optional is reserved for a 404, the account without a vault. An unreadable reply must
// stay an error: sync_envelope answers an empty result by uploading the local vault.
error::Result<std::optional<Envelope>> fetch_server_envelope(CloudClient& client) {
    auto reply = send_authorized_request(client, support::HttpMethod::Get, kEnvelopePath, std::nullopt);
    if (!reply) return error::fail(std::move(reply.error()));
    if (reply->status == 404) return std::optional<Envelope>{};
    if (reply->status != 200) return error::fail(map_cloud_error(reply->status, reply->body));
    auto envelope = read_envelope(reply->body);
    if (!envelope) return error::fail(unavailable("unexpected envelope"));
    return envelope;
}

// Gives back the envelope as the service reports it, whose revision upload then records. An error
// does not prove that nothing was stored, since the reply may be what was lost or unreadable; the
// next sync settles that by comparing envelopes.
error::Result<Envelope> send_envelope_request(CloudClient& client, const Envelope& envelope,
                                              std::optional<std::int64_t> expected_revision) {
    auto reply = send_authorized_request(client, support::HttpMethod::Put, kEnvelopePath,
                                         envelope_body(envelope, expected_revision));
    if (!reply) return error::fail(std::move(reply.error()));
    if (!is_success(reply->status)) return error::fail(map_cloud_error(reply->status, reply->body));
    auto stored = read_envelope(reply->body);
    if (!stored) return error::fail(unavailable("unexpected response"));
    return std::move(*stored);
}

// Compares the base64 text of the wrap itself. Revision, format version and costs are left out; a
// local envelope carries no stored revision to compare.
bool envelopes_match(const Envelope& a, const Envelope& b) {
    return a.salt == b.salt && a.wrapped_key_nonce == b.wrapped_key_nonce && a.wrapped_key == b.wrapped_key;
}

error::Result<std::vector<std::uint8_t>> decode_base64_field(std::string_view text) {
    auto bytes = support::decode_base64(text);
    if (!bytes) return error::fail(unavailable("invalid data from server"));
    return std::move(*bytes);
}

// Checks everything before writing, so a refused envelope leaves the local row as it was. It does
// not touch the envelope bookkeeping; the callers write the revision afterwards.
error::Result<void> adopt_remote_envelope(database::Db& db, const Envelope& envelope) {
    if (!supported_parameters(envelope)) return error::fail(unavailable("the cloud vault uses unsupported parameters"));
    auto salt = decode_base64_field(envelope.salt);
    if (!salt) return error::fail(std::move(salt.error()));
    auto nonce = decode_base64_field(envelope.wrapped_key_nonce);
    if (!nonce) return error::fail(std::move(nonce.error()));
    auto wrapped_key = decode_base64_field(envelope.wrapped_key);
    if (!wrapped_key) return error::fail(std::move(wrapped_key.error()));
    // Lengths the vault's unwrap can use; anything else could never be opened.
    if (salt->size() < kMinimumSaltBytes || nonce->size() != vault::kNonceBytes ||
        wrapped_key->size() != kWrappedKeyBytes) {
        return error::fail(unavailable("invalid data from server"));
    }
    return replace_local_envelope(db, envelope, *salt, *nonce, *wrapped_key);
}

// Stores the bytes as given and checks nothing; adopt_remote_envelope does that beforehand. Salt,
// nonce and key come from the spans, the version and the kdf settings from the envelope, so both
// must describe the same wrap.
error::Result<void> replace_local_envelope(database::Db& db, const Envelope& envelope,
                                           std::span<const std::uint8_t> salt, std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> wrapped_key) {
    const std::string now = support::now_rfc3339();
    const std::lock_guard lock(db.mutex);
    return apply_remote_change(db.connection, [&]() -> error::Result<void> {
        // The vault has a single row, id 1, inserted or overwritten in place. On insert ?9 fills
        // both timestamps; on update created_at is not in the SET list and keeps its value.
        auto written = db.connection.run(
            "INSERT INTO vault_metadata(id, version, kdf, kdf_memory_kib, kdf_iterations, kdf_parallelism, salt, "
            "wrapped_key_nonce, wrapped_key, created_at, updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
            "ON CONFLICT(id) DO UPDATE SET version = excluded.version, kdf = excluded.kdf, "
            "kdf_memory_kib = excluded.kdf_memory_kib, kdf_iterations = excluded.kdf_iterations, "
            "kdf_parallelism = excluded.kdf_parallelism, salt = excluded.salt, "
            "wrapped_key_nonce = excluded.wrapped_key_nonce, wrapped_key = excluded.wrapped_key, "
            "updated_at = excluded.updated_at",
            envelope.format_version, envelope.kdf, envelope.kdf_memory_kib, envelope.kdf_iterations,
            envelope.kdf_parallelism, salt, nonce, wrapped_key, now);
        if (!written) return error::fail(std::move(written.error()));
        return {};
    });
}

// Decides by which sides exist, then by whether they match. report.action is set only after the
// chosen step succeeded, so on an error it keeps what the caller put there.
error::Result<void> sync_envelope(database::Db& db, CloudClient& client, SyncReport& report) {
    auto local = load_local_envelope(db);
    if (!local) return error::fail(std::move(local.error()));
    auto server = fetch_server_envelope(client);
    if (!server) return error::fail(std::move(server.error()));
    if (!*server && !*local) {
        report.action = "nothing_to_sync";
        return {};
    }
    if (!*server) {
        // Also reached when the account's envelope is gone although a revision is stored here; the
        // old number is not sent, and the upload counts as a first one.
        if (auto sent = upload(db, client, **local, std::nullopt); !sent) return sent;
        report.action = "uploaded_vault";
        return {};
    }
    if (!*local) {
        if (auto restored = restore(db, **server); !restored) return restored;
        report.action = "restored_vault";
        return {};
    }
    if (envelopes_match(**local, **server)) {
        if (auto repaired = repair_bookkeeping(db, **server); !repaired) return repaired;
        report.action = "synced";
        return {};
    }
    return reconcile_changed(db, client, **local, **server, report);
}

}  // namespace velmor::cloud
