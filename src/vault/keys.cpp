/*
 * Turns a master password into a key that seals and opens the 32-byte vault key, and keeps the
 * sealed form in row 1 of `vault_metadata`. Creating and rewrapping follow one path: fresh salt,
 * Argon2id derivation, AES-GCM seal, then a single SQL write; unwrapping reads the row and goes
 * the other way. A password change seals the same vault key again, so data encrypted under that
 * key stays readable. The database lock is held only around the SQL, so the slow derivation blocks
 * no other user of the connection.
 */
#include "vault/keys.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <mutex>

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include "database/connection.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "vault/strength.hpp"

namespace velmor::vault {
namespace {

using error::ErrorKind;
using error::make_error;

constexpr std::size_t kMinimumPasswordCharacters = 10;
constexpr std::size_t kSaltBytes = 16;
// The GCM limit on plaintext and associated data (NIST SP 800-38D, about 2^39 bits).
constexpr std::uint64_t kGcmMaximumBytes = std::uint64_t{1} << 36;

// A view of the same memory, not a copy: it is valid only as long as the storage behind `text`.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Points into a string literal, which lives as long as the program, so the span cannot dangle.
const std::span<const std::uint8_t> kWrapLabel = as_bytes(kVaultKeyWrapLabel);

// Any result but 1 means the buffer may not be random, so it is dropped and never handed out.
// `count` has to fit an int; the callers here ask for 16 and 12 bytes.
error::Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) return error::fail(make_error(ErrorKind::Internal));
    return bytes;
}

// Argon2's working memory is one block of the whole memory cost, read at
// random: on 2 MiB pages it takes 512 times fewer page faults and TLB entries
// than on 4 KiB ones (at the defaults, 0.27 s -> 0.10 s per derivation in
// interleaved runs on the 8-vCPU development machine). Mapped here so it can
// be aligned and advised, and kept out of core dumps; libargon2 wipes it
// before handing it back.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Rounds up to whole 2 MiB pages. The default 131072 KiB is exactly 64 pages and stays as it is;
// the minimum 19456 KiB is 9.5 pages and becomes 10.
std::size_t huge_page_multiple(std::size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }

// The allocation callback of libargon2: it answers with an ARGON2 code and sets `*memory` only on
// success.
int map_work_memory(std::uint8_t** memory, std::size_t bytes) {
    const std::size_t length = huge_page_multiple(bytes);
    // One huge page more than needed, so that an aligned start can be cut out of it.
    void* mapped = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // Example in MiB: a 4 MiB block mapped at 5 covers 5 to 11. The start moves up to 6, the head
    // 5 to 6 and the tail 10 to 11 are given back, and 6 to 10 remains. With a start already
    // aligned, the head is empty and the tail is the whole extra page.
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    // munmap rejects a length of zero, hence the test here and the one for the tail.
    if (aligned > start) (void)::munmap(mapped, aligned - start);
    const std::size_t tail = start + length + kHugePageBytes - (aligned + length);
    if (tail > 0) (void)::munmap(reinterpret_cast<void*>(aligned + length), tail);
    // Both pieces of advice are optional for the derivation: a kernel that refuses them still
    // leaves usable memory, so the results are ignored.
    auto* block = reinterpret_cast<void*>(aligned);
    (void)::madvise(block, length, MADV_HUGEPAGE);
    (void)::madvise(block, length, MADV_DONTDUMP);
    *memory = static_cast<std::uint8_t*>(block);
    return ARGON2_OK;
}

// Must round just as map_work_memory does. At 19456 KiB, unmapping the bare byte count would leave
// the last 1 MiB mapped after each derivation.
void unmap_work_memory(std::uint8_t* memory, std::size_t bytes) { (void)::munmap(memory, huge_page_multiple(bytes)); }

// Lets a unique_ptr own the OpenSSL context, so it is freed on every way out of seal and open.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The row as read, before any check of the blob lengths: aes_gcm_open judges nonce and wrapped
// key, the Argon2 library the salt.
struct StoredEnvelope {
    KdfParams params;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> wrapped_key;
};

// SQLite integers are signed 64-bit. Without the range test a stored 4294967298 would be cut to 2,
// a value the later bounds check accepts as an iteration count.
error::Result<std::uint32_t> read_parameter(const database::Statement& row, int column) {
    auto value = row.column_int64(column);
    if (!value) return error::fail(std::move(value.error()));
    if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
        return error::fail(error::app_error_from_database(SQLITE_MISMATCH, "key-derivation parameter out of range"));
    }
    return static_cast<std::uint32_t>(*value);
}

