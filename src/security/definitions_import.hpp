// src/security/definitions_import.hpp: the threat-definitions import. Both
// files are read and checked; with no trusted signing key in this build every
// acceptable import ends in NotYetAvailable, and nothing is installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace velmor::database {
class Db;
}

namespace velmor::security {

inline constexpr std::uint64_t kDefinitionsBundleLimit = 64ULL * 1024 * 1024;
inline constexpr std::uint64_t kDefinitionsSignatureLimit = 4096;

// Called between the size check and the read; a test seam for a file that
// grows in between.
using BeforeDefinitionsRead = std::function<void()>;

// The file's bytes: the path normalised (InvalidPath "invalid path"), opened
// following links without blocking on a FIFO, its descriptor checked for a
// regular file of at most `limit` bytes (InvalidArgument "file is not a valid
// definitions file"), then at most limit + 1 bytes read, so a file that grew
// meanwhile comes back longer than `limit`.
[[nodiscard]] error::Result<std::string> read_definitions_file(std::string_view path, std::uint64_t limit,
                                                               const BeforeDefinitionsRead& before_read = {});

// Always an error: the first file's failure, a signature that is not UTF-8
// (SignatureInvalid), a bundle grown past its limit (the "definitions_rejected"
// event, then SignatureInvalid) or, for two acceptable files, NotYetAvailable.
[[nodiscard]] error::AppError import_threat_definitions(database::Db& db, std::string_view bundle_path,
                                                        std::string_view signature_path,
                                                        const BeforeDefinitionsRead& before_bundle_read = {});

}  // namespace velmor::security
