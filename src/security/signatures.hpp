// src/security/signatures.hpp: the two engines that say whether one file is
// known malware: the EICAR test string and the SHA-256 threat definitions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "security/findings.hpp"

namespace velmor::database {
class Statement;
struct Db;
}

namespace velmor::security {

struct SignatureMatch {
    std::string name;
    std::string reason;
    std::string engine = "signature";
    Severity severity = Severity::Info;
};

// `size_bytes` as collected: only files of 68 to 128 bytes are opened, and at
// most 128 bytes read. Every failure (no permission, not a regular file, a
// link) is "no match". Safe on many threads at once.
[[nodiscard]] std::optional<SignatureMatch> match_eicar_signature(const std::string& path,
                                                                  std::uint64_t size_bytes) noexcept;

// The definition row for `sha256_hex` (any letter case); one query under the
// database lock. A row that cannot be read as text is a Database error.
[[nodiscard]] error::Result<std::optional<SignatureMatch>> lookup_sha256_definition(database::Db& db,
                                                                                   std::string_view sha256_hex);

// lookup_sha256_definition for the many files of one scan: the statement is
// prepared once and reused under the database lock, and the time spent
// waiting for that lock is kept (the scan's workers take turns at it).
class Sha256DefinitionLookup {
public:
    explicit Sha256DefinitionLookup(database::Db& db);
    ~Sha256DefinitionLookup();
    Sha256DefinitionLookup(const Sha256DefinitionLookup&) = delete;
    Sha256DefinitionLookup& operator=(const Sha256DefinitionLookup&) = delete;

    [[nodiscard]] error::Result<std::optional<SignatureMatch>> lookup(std::string_view sha256_hex);
    [[nodiscard]] std::uint64_t lookups() const { return lookups_.load(); }
    [[nodiscard]] std::chrono::nanoseconds lock_wait() const { return std::chrono::nanoseconds(lock_wait_ns_.load()); }

private:
    database::Db& db_;
    std::unique_ptr<database::Statement> statement_;  // guarded by the database lock
    std::atomic<std::uint64_t> lookups_{0};
    std::atomic<std::int64_t> lock_wait_ns_{0};
};

}  // namespace velmor::security
