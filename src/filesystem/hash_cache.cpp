#include "filesystem/hash_cache.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "filesystem/content_hash.hpp"
#include "filesystem/file_compare.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/image_hash.hpp"
#include "support/scan_thread_heap.hpp"
#include "support/time.hpp"

namespace velmor::filesystem {
namespace {

// A row written within this many seconds of the file's modification time may
// describe an earlier content of the same size: a rewrite within the same second
// keeps size and mtime. Such rows are recomputed rather than trusted.
constexpr std::int64_t kRacyWindowSeconds = 2;

// Rows a session gathers before its writer takes them, all that wait then, in
// one transaction: a commit writes every page it touched, so batches cost far
// less per row than single rows, and the writer, busy while the hashing goes
// on, leaves few rows for the last write.
constexpr std::size_t kSessionBatchRows = 512;
// Rows that may wait for the writer at most: past it a hashing thread waits
// until the writer has taken the waiting rows. Without a bound, a writer
// that falls behind holds a backlog that grows with the scan (hundreds of
// megabytes at a million files) for no gain: the rows must be written anyway.
constexpr std::size_t kSessionMaxPendingRows = 8192;
// The database page cache while a session writes, in KiB (SQLite's own
// default is 2000): a scan updates rows all over the table, which then stay
// cached instead of being read again for each batch. A session that only
// reads keeps the cache as it is (a larger one would only cost memory). The
// size before is restored.
constexpr std::int64_t kSessionPageCacheKib = 8192;
// Rows a prefetch reads per statement; the database mutex is released between pages.
constexpr std::size_t kPrefetchPageRows = 4096;
// A prefetch keeps at most this many rows (a few hundred bytes each); past it
// the lookups go to the database one by one.
constexpr std::size_t kMaxPrefetchRows = 4'000'000;
// The room a prefetch sets aside per path before reading them; longer paths
// only make the pool grow.
constexpr std::size_t kTypicalPathBytes = 96;

constexpr std::size_t kKindCount = 4;

std::size_t kind_index(HashKind kind) { return static_cast<std::size_t>(kind); }

std::string lookup_sql(HashKind kind) {
    return fmt::format(
        "SELECT {}, updated_at FROM file_metadata WHERE path = ?1 AND size_bytes = ?2 AND modified_at = ?3 AND "
        "inode = ?4 AND device = ?5 AND changed_ns = ?6",
        hash_kind_column(kind));
}

// A set of hash kinds, one bit per kind.
using KindSet = std::uint8_t;
constexpr KindSet kind_bit(HashKind kind) { return static_cast<KindSet>(1U << static_cast<unsigned>(kind)); }

// The store of some hashes of one file: the row's key values refreshed, every
// other cached kind kept only while size, modification time, inode, device and
// change time are unchanged, and the columns of `kinds` set, bound from ?8 on in the order of
// HashKind. (One statement does what an upsert of the key values followed by
// an update per column would.)
std::string store_sql(KindSet kinds) {
    constexpr std::array<HashKind, 4> kAll{HashKind::PartialHash, HashKind::Blake3, HashKind::Phash, HashKind::Sha256};
    std::string columns;
    std::string values;
    std::string kept;
    std::string set;
    int parameter = 8;
    for (const HashKind kind : kAll) {
        const std::string_view column = hash_kind_column(kind);
        if ((kinds & kind_bit(kind)) != 0) {
            columns += fmt::format(", {}", column);
            values += fmt::format(", ?{}", parameter++);
            set += fmt::format("{0} = excluded.{0}, ", column);
        } else {
            kept += fmt::format(
                "{0} = CASE WHEN size_bytes = excluded.size_bytes AND modified_at = excluded.modified_at AND inode = "
                "excluded.inode AND device IS excluded.device AND changed_ns IS excluded.changed_ns THEN {0} ELSE NULL "
                "END, ",
                column);
        }
    }
    return fmt::format(
        "INSERT INTO file_metadata(path, size_bytes, modified_at, inode, updated_at, device, changed_ns{}) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7{}) ON CONFLICT(path) DO UPDATE SET {}{}size_bytes = excluded.size_bytes, "
        "modified_at = excluded.modified_at, inode = excluded.inode, updated_at = excluded.updated_at, "
        "device = excluded.device, changed_ns = excluded.changed_ns",
        columns, values, kept, set);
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
    if (statement.bind_all(path_text, record.size_bytes, record.modified, record.inode, record.device,
                           record.changed_ns)) {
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

// Stores of some hashes of files: per row, the key values refreshed (every
// cached kind cleared when they changed), then the columns of its kinds set.
// The texts of all rows share one pool, so that a row added allocates nothing
// once the batch has grown to its usual size, and the writer reads the rows
// from one stretch of memory rather than from strings spread over the heaps
// of every hashing thread.
class StoreBatch {
public:
    // A path given as the file's own bytes, or as their display text already.
    enum class PathForm { Bytes, DisplayText };

    struct Row {
        std::size_t path_at = 0;
        std::size_t path_size = 0;
        std::uint64_t size_bytes = 0;
        std::int64_t modified = 0;
        std::uint64_t inode = 0;
        std::int64_t device = 0;
        std::int64_t changed_ns = 0;
        support::SystemTime stored_at;
        KindSet kinds = 0;
        std::array<std::size_t, kKindCount> hash_at{};  // by HashKind; those of `kinds` are set
        std::array<std::size_t, kKindCount> hash_size{};
    };

    // A row of `hashes` for the record, whose path is `path`, kept as its display text.
    void add(std::string_view path, PathForm form, const FileRecord& record, support::SystemTime stored_at,
             std::span<const StoredHash> hashes) {
        Row row{texts_.size(), 0,         record.size_bytes, record.modified, record.inode, record.device,
                record.changed_ns, stored_at, 0, {}, {}};
        if (form == PathForm::DisplayText) {
            texts_.append(path);
        } else {
            error::append_display_text(texts_, path);
        }
        row.path_size = texts_.size() - row.path_at;
        for (const StoredHash& hash : hashes) {
            const std::size_t kind = kind_index(hash.kind);
            row.kinds |= kind_bit(hash.kind);
            row.hash_at[kind] = texts_.size();
            row.hash_size[kind] = hash.hash.size();
            texts_.append(hash.hash);
        }
        rows_.push_back(row);
    }

    [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
    [[nodiscard]] std::size_t size() const { return rows_.size(); }
    [[nodiscard]] bool empty() const { return rows_.empty(); }
    [[nodiscard]] std::string_view path(const Row& row) const { return text(row.path_at, row.path_size); }
    [[nodiscard]] std::string_view hash(const Row& row, std::size_t kind) const {
        return text(row.hash_at[kind], row.hash_size[kind]);
    }

    // Empties the batch; its room stays for the next one.
    void clear() {
        rows_.clear();
        texts_.clear();
    }
    void reserve(std::size_t rows) {
        rows_.reserve(rows);
        texts_.reserve(rows * kTypicalRowTextBytes);
    }
    void swap(StoreBatch& other) noexcept {
        rows_.swap(other.rows_);
        texts_.swap(other.texts_);
    }

private:
    // A path and two hashes.
    static constexpr std::size_t kTypicalRowTextBytes = kTypicalPathBytes + 2 * 64;

    [[nodiscard]] std::string_view text(std::size_t at, std::size_t size) const { return {texts_.data() + at, size}; }

    std::vector<Row> rows_;
    std::string texts_;
};

support::SystemTime now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A failed store is ignored: a cache that cannot be written only costs a
// recomputation later.
void run_store(database::Statement& statement, const StoreBatch& batch, const StoreBatch::Row& row) {
    bool bound = statement
                     .bind_all(batch.path(row), row.size_bytes, row.modified, row.inode,
                               support::format_rfc3339(row.stored_at), row.device, row.changed_ns)
                     .has_value();
    int parameter = 8;
    for (std::size_t kind = 0; kind < kKindCount && bound; ++kind) {
        if ((row.kinds & (1U << kind)) != 0) bound = statement.bind(parameter++, batch.hash(row, kind)).has_value();
    }
    if (bound) (void)statement.step();
    statement.reset();
}

void store(database::Db& db, const StoreBatch& batch) {
    std::lock_guard lock(db.mutex);
    for (const StoreBatch::Row& row : batch.rows()) {
        if (auto statement = db.connection.prepare(store_sql(row.kinds))) run_store(*statement, batch, row);
    }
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
    const std::array<StoredHash, 1> stored{StoredHash{kind, *hash}};
    StoreBatch batch;
    batch.add(path_text, StoreBatch::PathForm::DisplayText, record, now(), stored);
    store(db, batch);
    return hash;
}

namespace {

// true when a row is ready; false at the end and on a failure, which the
// read-ahead treats alike (it keeps nothing then).
bool next_row(database::Statement& statement) {
    const auto row = statement.step();
    return row && *row;
}

// The cached rows under a scan's roots, read ahead in one pass and kept
// compactly: path texts and hash texts in two pools, one slot per row. Built
// by one thread, then only read. When the pass cannot finish (a failure, or
// more rows than it keeps), it keeps nothing and every lookup goes to the
// database as usual. It runs tens of thousands of rows through two queries,
// so it reads columns in place (Statement::peek_text) instead of copying each text.
class PrefetchedRows {
public:
    void read(database::Db& db, const std::vector<std::string>& roots) {
        roots_ = outermost_roots(roots);
        std::vector<Entry> entries;
        const std::optional<std::size_t> rows_under = rows_under_roots_if_most(db);
        const bool whole_table = rows_under.has_value();
        if (whole_table && !read_whole_table(db, *rows_under, entries)) return;
        for (const std::string& root : whole_table ? std::vector<std::string>{} : roots_) {
            const auto [prefix, end] = root_range(root);
            std::optional<std::string> after = prefix;
            while (after) {
                const auto page = read_paths(db, *after, end, entries);
                if (!page || entries.size() > kMaxPrefetchRows) return;
                after = *page;
            }
        }
        if (!whole_table && !read_rows(db, entries)) return;
        // A table of twice as many places as rows, so that a search seldom
        // goes past its first place; paths read twice keep their first row.
        entries_ = std::move(entries);
        std::size_t places = 16;
        while (places < 2 * entries_.size()) places *= 2;
        places_.assign(places, Place{});
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const std::string_view path = path_of(entries_[i]);
            const std::size_t hash = std::hash<std::string_view>{}(path);
            for (std::size_t at = hash & (places - 1);; at = (at + 1) & (places - 1)) {
                Place& place = places_[at];
                if (place.row == kNoRow) {
                    place = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(i)};
                    break;
                }
                if (place.tag == static_cast<std::uint32_t>(hash >> 32) && path_of(place) == path) break;
            }
        }
        complete_ = true;
    }

    // Whether the read-ahead answers for this path (a path it did not see has no row).
    [[nodiscard]] bool covers(std::string_view path) const { return complete_ && under_roots(path); }

    // The same test as the lookup statement and trusted_hash, on a read-ahead
    // row: the hash of each of `kinds` into `found`, found in one search.
    void lookup(std::string_view path_text, const FileRecord& record, std::span<const HashKind> kinds,
                std::span<std::optional<std::string>> found) const {
        const std::size_t mask = places_.size() - 1;
        const std::size_t hash = std::hash<std::string_view>{}(path_text);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t at = hash & mask;
        while (places_[at].row != kNoRow && (places_[at].tag != tag || path_of(places_[at]) != path_text)) {
            at = (at + 1) & mask;
        }
        if (places_[at].row == kNoRow) return;
        const Slot& slot = slots_[places_[at].row];
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!slot.found || record.size_bytes > kMax || record.inode > kMax) return;
        if (slot.size_bytes != static_cast<std::int64_t>(record.size_bytes) || slot.modified != record.modified ||
            slot.inode != static_cast<std::int64_t>(record.inode) || slot.device != record.device ||
            slot.changed_ns != record.changed_ns) {
            return;
        }
        if (!slot.updated || record.modified >= *slot.updated - kRacyWindowSeconds) return;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const auto& [offset, length] = slot.hashes[kind_index(kinds[k])];
            if (length != kNoHash) found[k] = hashes_.substr(offset, length);
        }
    }

private:
    static constexpr std::uint32_t kNoHash = std::numeric_limits<std::uint32_t>::max();

    static constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

    // A place of the path table: the row, and part of its path's hash, which
    // most paths that are not the one sought differ in.
    struct Place {
        std::uint32_t tag = 0;
        std::uint32_t row = kNoRow;
    };

    struct Entry {
        std::int64_t row_id = 0;
        std::size_t path_offset = 0;  // in paths_
        std::size_t path_length = 0;
    };

    struct Slot {
        bool found = false;
        std::int64_t size_bytes = 0;
        std::int64_t modified = 0;
        std::int64_t inode = 0;
        std::optional<std::int64_t> device;  // none in a row written before rows named them
        std::optional<std::int64_t> changed_ns;
        std::optional<std::int64_t> updated;  // seconds
        // (offset, length) in hashes_, in the order of HashKind; length kNoHash for none.
        std::array<std::pair<std::size_t, std::uint32_t>, kKindCount> hashes{};
    };

    [[nodiscard]] std::string_view path_of(const Entry& entry) const {
        return std::string_view(paths_).substr(entry.path_offset, entry.path_length);
    }
    [[nodiscard]] std::string_view path_of(const Place& place) const { return path_of(entries_[place.row]); }

    [[nodiscard]] bool under_roots(std::string_view path) const {
        return std::any_of(roots_.begin(), roots_.end(), [&](const std::string& root) {
            return root == "/" || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
        });
    }

    // When the rows under the roots are a quarter of the table or more (a
    // repeated scan of the same folders), one pass over the whole table in
    // row-id order reads them faster than a lookup per row: then their count.
    // The largest row id stands for the row count; a failure answers none.
    std::optional<std::size_t> rows_under_roots_if_most(database::Db& db) const {
        static constexpr std::string_view count_sql =
            "SELECT count(*) FROM file_metadata WHERE path > ?1 AND path < ?2";
        std::lock_guard lock(db.mutex);
        auto largest = db.connection.prepare("SELECT max(rowid) FROM file_metadata");
        if (!largest || !next_row(*largest)) return std::nullopt;
        const auto rows = largest->peek_int64(0);
        if (!rows || *rows <= 0) return std::nullopt;
        std::int64_t under = 0;
        for (const std::string& root : roots_) {
            const auto [prefix, end] = root_range(root);
            auto count = db.connection.prepare(count_sql);
            if (!count || !count->bind_all(prefix, end) || !next_row(*count)) return std::nullopt;
            under += count->peek_int64(0).value_or(0);
        }
        if (under * 4 < *rows) return std::nullopt;
        return static_cast<std::size_t>(under);
    }

    // Every row of the table, those under the roots (`rows_under` of them) kept;
    // a slice of row ids per read transaction, the mutex released in between.
    bool read_whole_table(database::Db& db, std::size_t rows_under, std::vector<Entry>& entries) {
        static const std::string sql =
            "SELECT rowid, path, size_bytes, modified_at, inode, partial_hash, blake3, phash, sha256, updated_at, "
            "device, changed_ns FROM file_metadata WHERE rowid > ?1 ORDER BY rowid LIMIT " +
            std::to_string(kPrefetchPageRows);
        if (rows_under > kMaxPrefetchRows) return false;
        // Room for all of them at once: grown by doubling, the pools would
        // copy themselves into fresh memory a dozen times.
        entries.reserve(rows_under);
        slots_.reserve(rows_under);
        paths_.reserve(rows_under * kTypicalPathBytes);
        hashes_.reserve(rows_under * 2 * 64);  // most rows hold two hex hashes
        std::int64_t after = std::numeric_limits<std::int64_t>::min();
        for (std::size_t count = kPrefetchPageRows; count == kPrefetchPageRows;) {
            std::lock_guard lock(db.mutex);
            auto transaction = database::Transaction::begin(db.connection, database::Transaction::Behavior::Deferred);
            auto statement = db.connection.prepare(sql);
            if (!transaction || !statement || !statement->bind(1, after)) return false;
            count = 0;
            database::Result<bool> row = true;
            while ((row = statement->step()) && *row) {
                ++count;
                after = statement->peek_int64(0).value_or(after);
                const auto path = statement->peek_text(1);
                if (!path || !under_roots(*path)) continue;
                entries.push_back({after, paths_.size(), path->size()});
                paths_.append(*path);
                slots_.emplace_back();
                read_row(*statement, 1, entries.back(), slots_.back());
            }
            statement->reset();
            (void)transaction->commit();
            if (!row || entries.size() > kMaxPrefetchRows) return false;
        }
        return true;
    }

    // One page of a root's paths (path order, from the path index alone),
    // appended to `entries`. Gives the last path of a full page, an empty
    // optional at the end of the range, or nothing on a failure.
    std::optional<std::optional<std::string>> read_paths(database::Db& db, const std::string& after,
                                                         const std::string& end, std::vector<Entry>& entries) {
        static const std::string sql = "SELECT path, rowid FROM file_metadata WHERE path > ?1 AND path < ?2 "
                                       "ORDER BY path LIMIT " +
                                       std::to_string(kPrefetchPageRows);
        std::lock_guard lock(db.mutex);
        auto statement = db.connection.prepare(sql);
        if (!statement || !statement->bind_all(after, end)) return std::nullopt;
        std::optional<std::string> last;
        std::size_t count = 0;
        database::Result<bool> row = true;
        while ((row = statement->step()) && *row) {
            const auto path = statement->peek_text(0);
            const auto row_id = statement->peek_int64(1);
            if (!path || !row_id) return std::nullopt;
            entries.push_back({*row_id, paths_.size(), path->size()});
            paths_.append(*path);
            if (++count == kPrefetchPageRows) last = std::string(*path);
        }
        if (!row) return std::nullopt;
        return last;
    }

    // The rows themselves, in row-id order so that each table page is read
    // once; a slice per read transaction, the mutex released in between.
    bool read_rows(database::Db& db, const std::vector<Entry>& entries) {
        std::vector<std::pair<std::int64_t, std::uint32_t>> by_row_id;
        by_row_id.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            by_row_id.emplace_back(entries[i].row_id, static_cast<std::uint32_t>(i));
        }
        std::sort(by_row_id.begin(), by_row_id.end());
        slots_.assign(entries.size(), Slot{});
        hashes_.reserve(entries.size() * 2 * 64);  // most rows hold two hex hashes
        static constexpr std::string_view sql =
            "SELECT path, size_bytes, modified_at, inode, partial_hash, blake3, phash, sha256, updated_at, device, "
            "changed_ns FROM file_metadata WHERE rowid = ?1";
        for (std::size_t start = 0; start < by_row_id.size(); start += kPrefetchPageRows) {
            std::lock_guard lock(db.mutex);
            // Outside a transaction every statement takes and drops the file locks itself.
            auto transaction = database::Transaction::begin(db.connection, database::Transaction::Behavior::Deferred);
            auto statement = db.connection.prepare(sql);
            if (!transaction || !statement) return false;
            const std::size_t stop = std::min(by_row_id.size(), start + kPrefetchPageRows);
            for (std::size_t i = start; i < stop; ++i) {
                statement->reset();
                if (statement->bind(1, by_row_id[i].first) && next_row(*statement)) {
                    read_row(*statement, 0, entries[by_row_id[i].second], slots_[by_row_id[i].second]);
                }
            }
            statement->reset();
            (void)transaction->commit();
        }
        return true;
    }

