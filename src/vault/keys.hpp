// The vault's keys: master-password rules, Argon2id key derivation, the
// AES-256-GCM seal and open, and the one `vault_metadata` row that holds the
// vault key wrapped under the master password.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "error/error.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::database { struct Db; }

namespace velmor::vault {

class PasswordEstimator;

// Argon2id cost. Accepted: memory 19456–4194304 KiB, 2–64 passes, 1–64 lanes.
struct KdfParams {
    std::uint32_t memory_kib = 131072;
    std::uint32_t iterations = 3;
    std::uint32_t parallelism = 4;
    bool operator==(const KdfParams&) const = default;
};
// Whether the derivation accepts `params` (the ranges above).
[[nodiscard]] bool kdf_params_within_bounds(const KdfParams& params);

// The associated data of every wrap of the vault key. Other devices unwrap the
// same envelope, so these 19 bytes never change.
inline constexpr std::string_view kVaultKeyWrapLabel = "velmor-vault-key-v1";
static_assert(kVaultKeyWrapLabel.size() == 19);
inline constexpr std::size_t kVaultKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// InvalidArgument with the message the user reads, or nothing. A password
// under 10 characters never reaches the estimator.
[[nodiscard]] error::Result<void> check_master_password_strength(std::string_view password,
                                                                 const PasswordEstimator& estimator);
[[nodiscard]] error::Result<void> check_master_password_strength(std::string_view password);

// 32 bytes. Parameters out of range: DecryptionFailed before any memory is
// reserved; a refusal of the library (a salt under 8 bytes): Internal.
// Slow on purpose: only the blocking tasks of the lifecycle commands call it.
[[nodiscard]] error::Result<SecretBytes> derive_key_encryption_key(std::span<const std::uint8_t> password,
                                                                   std::span<const std::uint8_t> salt,
                                                                   const KdfParams& params);

struct Sealed {
    std::vector<std::uint8_t> nonce;       // 12 fresh random bytes
    std::vector<std::uint8_t> ciphertext;  // the plaintext's length + the 16-byte tag
};
// AES-256-GCM under a 32-byte key with a fresh nonce; Internal on failure.
[[nodiscard]] error::Result<Sealed> aes_gcm_seal(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> plaintext,
                                                 std::span<const std::uint8_t> associated_data);
// DecryptionFailed for a nonce not of 12 bytes, a ciphertext under 16 bytes or a tag that does not verify.
[[nodiscard]] error::Result<SecretBytes> aes_gcm_open(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> nonce,
                                                      std::span<const std::uint8_t> ciphertext,
                                                      std::span<const std::uint8_t> associated_data);

// Whether the `vault_metadata` row exists.
[[nodiscard]] error::Result<bool> is_vault_initialized(database::Db& db);

// Derives, makes a new vault key, wraps it and inserts the row (a row that
// exists already fails the insert: Database). Gives the new vault key.
[[nodiscard]] error::Result<SecretBytes> create_vault_key_material(database::Db& db, std::string_view password,
                                                                   const KdfParams& defaults);

// Why an unwrap failed. Only `wrong_password` (the wrap did not open to 32
// bytes) counts as a failed unlock attempt.
struct UnwrapFailure {
    error::AppError error;
    bool wrong_password = false;
};
// The vault key; VaultNotInitialized without a row, DecryptionFailed for a wrong
// password or a damaged row, the derivation's error for stored parameters out of range.
[[nodiscard]] tl::expected<SecretBytes, UnwrapFailure> unwrap_vault_key(database::Db& db, std::string_view password);

// Wraps the same vault key under a new password, a new salt and `defaults`.
[[nodiscard]] error::Result<void> rewrap_vault_key(database::Db& db, std::span<const std::uint8_t> vault_key,
                                                   std::string_view new_password, const KdfParams& defaults);

}  // namespace velmor::vault
