/*
 * Brings a database's schema up to date by running, in order, the SQL batches it has not yet had.
 * The database records its own progress: user_version holds the position of the last batch
 * applied, and the loop starts one past it. Each batch and its new version number are committed in
 * one transaction, so schema and counter move together. Because the counter refers to places in
 * the MIGRATIONS array, the order of that array is part of the stored format. open_and_migrate
 * joins this to opening the file, so its caller gets a connection only once the pending batches
 * have succeeded.
 */
#include "database/migrations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace velmor::database {
namespace {

// The same target string as in connection.cpp, so log entries of both files can be filtered
// together.
constexpr std::string_view kTarget = "velmor_one_lib::database";

// The 18 base tables and their 5 indexes.
constexpr std::string_view kInitial = R"sql(
CREATE TABLE settings (
    key TEXT PRIMARY KEY NOT NULL,
    value_json TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE scan_history (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    roots_json TEXT NOT NULL,
    status TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    files_scanned INTEGER NOT NULL DEFAULT 0,
    bytes_scanned INTEGER NOT NULL DEFAULT 0,
    errors INTEGER NOT NULL DEFAULT 0,
    summary_json TEXT
);
CREATE INDEX idx_scan_history_kind ON scan_history(kind, started_at DESC);

CREATE TABLE scan_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scan_id TEXT NOT NULL REFERENCES scan_history(id) ON DELETE CASCADE,
    rule_id TEXT NOT NULL,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    item_count INTEGER NOT NULL DEFAULT 1,
    reason TEXT NOT NULL,
    risk TEXT NOT NULL,
    confidence REAL NOT NULL,
    action TEXT NOT NULL,
    category TEXT NOT NULL
);
CREATE INDEX idx_scan_results_scan ON scan_results(scan_id);

CREATE TABLE file_metadata (
    path TEXT PRIMARY KEY NOT NULL,
    size_bytes INTEGER NOT NULL,
    modified_at INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    blake3 TEXT,
    partial_hash TEXT,
    phash TEXT,
    updated_at TEXT NOT NULL
);

CREATE TABLE duplicate_groups (
    id TEXT PRIMARY KEY NOT NULL,
    scan_id TEXT NOT NULL REFERENCES scan_history(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    hash TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    files_json TEXT NOT NULL,
    recommended TEXT NOT NULL
);

CREATE TABLE cleanup_operations (
    id TEXT PRIMARY KEY NOT NULL,
    source TEXT NOT NULL,
    kind TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    undone_at TEXT,
    total_bytes INTEGER NOT NULL,
    item_count INTEGER NOT NULL,
    reversible INTEGER NOT NULL,
    summary TEXT NOT NULL
);

CREATE TABLE cleanup_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT NOT NULL REFERENCES cleanup_operations(id) ON DELETE CASCADE,
    original_path TEXT NOT NULL,
    current_path TEXT,
    size_bytes INTEGER NOT NULL,
    status TEXT NOT NULL,
    error_kind TEXT
);
CREATE INDEX idx_cleanup_items_op ON cleanup_items(operation_id);

CREATE TABLE exclusions (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    value TEXT NOT NULL,
    note TEXT,
    created_at TEXT NOT NULL,
    UNIQUE(kind, value)
);

CREATE TABLE applications (
    bundle_id TEXT NOT NULL,
    path TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    version TEXT,
    size_bytes INTEGER NOT NULL,
    last_opened TEXT,
    protected INTEGER NOT NULL DEFAULT 0,
    ignored INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL
);

CREATE TABLE security_events (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    severity TEXT NOT NULL,
    title TEXT NOT NULL,
    detail TEXT,
    path TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_security_events_created ON security_events(created_at DESC);

CREATE TABLE quarantine_items (
    id TEXT PRIMARY KEY NOT NULL,
    original_path TEXT NOT NULL,
    stored_path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    original_mode INTEGER NOT NULL,
    detection_name TEXT NOT NULL,
    detection_reason TEXT NOT NULL,
    engine TEXT NOT NULL,
    severity TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE threat_definitions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    value TEXT NOT NULL,
    name TEXT NOT NULL,
    severity TEXT NOT NULL,
    source_version TEXT NOT NULL,
    UNIQUE(kind, value)
);

CREATE TABLE threat_definition_bundles (
    version TEXT PRIMARY KEY NOT NULL,
    published_at TEXT NOT NULL,
    installed_at TEXT NOT NULL,
    signature_key_id TEXT NOT NULL,
    entry_count INTEGER NOT NULL
);

-- At most one row; the master password is never stored.
CREATE TABLE vault_metadata (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    version INTEGER NOT NULL,
    kdf TEXT NOT NULL,
    kdf_memory_kib INTEGER NOT NULL,
    kdf_iterations INTEGER NOT NULL,
    kdf_parallelism INTEGER NOT NULL,
    salt BLOB NOT NULL,
    wrapped_key_nonce BLOB NOT NULL,
    wrapped_key BLOB NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE encrypted_vault_items (
    id TEXT PRIMARY KEY NOT NULL,
    nonce BLOB NOT NULL,
    encrypted_payload BLOB NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

-- Derived, non-secret signals only.
CREATE TABLE password_health (
    item_id TEXT PRIMARY KEY NOT NULL REFERENCES encrypted_vault_items(id) ON DELETE CASCADE,
    strength_score INTEGER NOT NULL,
    reuse_count INTEGER NOT NULL,
    age_days INTEGER NOT NULL,
    has_username INTEGER NOT NULL,
    has_totp INTEGER NOT NULL,
    breached INTEGER,
    checked_at TEXT NOT NULL
);

CREATE TABLE ai_history (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    prompt TEXT NOT NULL,
    response_json TEXT,
    status TEXT NOT NULL,
    error_kind TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE privacy_events (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    destination TEXT NOT NULL,
    fields_json TEXT NOT NULL,
    byte_count INTEGER NOT NULL,
    purpose TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_privacy_events_created ON privacy_events(created_at DESC);
)sql";

// Builds on tables from the first batch. SQLite adds a NOT NULL column only with a default that is
// not NULL, hence 'login', which existing password_health rows then report as their kind. The
// sha256 column has no default, so existing file_metadata rows read NULL until a hash is written.
// The index leads with status, so rows of one status can be read newest first without a separate
// sort.
constexpr std::string_view kSecurityHashes = R"sql(
ALTER TABLE file_metadata ADD COLUMN sha256 TEXT;
ALTER TABLE password_health ADD COLUMN kind TEXT NOT NULL DEFAULT 'login';
CREATE INDEX idx_quarantine_status ON quarantine_items(status, created_at DESC);
)sql";

// Sync bookkeeping only; vault data stays encrypted in its own tables. The
// triggers record local changes for upload, except while cloud sync applies
// remote changes (the "applying_remote" row), which must not go back up.
constexpr std::string_view kCloudSync = R"sql(
CREATE TABLE cloud_meta (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);

-- No foreign key: the row outlives a deleted item as its tombstone.
CREATE TABLE cloud_item_state (
    item_id TEXT PRIMARY KEY NOT NULL,
    server_revision INTEGER NOT NULL DEFAULT 0,
    dirty INTEGER NOT NULL DEFAULT 1,
    deleted INTEGER NOT NULL DEFAULT 0,
    local_version INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE cloud_conflicts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    item_id TEXT NOT NULL,
    nonce BLOB NOT NULL,
    encrypted_payload BLOB NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TRIGGER vault_item_inserted AFTER INSERT ON encrypted_vault_items
WHEN (SELECT 1 FROM cloud_meta WHERE key = 'applying_remote') IS NULL
BEGIN
    INSERT INTO cloud_item_state (item_id, dirty, deleted) VALUES (NEW.id, 1, 0)
    ON CONFLICT(item_id) DO UPDATE SET dirty = 1, deleted = 0, local_version = local_version + 1;
END;

CREATE TRIGGER vault_item_updated AFTER UPDATE ON encrypted_vault_items
WHEN (SELECT 1 FROM cloud_meta WHERE key = 'applying_remote') IS NULL
BEGIN
    INSERT INTO cloud_item_state (item_id, dirty, deleted) VALUES (NEW.id, 1, 0)
    ON CONFLICT(item_id) DO UPDATE SET dirty = 1, deleted = 0, local_version = local_version + 1;
END;

CREATE TRIGGER vault_item_deleted AFTER DELETE ON encrypted_vault_items
WHEN (SELECT 1 FROM cloud_meta WHERE key = 'applying_remote') IS NULL
BEGIN
    INSERT INTO cloud_item_state (item_id, dirty, deleted) VALUES (OLD.id, 1, 1)
    ON CONFLICT(item_id) DO UPDATE SET dirty = 1, deleted = 1, local_version = local_version + 1;
END;

CREATE TRIGGER vault_metadata_changed AFTER UPDATE ON vault_metadata
WHEN (SELECT 1 FROM cloud_meta WHERE key = 'applying_remote') IS NULL
BEGIN
    INSERT INTO cloud_meta (key, value) VALUES ('envelope_dirty', '1')
    ON CONFLICT(key) DO UPDATE SET value = '1';
END;
)sql";

// Per-item sequence numbers against rollback: 0 marks a legacy item.
constexpr std::string_view kItemSeq = R"sql(
ALTER TABLE encrypted_vault_items ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cloud_item_state ADD COLUMN max_seq INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cloud_conflicts ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;
)sql";

// The folders an organize run made, so that its undo can remove them once
// they are empty again; `position` orders them outermost first.
constexpr std::string_view kCreatedFolders = R"sql(
CREATE TABLE cleanup_created_folders (
    operation_id TEXT NOT NULL REFERENCES cleanup_operations(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (operation_id, path)
);
)sql";

// What the vault keeps so that neither a restart nor the sync service can
// undo its protections: the unlock throttle, the salt of every wrap this
// computer has held (a retired wrap is never adopted again), the local rows a
// pull replaced or deleted (kept until they are known to be superfluous), and
// the uploads sent but not yet answered (so a sync cut short resumes cleanly).
constexpr std::string_view kVaultSafeguards = R"sql(
CREATE TABLE vault_unlock_throttle (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    failed_attempts INTEGER NOT NULL,
    last_failure_unix_ms INTEGER NOT NULL,
    last_failure_uptime_ns INTEGER NOT NULL,
    boot_id TEXT NOT NULL
);

CREATE TABLE vault_wrap_salts (
    salt BLOB PRIMARY KEY NOT NULL,
    first_held_at TEXT NOT NULL
);
INSERT OR IGNORE INTO vault_wrap_salts (salt, first_held_at) SELECT salt, updated_at FROM vault_metadata;

-- NOT EXISTS rather than OR IGNORE: the conflict clause of an outer upsert
-- (the sync's adoption of an envelope) would override the trigger's.
CREATE TRIGGER vault_wrap_salt_created AFTER INSERT ON vault_metadata
BEGIN
    INSERT INTO vault_wrap_salts (salt, first_held_at) SELECT NEW.salt, NEW.updated_at
    WHERE NOT EXISTS (SELECT 1 FROM vault_wrap_salts WHERE salt = NEW.salt);
END;

CREATE TRIGGER vault_wrap_salt_replaced AFTER UPDATE OF salt ON vault_metadata
BEGIN
    INSERT INTO vault_wrap_salts (salt, first_held_at) SELECT OLD.salt, OLD.updated_at
    WHERE NOT EXISTS (SELECT 1 FROM vault_wrap_salts WHERE salt = OLD.salt);
    INSERT INTO vault_wrap_salts (salt, first_held_at) SELECT NEW.salt, NEW.updated_at
    WHERE NOT EXISTS (SELECT 1 FROM vault_wrap_salts WHERE salt = NEW.salt);
END;

CREATE TABLE vault_superseded_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    item_id TEXT NOT NULL,
    nonce BLOB NOT NULL,
    encrypted_payload BLOB NOT NULL,
    seq INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    reason TEXT NOT NULL CHECK (reason IN ('replaced', 'deleted')),
    superseded_at TEXT NOT NULL,
    verified_at TEXT
);
CREATE INDEX idx_vault_superseded_items_item ON vault_superseded_items(item_id);

CREATE TABLE cloud_pending_uploads (
    item_id TEXT PRIMARY KEY NOT NULL,
    local_version INTEGER NOT NULL,
    deleted INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    content_hash TEXT
);
)sql";

[[nodiscard]] Result<void> apply_one(Connection& connection, const Migration& migration, std::int64_t position) {
    // Logged before the work starts, so this entry shows an attempt and not a success. If a
    // migration fails, the last such entry names it.
    logging::info(kTarget, "applying migration", {{"migration", std::string(migration.name)}});
    // Deferred has to be asked for, as begin() defaults to Immediate. BEGIN DEFERRED takes no lock
    // by itself; the statements of the batch take their locks when they run, so a busy database
    // shows up as a failure of execute() and not of begin().
    auto transaction = Transaction::begin(connection, Transaction::Behavior::Deferred);
    if (!transaction) return error::fail(transaction.error());
    // The batch runs statement by statement and stops at the first that fails. Returning here
    // destroys the transaction, which rolls back the statements that had already succeeded.
    if (auto applied = connection.execute(migration.sql); !applied) return applied;
    // PRAGMA takes no bound values; the position is our own counter.
    if (auto versioned = connection.execute(fmt::format("PRAGMA user_version={}", position)); !versioned) {
        // Without the new version number the schema change must not be kept either: the next run
        // would repeat the batch and fail on tables or columns that already exist. Leaving here
        // rolls both back.
        return versioned;
    }
    // A failed commit is passed on as the result of the migration. The transaction is then still
    // open, and its destructor rolls back the schema change and the version together.
    return transaction->commit();
}

}  // namespace

// The hash cache's rows name the file's device and change time too: a file
// rewritten with its size and modification time put back keeps its path, size,
// mtime and inode, but never its change time. Rows written before have none
// and match no file: those files are hashed again once.
constexpr std::string_view kHashCacheIdentity = R"sql(
ALTER TABLE file_metadata ADD COLUMN device INTEGER;
ALTER TABLE file_metadata ADD COLUMN changed_ns INTEGER;
)sql";