    // The columns path, size_bytes, modified_at, inode, the four hashes,
    // updated_at, device and changed_ns, from column `first` on.
    void read_row(const database::Statement& statement, int first, const Entry& entry, Slot& slot) {
        // A row changed since its id was read may stand under another path now.
        const auto path = statement.peek_text(first);
        if (!path || *path != std::string_view(paths_).substr(entry.path_offset, entry.path_length)) return;
        const auto size_bytes = statement.peek_int64(first + 1);
        const auto modified = statement.peek_int64(first + 2);
        const auto inode = statement.peek_int64(first + 3);
        if (!size_bytes || !modified || !inode) return;
        slot = Slot{true, *size_bytes, *modified, *inode, statement.peek_int64(first + 9),
                    statement.peek_int64(first + 10), std::nullopt, {}};
        for (std::size_t kind = 0; kind < kKindCount; ++kind) {
            slot.hashes[kind] = {0, kNoHash};
            if (const auto hash = statement.peek_text(first + 4 + static_cast<int>(kind))) {
                slot.hashes[kind] = {hashes_.size(), static_cast<std::uint32_t>(hash->size())};
                hashes_.append(*hash);
            }
        }
        if (const auto updated = statement.peek_text(first + 8)) {
            slot.updated = support::parse_rfc3339_seconds(*updated);
        }
    }