// The column numbers follow the SELECT list in load_envelope; the two have to change together.
error::Result<StoredEnvelope> read_envelope(database::Statement& row) {
    StoredEnvelope envelope;
    auto memory = read_parameter(row, 0);
    if (!memory) return error::fail(std::move(memory.error()));
    auto iterations = read_parameter(row, 1);
    if (!iterations) return error::fail(std::move(iterations.error()));
    auto parallelism = read_parameter(row, 2);
    if (!parallelism) return error::fail(std::move(parallelism.error()));
    envelope.params = KdfParams{*memory, *iterations, *parallelism};
    for (auto [column, target] : {std::pair{3, &envelope.salt}, {4, &envelope.nonce}, {5, &envelope.wrapped_key}}) {
        auto blob = row.column_blob(column);
        if (!blob) return error::fail(std::move(blob.error()));
        *target = std::move(*blob);
    }
    return envelope;
}

// The lock ends with this function, so the caller derives the key without holding it.
error::Result<StoredEnvelope> load_envelope(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    auto envelope = database::query_optional(
        db.connection,
        "SELECT kdf_memory_kib, kdf_iterations, kdf_parallelism, salt, wrapped_key_nonce, wrapped_key "
        "FROM vault_metadata WHERE id = 1",
        read_envelope);
    // Two layers: the outer one says whether the query ran, the inner one whether there was a row.
    // Only the missing row means that no vault exists yet.
    if (!envelope) return error::fail(std::move(envelope.error()));
    if (!*envelope) return error::fail(make_error(ErrorKind::VaultNotInitialized));
    return std::move(**envelope);
}

// A fresh salt, a key-encryption key from `password`, and the vault key sealed under it.
struct NewWrap {
    std::vector<std::uint8_t> salt;
    Sealed sealed;
};
error::Result<NewWrap> wrap_vault_key(std::span<const std::uint8_t> vault_key, std::string_view password,
                                      const KdfParams& params) {
    // A new salt for each wrap, so the same password gives a different key-encryption key every
    // time. It must be stored with the wrap, since the key cannot be derived again without it.
    auto salt = random_bytes(kSaltBytes);
    if (!salt) return error::fail(std::move(salt.error()));
    auto key_encryption_key = derive_key_encryption_key(as_bytes(password), *salt, params);
    if (!key_encryption_key) return error::fail(std::move(key_encryption_key.error()));
    auto sealed = aes_gcm_seal(key_encryption_key->bytes(), vault_key, kWrapLabel);
    if (!sealed) return error::fail(std::move(sealed.error()));
    return NewWrap{std::move(*salt), std::move(*sealed)};
}

}  // namespace

// Applied to the caller's defaults and to parameters read from the row alike. Argon2 also wants at
// least 8 KiB per lane; 64 lanes need 512 KiB, well under the 19456 floor, so every combination
// inside these ranges meets that rule.
bool kdf_params_within_bounds(const KdfParams& params) {
    return params.memory_kib >= 19456 && params.memory_kib <= 4194304 && params.iterations >= 2 &&
           params.iterations <= 64 && params.parallelism >= 1 && params.parallelism <= 64;
}

error::Result<void> check_master_password_strength(std::string_view password, const PasswordEstimator& estimator) {
    if (support::count_scalar_values(password) < kMinimumPasswordCharacters) {
        return error::fail(error::invalid_argument_error(
            fmt::format("master password must be at least {} characters", kMinimumPasswordCharacters)));
    }
    // zxcvbn scores run from 0 to 4, so only 3 and 4 pass.
    if (estimator.estimate(password, {}).score < 3) {
        return error::fail(
            error::invalid_argument_error("master password is too easy to guess — use a longer passphrase"));
    }
    return {};
}

error::Result<void> check_master_password_strength(std::string_view password) {
    return check_master_password_strength(password, zxcvbn_estimator());
}