// The entry at index i has position i + 1, and that number is what databases store. New entries
// belong at the end: inserting, removing or reordering one would make existing databases skip a
// batch or run one twice. Changing the SQL of an entry does not reach databases already past it,
// so a correction needs an entry of its own. The array size has to grow with the list. The names
// serve only the log here; the number inside a name is not read.
const std::array<Migration, 7> MIGRATIONS{{
    {"0001_initial", kInitial},
    {"0002_security_hashes", kSecurityHashes},
    {"0003_cloud_sync", kCloudSync},
    {"0004_item_seq", kItemSeq},
    {"0005_created_folders", kCreatedFolders},
    {"0006_vault_safeguards", kVaultSafeguards},
    {"0007_hash_cache_identity", kHashCacheIdentity},
}};

// Passes the full built-in list. The other overload accepts a list from the caller, so handing it
// only the first three entries takes a new database to version 3 and no further.
Result<void> run_migrations(Connection& connection) { return run_migrations(connection, MIGRATIONS); }

// Reads the stored version once and applies the batches after it, one transaction each. A new
// database reports 0 and gets the whole list. A database at or above the length of the list, such
// as version 7 or 9 with seven entries, skips the loop and is left unchanged, with success as the
// result. If position 5 fails after 3 and 4 went through, those two stay committed and the next
// run resumes at 5.
Result<void> run_migrations(Connection& connection, std::span<const Migration> migrations) {
    const auto version = connection.user_version();
    // A version that cannot be read stops everything, because guessing 0 would run the first batch
    // against tables that may already exist.
    if (!version) return error::fail(version.error());
    // Converted to a signed type to match the stored version, which can be negative; in an
    // unsigned comparison a negative number would look huge.
    const auto count = static_cast<std::int64_t>(migrations.size());
    // A negative version was not written by us; it counts as nothing applied.
    for (std::int64_t position = std::max<std::int64_t>(*version, 0) + 1; position <= count; ++position) {
        // Positions count from 1 and the list from 0, hence the minus one. With version 5 and
        // seven entries the loop starts at max(5, 0) + 1 = 6 and applies indexes 5 and 6. With
        // version -3 it starts at max(-3, 0) + 1 = 1, which is index 0.
        if (auto applied = apply_one(connection, migrations[static_cast<std::size_t>(position - 1)], position); !applied) {
            // Later batches may alter what earlier ones create, as 0004 adds columns to the cloud
            // tables of 0003, so the loop cannot go on past a failure.
            return applied;
        }
    }
    // Also reached when there was nothing to apply, so calling this at each start costs one
    // version query on a current database.
    return {};
}

// Opening comes first because it sets the busy time-out, the journal mode and foreign key
// enforcement, and the migrations then run under those settings. The caller receives either a
// connection with the pending migrations applied or an error, never a half-prepared connection.
Result<Connection> open_and_migrate(const std::string& path) {
    auto connection = open_database(path);
    if (!connection) return connection;
    // The error is wrapped again because run_migrations returns a Result<void> while this function
    // returns a Result<Connection>. On this path the local connection is destroyed and so closed,
    // but migrations committed before the failure remain in the file and are not repeated next
    // time.
    if (auto migrated = run_migrations(*connection); !migrated) return error::fail(migrated.error());
    return connection;
}

}  // namespace velmor::database