    // Under the binary collation the paths below "root/" are exactly those
    // between "root/" and "root0" ('0' follows '/').
    static std::pair<std::string, std::string> root_range(const std::string& root) {
        std::string prefix = root == "/" ? root : root + "/";
        std::string end = prefix.substr(0, prefix.size() - 1) + "0";
        return {std::move(prefix), std::move(end)};
    }

    bool complete_ = false;
    std::vector<std::string> roots_;
    std::string paths_;  // every path text read, back to back
    std::vector<Entry> entries_;  // by row, its path in paths_
    std::vector<Place> places_;   // the rows by the hash of their path
    std::vector<Slot> slots_;
    std::string hashes_;  // the hash texts read, back to back
};

}  // namespace

namespace {

// The larger page cache of the sessions writing to one database: the first
// to begin sets it, the last to end puts back the size it found.
class SessionPageCache {
public:
    // Called with db.mutex held.
    static void begin(database::Db& db) {
        std::lock_guard lock(mutex_);
        Use& use = uses_[&db];
        if (use.sessions++ > 0) return;
        auto before = database::query_one(db.connection, "PRAGMA cache_size",
                                          [](const database::Statement& row) { return row.column_int64(0); });
        if (before && db.connection.execute(fmt::format("PRAGMA cache_size = -{}", kSessionPageCacheKib))) {
            use.size_before = *before;
        }
    }
    // Called with db.mutex held.
    static void end(database::Db& db) {
        std::lock_guard lock(mutex_);
        const auto use = uses_.find(&db);
        if (use == uses_.end() || --use->second.sessions > 0) return;
        if (use->second.size_before) {
            (void)db.connection.execute(fmt::format("PRAGMA cache_size = {}", *use->second.size_before));
        }
        uses_.erase(use);
    }

private:
    struct Use {
        std::size_t sessions = 0;
        std::optional<std::int64_t> size_before;
    };
    static inline std::mutex mutex_;
    static inline std::unordered_map<const database::Db*, Use> uses_;
};

}  // namespace

