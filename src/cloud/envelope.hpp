// The vault's key envelope and its sync: everything needed to open the vault
// but the master password (the derivation's name and cost, the salt, and the
// vault key wrapped under the master password), compared with the account's
// copy and uploaded, updated, restored, adopted or refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::cloud {

class CloudClient;
struct SyncReport;

// The wire record of GET and PUT /v1/vault/envelope; the three byte fields in
// standard Base64. Locally the one vault_metadata row, whose revision is 0.
struct Envelope {
    std::int64_t format_version = 0;
    std::string kdf;
    std::int64_t kdf_memory_kib = 0;
    std::int64_t kdf_iterations = 0;
    std::int64_t kdf_parallelism = 0;
    std::string salt;
    std::string wrapped_key_nonce;
    std::string wrapped_key;
    std::int64_t revision = 0;
};

// Every key but `revision` required (absent: 0), unknown keys skipped; a key
// given twice, a wrong type, a fraction or a number outside 64 bits: nullopt.
[[nodiscard]] std::optional<Envelope> read_envelope(std::string_view body);
// The PUT body with its keys in byte order; `expectedRevision` only for an update.
[[nodiscard]] nlohmann::ordered_json envelope_body(const Envelope& envelope,
                                                   std::optional<std::int64_t> expected_revision);

// The vault_metadata row; nullopt when this computer has no vault.
[[nodiscard]] error::Result<std::optional<Envelope>> load_local_envelope(database::Db& db);
// GET; nullopt when the account has none (404).
[[nodiscard]] error::Result<std::optional<Envelope>> fetch_server_envelope(CloudClient& client);
// PUT; the stored envelope the service replies (only its revision is used).
[[nodiscard]] error::Result<Envelope> send_envelope_request(CloudClient& client, const Envelope& envelope,
                                                            std::optional<std::int64_t> expected_revision);

// Same salt, nonce and wrapped key, text for text; nothing else is compared.
[[nodiscard]] bool envelopes_match(const Envelope& a, const Envelope& b);
// CloudUnavailable "invalid data from server" unless `text` is canonical standard Base64.
[[nodiscard]] error::Result<std::vector<std::uint8_t>> decode_base64_field(std::string_view text);

// Checks the server's envelope against what this vault can open, decodes it
// and installs it with replace_local_envelope; refuses with nothing written.
[[nodiscard]] error::Result<void> adopt_remote_envelope(database::Db& db, const Envelope& envelope);
// Writes the envelope into vault_metadata as a remote change (the trigger
// stays silent); created_at is kept when the row exists.
[[nodiscard]] error::Result<void> replace_local_envelope(database::Db& db, const Envelope& envelope,
                                                         std::span<const std::uint8_t> salt,
                                                         std::span<const std::uint8_t> nonce,
                                                         std::span<const std::uint8_t> wrapped_key);

// The envelope step of a sync; sets the report's action.
[[nodiscard]] error::Result<void> sync_envelope(database::Db& db, CloudClient& client, SyncReport& report);

}  // namespace velmor::cloud
