#include "filesystem/hash_cache.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "filesystem/content_hash.hpp"
#include "filesystem/file_compare.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/image_hash.hpp"
#include "support/time.hpp"

namespace velmor::filesystem {
namespace {

// A row written within this many seconds of the file's modification time may
// describe an earlier content of the same size: a rewrite within the same second
// keeps size and mtime. Such rows are recomputed rather than trusted.
constexpr std::int64_t kRacyWindowSeconds = 2;

// Rows a session gathers before it writes them in one transaction: a commit
// writes every page it touched, so large batches cost far less per row.
constexpr std::size_t kSessionBatchRows = 4096;
// Rows a prefetch reads per statement; the database mutex is released between pages.
constexpr std::size_t kPrefetchPageRows = 4096;

constexpr std::size_t kKindCount = 4;

std::size_t kind_index(HashKind kind) { return static_cast<std::size_t>(kind); }

std::string lookup_sql(HashKind kind) {
    return fmt::format(
        "SELECT {}, updated_at FROM file_metadata WHERE path = ?1 AND size_bytes = ?2 AND modified_at = ?3 AND "
        "inode = ?4",
        hash_kind_column(kind));
}

// The store of one hash: the row's key values refreshed, every other cached
// kind kept only while size, modification time and inode are unchanged, and
// this kind's column set. (One statement does what an upsert of the key
// values followed by an update of the column would.)
std::string store_sql(HashKind kind) {
    const std::string_view column = hash_kind_column(kind);
    std::string sql = fmt::format(
        "INSERT INTO file_metadata(path, size_bytes, modified_at, inode, updated_at, {}) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(path) DO UPDATE SET ",
        column);
    for (const std::string_view other : {"blake3", "partial_hash", "phash", "sha256"}) {
        if (other == column) continue;
        sql += fmt::format(
            "{0} = CASE WHEN size_bytes = excluded.size_bytes AND modified_at = excluded.modified_at AND inode = "
            "excluded.inode THEN {0} ELSE NULL END, ",
            other);
    }
    sql += fmt::format(
        "{0} = excluded.{0}, size_bytes = excluded.size_bytes, modified_at = excluded.modified_at, "
        "inode = excluded.inode, updated_at = excluded.updated_at",
        column);
    return sql;
}

// The hash of a looked-up row, unless the row may predate the file's content.
std::optional<std::string> trusted_hash(database::Statement& row, const FileRecord& record) {
    auto hash = row.column_optional_text(0);
    auto updated = row.column_text(1);
    if (!hash || !updated || !*hash) return std::nullopt;
    const auto updated_seconds = support::parse_rfc3339_seconds(*updated);
    if (!updated_seconds || record.modified >= *updated_seconds - kRacyWindowSeconds) return std::nullopt;
    return std::move(**hash);
}

// Runs a lookup statement (bound here) to its first row; any failure is a miss.
std::optional<std::string> run_lookup(database::Statement& statement, const std::string& path_text,
                                      const FileRecord& record) {
    std::optional<std::string> hash;
    if (statement.bind_all(path_text, record.size_bytes, record.modified, record.inode)) {
        const auto row = statement.step();
        if (row && *row) hash = trusted_hash(statement, record);
    }
    statement.reset();
    return hash;
}

std::optional<std::string> lookup(database::Db& db, const std::string& path_text, const FileRecord& record,
                                  HashKind kind) {
    std::lock_guard lock(db.mutex);
    auto statement = db.connection.prepare(lookup_sql(kind));
    if (!statement) return std::nullopt;
    return run_lookup(*statement, path_text, record);
}

error::Result<std::string> compute(const FileRecord& record, HashKind kind) {
    switch (kind) {
        case HashKind::PartialHash: return partial_hash_hex(record.path, record.size_bytes);
        case HashKind::Blake3: return blake3_file_hex(record.path);
        case HashKind::Phash: return perceptual_hash_file(record.path);
        case HashKind::Sha256: return sha256_file_hex(record.path);
    }
    return error::fail(error::make_error(error::ErrorKind::Internal));
}

// One store: the key values refreshed (every cached kind cleared when they
// changed), then the one column set.
struct StoreRow {
    std::string path_text;
    std::uint64_t size_bytes = 0;
    std::int64_t modified = 0;
    std::uint64_t inode = 0;
    std::string updated_at;
    HashKind kind = HashKind::Blake3;
    std::string hash;
};

StoreRow store_row(std::string path_text, const FileRecord& record, HashKind kind, std::string hash) {
    return {std::move(path_text), record.size_bytes, record.modified, record.inode, support::now_rfc3339(), kind,
            std::move(hash)};
}

// A failed store is ignored: a cache that cannot be written only costs a
// recomputation later.
void run_store(database::Statement& statement, const StoreRow& row) {
    if (statement.bind_all(row.path_text, row.size_bytes, row.modified, row.inode, row.updated_at, row.hash)) {
        (void)statement.step();
    }
    statement.reset();
}

void store(database::Db& db, const StoreRow& row) {
    std::lock_guard lock(db.mutex);
    if (auto statement = db.connection.prepare(store_sql(row.kind))) run_store(*statement, row);
}

// The display texts of the roots that no other root contains (a root inside
// another is read with it), without repeats.
std::vector<std::string> outermost_roots(const std::vector<std::string>& roots) {
    std::vector<std::string> texts;
    for (const std::string& root : roots) {
        std::string text = error::display_text(root);
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        texts.push_back(std::move(text));
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<std::string> outermost;
    for (const std::string& text : texts) {
        const bool inside = std::any_of(outermost.begin(), outermost.end(), [&](const std::string& outer) {
            return outer == "/" || (text.size() > outer.size() && text.starts_with(outer) && text[outer.size()] == '/');
        });
        if (!inside) outermost.push_back(text);
    }
    return outermost;
}

}  // namespace

std::string_view hash_kind_column(HashKind kind) {
    static constexpr std::array<std::string_view, kKindCount> kColumns{"partial_hash", "blake3", "phash", "sha256"};
    return kColumns.at(kind_index(kind));
}

error::Result<std::string> cached_file_hash(database::Db& db, const FileRecord& record, HashKind kind) {
    std::string path_text = error::display_text(record.path);
    if (auto cached = lookup(db, path_text, record, kind)) return std::move(*cached);
    auto hash = compute(record, kind);
    if (!hash) return hash;
    store(db, store_row(std::move(path_text), record, kind, *hash));
    return hash;
}

struct HashCacheSession::Impl {
    explicit Impl(database::Db& database) : db(database) {}

