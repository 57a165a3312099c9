// Per-file hashes kept in the database and reused while a file's path, size,
// modification time and inode are unchanged.
#pragma once

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::filesystem {

struct FileRecord;

// Each value is also the name of the file_metadata column that caches it.
enum class HashKind { PartialHash, Blake3, Phash, Sha256 };

[[nodiscard]] std::string_view hash_kind_column(HashKind kind);

// The hash's text form, from the cache when valid, else computed (outside the
// database mutex) and stored. Database failures never fail a hash.
[[nodiscard]] error::Result<std::string> cached_file_hash(database::Db& db, const FileRecord& record, HashKind kind);

}  // namespace velmor::filesystem