struct HashCacheSession::Impl {
    explicit Impl(database::Db& database) : db(database) {}

    database::Db& db;
    // Prepared on first use; used and finalized only under db.mutex.
    std::array<std::optional<database::Statement>, kKindCount> lookups;
    std::array<std::optional<database::Statement>, 1U << kKindCount> stores;  // by KindSet

    PrefetchedRows prefetched;  // filled before the lookups start, then only read
    bool page_cache_enlarged = false;  // by the first write; guarded by db.mutex

    // The writer thread takes the waiting rows; the hashing threads never
    // wait for the database.
    std::mutex pending_mutex;
    std::condition_variable pending_changed;
    StoreBatch pending;  // the fields up to `writer` are guarded by pending_mutex
    bool writing = false;           // the writer holds rows not yet committed
    std::size_t flushes_waiting = 0;
    bool stopping = false;
    std::thread writer;

    // The statement in `slot`, prepared from sql() the first time.
    template <class Sql>
    database::Statement* prepared(std::optional<database::Statement>& slot, const Sql& sql) {
        if (!slot) {
            auto statement = db.connection.prepare(sql());
            if (!statement) return nullptr;
            slot.emplace(std::move(*statement));
        }
        return &*slot;
    }

    // The cached hash of each of `kinds` into `found` (left as it is for none).
    void lookup(const std::string& path_text, const FileRecord& record, std::span<const HashKind> kinds,
                std::span<std::optional<std::string>> found) {
        if (prefetched.covers(path_text)) return prefetched.lookup(path_text, record, kinds, found);
        std::lock_guard lock(db.mutex);
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const HashKind kind = kinds[k];
            database::Statement* statement = prepared(lookups[kind_index(kind)], [&] { return lookup_sql(kind); });
            if (statement != nullptr) found[k] = run_lookup(*statement, path_text, record);
        }
    }
    std::optional<std::string> lookup(const std::string& path_text, const FileRecord& record, HashKind kind) {
        std::optional<std::string> found;
        lookup(path_text, record, std::span(&kind, 1), std::span(&found, 1));
        return found;
    }

    void write(const StoreBatch& batch) {
        if (batch.empty()) return;
        // In path order, the path index is walked once instead of at random.
        std::vector<const StoreBatch::Row*> in_order;
        in_order.reserve(batch.size());
        for (const StoreBatch::Row& row : batch.rows()) in_order.push_back(&row);
        std::sort(in_order.begin(), in_order.end(), [&](const StoreBatch::Row* a, const StoreBatch::Row* b) {
            return batch.path(*a) < batch.path(*b);
        });
        std::lock_guard lock(db.mutex);
        if (!page_cache_enlarged) {
            SessionPageCache::begin(db);
            page_cache_enlarged = true;
        }
        auto transaction = database::Transaction::begin(db.connection);
        if (!transaction) return;
        for (const StoreBatch::Row* row : in_order) {
            database::Statement* statement = prepared(stores[row->kinds], [&] { return store_sql(row->kinds); });
            if (statement != nullptr) run_store(*statement, batch, *row);
        }
        (void)transaction->commit();  // a failed commit rolls back: those rows stay uncached
    }

    // See StoreBatch::add.
    void add(std::string_view path, StoreBatch::PathForm form, const FileRecord& record,
             std::span<const StoredHash> hashes) {
        const support::SystemTime stored_at = now();
        bool wake = false;
        {
            std::unique_lock lock(pending_mutex);
            if (pending.size() >= kSessionMaxPendingRows && writer.joinable()) {
                pending_changed.wait(lock, [&] { return pending.size() < kSessionMaxPendingRows || stopping; });
            }
            pending.add(path, form, record, stored_at, hashes);
            if (!writer.joinable()) writer = std::thread([this] { write_while_open(); });
            wake = pending.size() == kSessionBatchRows;
        }
        if (wake) pending_changed.notify_all();
    }

    // Writes every row added before the call.
    void flush() {
        std::unique_lock lock(pending_mutex);
        if (!writer.joinable()) return;
        ++flushes_waiting;
        pending_changed.notify_all();
        pending_changed.wait(lock, [&] { return pending.empty() && !writing; });
        --flushes_waiting;
    }

    void stop_writer() {
        {
            std::lock_guard lock(pending_mutex);
            stopping = true;
        }
        pending_changed.notify_all();
        if (writer.joinable()) writer.join();
    }

    void write_while_open() {
        support::prepare_scan_thread_heap();  // the database's page cache grows here
        // Two lists take turns: the hashing threads fill one while the rows
        // of the other are written, and each keeps its room for the next batch.
        StoreBatch batch;
        batch.reserve(kSessionBatchRows);
        std::unique_lock lock(pending_mutex);
        while (true) {
            pending_changed.wait(lock, [&] {
                return stopping || (!pending.empty() && (flushes_waiting > 0 || pending.size() >= kSessionBatchRows));
            });
            if (pending.empty()) return;  // stopping, and nothing left
            batch.swap(pending);
            writing = true;
            lock.unlock();
            pending_changed.notify_all();  // threads waiting for room
            write(batch);
            batch.clear();
            lock.lock();
            writing = false;
            pending_changed.notify_all();
        }
    }
};

