// Per-file hashes kept in the database and reused while a file's path, size,
// modification time, inode, device and change time are unchanged.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::filesystem {

struct FileRecord;

// Each value is also the name of the file_metadata column that caches it.
enum class HashKind { PartialHash, Blake3, Phash, Sha256 };

[[nodiscard]] std::string_view hash_kind_column(HashKind kind);

// A hash of one kind, computed from a file.
struct StoredHash {
    HashKind kind;
    std::string hash;
};

// The hash's text form, from the cache when valid, else computed (outside the
// database mutex) and stored. Database failures never fail a hash.
[[nodiscard]] error::Result<std::string> cached_file_hash(database::Db& db, const FileRecord& record, HashKind kind);

// The cache as one scan uses it from many threads at once: the same answers as
// cached_file_hash, without a database round trip per file. The rows under
// the scan's roots are read ahead in one pass (prefetch), and the stores are
// gathered and written thousands of rows to one transaction instead of two
// write transactions per file. Rows still waiting are written by flush() and
// by the destructor. Holds the database mutex only for its own statements.
class HashCacheSession {
public:
    explicit HashCacheSession(database::Db& db);
    ~HashCacheSession();
    HashCacheSession(const HashCacheSession&) = delete;
    HashCacheSession& operator=(const HashCacheSession&) = delete;

    // Reads every cached row under `roots` in one pass; later lookups of files
    // under them are answered from it (a file without a row is a miss). May
    // run on another thread while the scan walks, but must end before the
    // first lookup. Past four million rows it keeps nothing, and lookups go to
    // the database one by one.
    void prefetch(const std::vector<std::string>& roots);
    [[nodiscard]] error::Result<std::string> cached_file_hash(const FileRecord& record, HashKind kind);
    // The two halves of cached_file_hash, for a caller that computes the
    // missing hashes itself: the cached hash, if any is trusted ...
    [[nodiscard]] std::optional<std::string> find_cached_hash(const FileRecord& record, HashKind kind);
    // ... or those of several kinds, into `found` in the order of `kinds`
    // (none where the cache has none): one search of the path for all.
    void find_cached_hashes(const FileRecord& record, std::span<const HashKind> kinds,
                            std::span<std::optional<std::string>> found);
    // ... and the store of a hash computed from the record's file.
    void store_hash(const FileRecord& record, HashKind kind, std::string hash);
    // ... or of several kinds computed from one read, in one row write
    // instead of one per kind.
    void store_hashes(const FileRecord& record, std::span<const StoredHash> hashes);
    // Writes the waiting rows; a failure leaves them uncached.
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::filesystem