    // A cached row as prefetch read it.
    struct Row {
        std::int64_t size_bytes = 0;
        std::int64_t modified = 0;
        std::int64_t inode = 0;
        std::array<std::optional<std::string>, kKindCount> hashes;
        std::optional<std::int64_t> updated;  // seconds; absent when unreadable
    };

    database::Db& db;
    // Prepared on first use; used and finalized only under db.mutex.
    std::array<std::optional<database::Statement>, kKindCount> lookups;
    std::array<std::optional<database::Statement>, kKindCount> stores;

    // Filled by prefetch before the lookups start, then only read.
    std::unordered_set<std::string> prefetched;  // path texts whose rows were read
    std::unordered_map<std::string, Row> rows;   // the rows found among them

    std::mutex pending_mutex;
    std::vector<StoreRow> pending;  // guarded by pending_mutex

    database::Statement* prepared(std::optional<database::Statement>& slot, const std::string& sql) {
        if (!slot) {
            auto statement = db.connection.prepare(sql);
            if (!statement) return nullptr;
            slot.emplace(std::move(*statement));
        }
        return &*slot;
    }

    // The same test as the lookup statement and trusted_hash, on a prefetched row.
    std::optional<std::string> lookup_prefetched(const std::string& path_text, const FileRecord& record,
                                                 HashKind kind) const {
        const auto found = rows.find(path_text);
        if (found == rows.end()) return std::nullopt;
        const Row& row = found->second;
        if (record.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            record.inode > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;  // not representable in the table, so never stored
        }
        if (row.size_bytes != static_cast<std::int64_t>(record.size_bytes) || row.modified != record.modified ||
            row.inode != static_cast<std::int64_t>(record.inode)) {
            return std::nullopt;
        }
        const auto& hash = row.hashes[kind_index(kind)];
        if (!hash || !row.updated || record.modified >= *row.updated - kRacyWindowSeconds) return std::nullopt;
        return hash;
    }

    std::optional<std::string> lookup(const std::string& path_text, const FileRecord& record, HashKind kind) {
        if (prefetched.contains(path_text)) return lookup_prefetched(path_text, record, kind);
        std::lock_guard lock(db.mutex);
        database::Statement* statement = prepared(lookups[kind_index(kind)], lookup_sql(kind));
        if (statement == nullptr) return std::nullopt;
        return run_lookup(*statement, path_text, record);
    }