// Fills an argon2_context by hand because the library's simpler hash functions take no allocation
// callbacks, and the huge-page mapping depends on them.
error::Result<SecretBytes> derive_key_encryption_key(std::span<const std::uint8_t> password,
                                                     std::span<const std::uint8_t> salt, const KdfParams& params) {
    if (!kdf_params_within_bounds(params)) return error::fail(make_error(ErrorKind::DecryptionFailed));
    // The context holds 32-bit lengths. A longer input would be silently cut to its low 32 bits,
    // and only part of it would be hashed.
    if (password.size() > std::numeric_limits<std::uint32_t>::max() ||
        salt.size() > std::numeric_limits<std::uint32_t>::max()) {
        return error::fail(make_error(ErrorKind::Internal));
    }
    // Lanes are independent within a pass, so running them on threads gives the
    // same bytes as computing them one after another; never more threads than CPUs.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // With 4 lanes, 8 CPUs give 4 threads and 2 CPUs give 2; a failed sysconf gives 1. The bounds
    // check above guarantees at least one lane, which std::clamp needs, as its lower limit may not
    // exceed the upper.
    const std::uint32_t threads = std::clamp<std::uint32_t>(
        static_cast<std::uint32_t>(online > 0 ? std::min<long>(online, INT_MAX) : 1), 1, params.parallelism);
    SecretBytes output = SecretBytes::zeroed(kVaultKeyBytes);
    // Zeroed, so the optional secret and associated data stay null with length 0 and take no part
    // in the hash.
    argon2_context context{};
    context.out = output.data();
    context.outlen = static_cast<std::uint32_t>(kVaultKeyBytes);
    context.pwd = const_cast<std::uint8_t*>(password.data());  // read only: no clear flag is set
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = const_cast<std::uint8_t*>(salt.data());
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.t_cost = params.iterations;
    context.m_cost = params.memory_kib;
    // Unlike the thread count, the number of lanes changes the derived bytes, so it must be the
    // stored value when an existing wrap is opened.
    context.lanes = params.parallelism;
    context.threads = threads;
    // The version is hashed in as well: another one would derive a different key from the same
    // password, and existing wraps would no longer open.
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = map_work_memory;
    context.free_cbk = unmap_work_memory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) {
        output.release();
        return error::fail(make_error(ErrorKind::Internal));
    }
    return output;
}

// The tag goes straight after the encrypted text in one buffer, the layout aes_gcm_open expects: a
// 32-byte vault key becomes 48 bytes. The nonce travels separately.
error::Result<Sealed> aes_gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
                                   std::span<const std::uint8_t> associated_data) {
    // OpenSSL takes int lengths. Leaving room for the tag keeps the whole result within INT_MAX,
    // the largest ciphertext aes_gcm_open accepts.
    if (key.size() != kVaultKeyBytes || plaintext.size() > kGcmMaximumBytes ||
        associated_data.size() > kGcmMaximumBytes || plaintext.size() > INT_MAX - kTagBytes ||
        associated_data.size() > INT_MAX) {
        return error::fail(make_error(ErrorKind::Internal));
    }
    // Two seals under one key must not share a nonce, or GCM loses both secrecy and authenticity;
    // callers therefore cannot pass one in.
    auto nonce = random_bytes(kNonceBytes);
    if (!nonce) return error::fail(std::move(nonce.error()));
    const CipherContext context(EVP_CIPHER_CTX_new());
    std::vector<std::uint8_t> ciphertext(plaintext.size() + kTagBytes);
    int written = 0;
    int final_written = 0;
    // The order is fixed by GCM: associated data first (marked by the null output), then the text,
    // then the final step, and only after that can the tag be read. The second update overwrites
    // `written`, so the final offset counts text alone. The first failing call ends the chain.
    const bool sealed =
        context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce->data()) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &written, associated_data.data(),
                          static_cast<int>(associated_data.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), ciphertext.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), ciphertext.data() + written, &final_written) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            ciphertext.data() + plaintext.size()) == 1;
    if (!sealed) return error::fail(make_error(ErrorKind::Internal));
    return Sealed{std::move(*nonce), std::move(ciphertext)};
}

error::Result<SecretBytes> aes_gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                        std::span<const std::uint8_t> ciphertext,
                                        std::span<const std::uint8_t> associated_data) {
    // The lower limit on the ciphertext also protects the subtraction below, which would wrap for
    // fewer than 16 bytes.
    if (key.size() != kVaultKeyBytes || nonce.size() != kNonceBytes || ciphertext.size() < kTagBytes ||
        ciphertext.size() > INT_MAX || associated_data.size() > INT_MAX) {
        return error::fail(make_error(ErrorKind::DecryptionFailed));
    }
    // Exactly 16 bytes is a valid input: an empty text whose tag is still verified.
    const std::size_t text_size = ciphertext.size() - kTagBytes;
    SecretBytes plaintext = SecretBytes::zeroed(text_size);
    // Copied because the OpenSSL control call takes a non-const pointer, while the ciphertext is
    // read only.
    std::array<std::uint8_t, kTagBytes> tag{};
    std::copy(ciphertext.end() - kTagBytes, ciphertext.end(), tag.begin());
    const CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final_written = 0;
    // EVP_DecryptFinal_ex compares the tag in constant time.
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, associated_data.data(),
                          static_cast<int>(associated_data.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext.data(), static_cast<int>(text_size)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &final_written) == 1;
    // The update has already written text into the buffer before the tag was compared, so on
    // failure nothing of it may reach the caller.
    if (!opened) {
        plaintext.release();
        return error::fail(make_error(ErrorKind::DecryptionFailed));
    }
    return plaintext;
}

