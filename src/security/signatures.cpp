#include "security/signatures.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "database/connection.hpp"
#include "filesystem/read_only_file.hpp"
#include "support/text.hpp"

namespace velmor::security {
namespace {

// EICAR's published anti-malware test file, byte for byte (68 bytes).
constexpr std::string_view kEicarTestString =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
static_assert(kEicarTestString.size() == 68);
constexpr std::uint64_t kEicarMaxFileBytes = 128;

// What may follow the string and still match: white space that editors and
// transfer tools add (space, tab, LF, FF, CR).
bool is_trailing_white_space(std::byte byte) {
    const auto value = std::to_integer<unsigned char>(byte);
    return value == ' ' || value == '\t' || value == '\n' || value == '\f' || value == '\r';
}

error::Result<std::optional<SignatureMatch>> read_definition_row(database::Statement& row, const std::string& wanted) {
    if (auto bound = row.bind(1, wanted); !bound) return error::fail(std::move(bound.error()));
    auto stepped = row.step();
    if (!stepped) return error::fail(std::move(stepped.error()));
    if (!*stepped) return std::optional<SignatureMatch>{};
    auto name = row.column_text(0);
    if (!name) return error::fail(name.error());
    auto severity = row.column_text(1);
    if (!severity) return error::fail(severity.error());
    auto version = row.column_text(2);
    if (!version) return error::fail(version.error());
    return SignatureMatch{std::move(*name), "File hash matches a known malware definition (definitions " + *version + ").",
                          "signature", parse_severity(*severity)};
}

}  // namespace

std::optional<SignatureMatch> match_eicar_signature(const std::string& path, std::uint64_t size_bytes) noexcept {
    if (size_bytes < kEicarTestString.size() || size_bytes > kEicarMaxFileBytes) return std::nullopt;
    // ReadOnlyFile refuses links and anything but a regular file, so a FIFO or
    // a device swapped in since the walk cannot hold the worker.
    const auto file = filesystem::ReadOnlyFile::open(path);
    if (!file) return std::nullopt;
    std::array<std::byte, kEicarMaxFileBytes> buffer{};
    const auto count = file->read_at(0, buffer);
    if (!count || *count < kEicarTestString.size()) return std::nullopt;
    if (std::memcmp(buffer.data(), kEicarTestString.data(), kEicarTestString.size()) != 0) return std::nullopt;
    for (std::size_t index = kEicarTestString.size(); index < *count; ++index) {
        if (!is_trailing_white_space(buffer[index])) return std::nullopt;
    }
    return SignatureMatch{"EICAR-Test-File", "Matches the EICAR anti-malware test signature (harmless test file).",
                          "signature", Severity::Low};
}

error::Result<std::optional<SignatureMatch>> lookup_sha256_definition(database::Db& db, std::string_view sha256_hex) {
    Sha256DefinitionLookup lookup(db);
    return lookup.lookup(sha256_hex);
}

Sha256DefinitionLookup::Sha256DefinitionLookup(database::Db& db) : db_(db) {}

Sha256DefinitionLookup::~Sha256DefinitionLookup() {
    // The statement belongs to the shared connection: finalized under its lock.
    const std::lock_guard lock(db_.mutex);
    statement_.reset();
}

error::Result<std::optional<SignatureMatch>> Sha256DefinitionLookup::lookup(std::string_view sha256_hex) {
    const std::string wanted = support::ascii_lower(sha256_hex);
    const auto asked = std::chrono::steady_clock::now();
    const std::lock_guard lock(db_.mutex);
    lock_wait_ns_.fetch_add((std::chrono::steady_clock::now() - asked).count());
    lookups_.fetch_add(1);
    if (!statement_) {
        auto prepared = db_.connection.prepare(
            "SELECT name, severity, source_version FROM threat_definitions WHERE kind = 'sha256' AND value = ?1");
        if (!prepared) return error::fail(std::move(prepared.error()));
        statement_ = std::make_unique<database::Statement>(std::move(*prepared));
    }
    database::Statement& row = *statement_;
    auto match = read_definition_row(row, wanted);
    // Reset at once: a statement left on its row keeps a read transaction
    // open on the shared connection.
    row.reset();
    return match;
}

}  // namespace velmor::security