    // One page of a root's rows, from just after `after`; gives the last path
    // read, or nothing at the end of the range (or on any failure).
    std::optional<std::string> read_page(const std::string& after, const std::string& end) {
        static const std::string sql =
            "SELECT path, size_bytes, modified_at, inode, partial_hash, blake3, phash, sha256, updated_at "
            "FROM file_metadata WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT " +
            std::to_string(kPrefetchPageRows);
        std::lock_guard lock(db.mutex);
        auto statement = db.connection.prepare(sql);
        if (!statement || !statement->bind_all(after, end)) return std::nullopt;
        std::optional<std::string> last;
        std::size_t count = 0;
        for (;;) {
            const auto step = statement->step();
            if (!step || !*step) break;
            ++count;
            auto path = statement->column_text(0);
            if (!path) return std::nullopt;
            if (prefetched.contains(*path)) rows.insert_or_assign(*path, read_row(*statement));
            last = std::move(*path);
        }
        return count == kPrefetchPageRows ? last : std::nullopt;
    }

    static Row read_row(const database::Statement& statement) {
        Row row;
        row.size_bytes = statement.column_int64(1).value_or(-1);
        row.modified = statement.column_int64(2).value_or(0);
        row.inode = statement.column_int64(3).value_or(-1);
        // Columns in the order of HashKind.
        constexpr std::array<int, kKindCount> kColumnOf{4, 5, 6, 7};
        for (std::size_t kind = 0; kind < kKindCount; ++kind) {
            auto hash = statement.column_optional_text(kColumnOf[kind]);
            if (hash) row.hashes[kind] = std::move(*hash);
        }
        if (const auto updated = statement.column_text(8)) row.updated = support::parse_rfc3339_seconds(*updated);
        return row;
    }

    void write(std::vector<StoreRow> batch) {
        if (batch.empty()) return;
        std::lock_guard lock(db.mutex);
        auto transaction = database::Transaction::begin(db.connection);
        if (!transaction) return;
        for (const StoreRow& row : batch) {
            database::Statement* statement = prepared(stores[kind_index(row.kind)], store_sql(row.kind));
            if (statement != nullptr) run_store(*statement, row);
        }
        (void)transaction->commit();  // a failed commit rolls back: those rows stay uncached
    }

    // The thread whose row fills the batch writes it; the other threads go on
    // hashing meanwhile, since their lookups need no database.
    void add(StoreRow row) {
        std::vector<StoreRow> full;
        {
            std::lock_guard lock(pending_mutex);
            pending.push_back(std::move(row));
            if (pending.size() < kSessionBatchRows) return;
            full.swap(pending);
        }
        write(std::move(full));
    }

    void flush() {
        std::vector<StoreRow> batch;
        {
            std::lock_guard lock(pending_mutex);
            batch.swap(pending);
        }
        write(std::move(batch));
    }
};

HashCacheSession::HashCacheSession(database::Db& db) : impl_(std::make_unique<Impl>(db)) {}

HashCacheSession::~HashCacheSession() {
    impl_->flush();
    std::lock_guard lock(impl_->db.mutex);
    for (auto& statement : impl_->lookups) statement.reset();
    for (auto& statement : impl_->stores) statement.reset();
}

void HashCacheSession::prefetch(const std::vector<std::string>& roots, const std::vector<const FileRecord*>& files) {
    for (const FileRecord* file : files) impl_->prefetched.insert(error::display_text(file->path));
    for (const std::string& root : outermost_roots(roots)) {
        // Under the binary collation the paths below "root/" are exactly those
        // between "root/" and "root0" ('0' follows '/').
        const std::string prefix = root == "/" ? root : root + "/";
        const std::string end = prefix.substr(0, prefix.size() - 1) + "0";
        std::optional<std::string> after = prefix;
        while (after) after = impl_->read_page(*after, end);
    }
}

error::Result<std::string> HashCacheSession::cached_file_hash(const FileRecord& record, HashKind kind) {
    std::string path_text = error::display_text(record.path);
    if (auto cached = impl_->lookup(path_text, record, kind)) return std::move(*cached);
    auto hash = compute(record, kind);
    if (!hash) return hash;
    impl_->add(store_row(std::move(path_text), record, kind, *hash));
    return hash;
}

void HashCacheSession::flush() { impl_->flush(); }

}  // namespace velmor::filesystem