error::Result<bool> is_vault_initialized(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    // count(*) yields one row even for an empty table, so query_one fits.
    auto count = database::query_one(db.connection, "SELECT count(*) FROM vault_metadata",
                                     [](database::Statement& row) { return row.column_int64(0); });
    if (!count) return error::fail(std::move(count.error()));
    return *count > 0;
}

// The vault key is random and independent of the password, which is what lets rewrap_vault_key
// change the password later without changing the key.
error::Result<SecretBytes> create_vault_key_material(database::Db& db, std::string_view password,
                                                     const KdfParams& defaults) {
    SecretBytes vault_key = SecretBytes::zeroed(kVaultKeyBytes);
    if (RAND_bytes(vault_key.data(), static_cast<int>(kVaultKeyBytes)) != 1) {
        return error::fail(make_error(ErrorKind::Internal));
    }
    auto wrap = wrap_vault_key(vault_key.bytes(), password, defaults);
    if (!wrap) return error::fail(std::move(wrap.error()));
    const std::string now = support::now_rfc3339();
    const std::lock_guard lock(db.mutex);
    // The costs are stored beside the wrap, so later changes to the defaults do not affect opening
    // it. The fixed id 1 also settles a race: of two creators that both found no vault, the second
    // fails here. `?7` is bound twice, so both timestamps start equal.
    auto inserted = db.connection.run(
        "INSERT INTO vault_metadata(id, version, kdf, kdf_memory_kib, kdf_iterations, kdf_parallelism, salt, "
        "wrapped_key_nonce, wrapped_key, created_at, updated_at) VALUES (1, 1, 'argon2id', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        defaults.memory_kib, defaults.iterations, defaults.parallelism, std::span<const std::uint8_t>(wrap->salt),
        std::span<const std::uint8_t>(wrap->sealed.nonce), std::span<const std::uint8_t>(wrap->sealed.ciphertext), now);
    if (!inserted) return error::fail(std::move(inserted.error()));
    // Handed out only once the row is stored; a key that was never saved could not be recovered
    // after a restart.
    return vault_key;
}

tl::expected<SecretBytes, UnwrapFailure> unwrap_vault_key(database::Db& db, std::string_view password) {
    auto envelope = load_envelope(db);
    // A missing vault or a failed read says nothing about the password, so it must not count as an
    // attempt.
    if (!envelope) return tl::unexpected(UnwrapFailure{std::move(envelope.error()), false});
    auto key_encryption_key = derive_key_encryption_key(as_bytes(password), envelope->salt, envelope->params);
    if (!key_encryption_key) return tl::unexpected(UnwrapFailure{std::move(key_encryption_key.error()), false});
    auto vault_key = aes_gcm_open(key_encryption_key->bytes(), envelope->nonce, envelope->wrapped_key, kWrapLabel);
    // GCM cannot tell a wrong password from a damaged row, so both count as a wrong password, as
    // does a wrap that opens to some other length.
    if (!vault_key || vault_key->size() != kVaultKeyBytes) {
        return tl::unexpected(UnwrapFailure{make_error(ErrorKind::DecryptionFailed), true});
    }
    return std::move(*vault_key);
}

// Stores whatever key it is given without comparing it to the current one, so the caller must pass
// the key it just unwrapped.
error::Result<void> rewrap_vault_key(database::Db& db, std::span<const std::uint8_t> vault_key,
                                     std::string_view new_password, const KdfParams& defaults) {
    auto wrap = wrap_vault_key(vault_key, new_password, defaults);
    if (!wrap) return error::fail(std::move(wrap.error()));
    const std::string now = support::now_rfc3339();
    const std::lock_guard lock(db.mutex);
    // Salt, nonce, wrapped key and costs change in one statement: a new wrap beside an old salt or
    // cost could not be opened by any password.
    auto updated = db.connection.run(
        "UPDATE vault_metadata SET salt = ?1, wrapped_key_nonce = ?2, wrapped_key = ?3, kdf_memory_kib = ?4, "
        "kdf_iterations = ?5, kdf_parallelism = ?6, updated_at = ?7 WHERE id = 1",
        std::span<const std::uint8_t>(wrap->salt), std::span<const std::uint8_t>(wrap->sealed.nonce),
        std::span<const std::uint8_t>(wrap->sealed.ciphertext), defaults.memory_kib, defaults.iterations,
        defaults.parallelism, now);
    if (!updated) return error::fail(std::move(updated.error()));
    return {};
}

}  // namespace velmor::vault
