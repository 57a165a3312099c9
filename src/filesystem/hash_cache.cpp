#include "filesystem/hash_cache.hpp"

#include <array>
#include <mutex>
#include <optional>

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

std::optional<std::string> lookup(database::Db& db, const std::string& path_text, const FileRecord& record,
                                  HashKind kind) {
    const std::string sql = fmt::format(
        "SELECT {}, updated_at FROM file_metadata WHERE path = ?1 AND size_bytes = ?2 AND modified_at = ?3 AND "
        "inode = ?4",
        hash_kind_column(kind));
    std::lock_guard lock(db.mutex);
    auto row = database::query_optional(
        db.connection, sql,
        [](database::Statement& statement) -> error::Result<std::pair<std::optional<std::string>, std::string>> {
            auto hash = statement.column_optional_text(0);
            auto updated = statement.column_text(1);
            if (!hash || !updated) return error::fail(error::make_error(error::ErrorKind::Database));
            return std::pair{std::move(*hash), std::move(*updated)};
        },
        path_text, record.size_bytes, record.modified, record.inode);
    if (!row || !*row || !(*row)->first) return std::nullopt;
    const auto updated = support::parse_rfc3339_seconds((*row)->second);
    if (!updated || record.modified >= *updated - kRacyWindowSeconds) return std::nullopt;
    return std::move((*row)->first);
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

void store(database::Db& db, const std::string& path_text, const FileRecord& record, HashKind kind,
           const std::string& hash) {
    static const std::string upsert = [] {
        std::string sql =
            "INSERT INTO file_metadata(path, size_bytes, modified_at, inode, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(path) DO UPDATE SET ";
        for (const char* column : {"blake3", "partial_hash", "phash", "sha256"}) {
            sql += fmt::format(
                "{0} = CASE WHEN size_bytes = excluded.size_bytes AND modified_at = excluded.modified_at AND inode = "
                "excluded.inode THEN {0} ELSE NULL END, ",
                column);
        }
        sql += "size_bytes = excluded.size_bytes, modified_at = excluded.modified_at, inode = excluded.inode, "
               "updated_at = excluded.updated_at";
        return sql;
    }();
    const std::string update = fmt::format("UPDATE file_metadata SET {} = ?1 WHERE path = ?2", hash_kind_column(kind));
    std::lock_guard lock(db.mutex);
    // A cache that cannot be written only costs a recomputation later.
    if (!db.connection.run(upsert, path_text, record.size_bytes, record.modified, record.inode,
                           support::now_rfc3339())) {
        return;
    }
    (void)db.connection.run(update, hash, path_text);
}

}  // namespace

std::string_view hash_kind_column(HashKind kind) {
    static constexpr std::array<std::string_view, 4> kColumns{"partial_hash", "blake3", "phash", "sha256"};
    return kColumns.at(static_cast<std::size_t>(kind));
}

error::Result<std::string> cached_file_hash(database::Db& db, const FileRecord& record, HashKind kind) {
    const std::string path_text = error::display_text(record.path);
    if (auto cached = lookup(db, path_text, record, kind)) return std::move(*cached);
    auto hash = compute(record, kind);
    if (!hash) return hash;
    store(db, path_text, record, kind, *hash);
    return hash;
}

}  // namespace velmor::filesystem