HashCacheSession::HashCacheSession(database::Db& db) : impl_(std::make_unique<Impl>(db)) {}

HashCacheSession::~HashCacheSession() {
    impl_->stop_writer();
    std::lock_guard lock(impl_->db.mutex);
    if (impl_->page_cache_enlarged) SessionPageCache::end(impl_->db);
    for (auto& statement : impl_->lookups) statement.reset();
    for (auto& statement : impl_->stores) statement.reset();
}

void HashCacheSession::prefetch(const std::vector<std::string>& roots) { impl_->prefetched.read(impl_->db, roots); }

error::Result<std::string> HashCacheSession::cached_file_hash(const FileRecord& record, HashKind kind) {
    std::string path_text = error::display_text(record.path);
    if (auto cached = impl_->lookup(path_text, record, kind)) return std::move(*cached);
    auto hash = compute(record, kind);
    if (!hash) return hash;
    const std::array<StoredHash, 1> stored{StoredHash{kind, *hash}};
    impl_->add(path_text, StoreBatch::PathForm::DisplayText, record, stored);
    return hash;
}

std::optional<std::string> HashCacheSession::find_cached_hash(const FileRecord& record, HashKind kind) {
    std::optional<std::string> found;
    find_cached_hashes(record, std::span(&kind, 1), std::span(&found, 1));
    return found;
}

void HashCacheSession::find_cached_hashes(const FileRecord& record, std::span<const HashKind> kinds,
                                          std::span<std::optional<std::string>> found) {
    assert(found.size() == kinds.size());
    // A scan looks up every candidate: the text's room is kept.
    thread_local std::string path_text;
    path_text.clear();
    error::append_display_text(path_text, record.path);
    impl_->lookup(path_text, record, kinds, found);
}

void HashCacheSession::store_hash(const FileRecord& record, HashKind kind, std::string hash) {
    const std::array<StoredHash, 1> stored{StoredHash{kind, std::move(hash)}};
    store_hashes(record, stored);
}

void HashCacheSession::store_hashes(const FileRecord& record, std::span<const StoredHash> hashes) {
    impl_->add(record.path, StoreBatch::PathForm::Bytes, record, hashes);
}

void HashCacheSession::flush() { impl_->flush(); }

}  // namespace velmor::filesystem
