// src/security/signatures.hpp: the two engines that say whether one file is
// known malware: the EICAR test string and the SHA-256 threat definitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "security/findings.hpp"

namespace velmor::database {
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

}  // namespace velmor::security
