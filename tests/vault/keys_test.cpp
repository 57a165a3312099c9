// Master-password rules, the Argon2id derivation against the argon2 tool, the
// GCM primitives against the published vector, and the wrapped-key row.
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "support/hex.hpp"
#include "support/test_state.hpp"
#include "vault/keys.hpp"
#include "vault/strength.hpp"
#include "vault_test_support.hpp"

namespace velmor::vault {
namespace {

using error::ErrorKind;
using testing::bytes_of;
using testing::from_hex;
using testing::kFastKdf;

// The tests compare these texts word for word with the returned message, so a change of wording
// has to be made here as well.
constexpr const char* kLengthMessage = "master password must be at least 10 characters";
constexpr const char* kTooEasyMessage = "master password is too easy to guess — use a longer passphrase";

// One password and the expected verdict. A fixed score makes the limit testable without depending
// on how the real estimator rates a given word.
struct PasswordCase {
    const char* name;
    const char* password;
    std::optional<int> stub_score;  // nullopt: the real estimator
    const char* refusal;            // nullptr: accepted
};

class MasterPasswordRules : public ::testing::TestWithParam<PasswordCase> {};

// The length rule must win when both could apply, and both refusals share the kind
// InvalidArgument. The message is what tells them apart.
TEST_P(MasterPasswordRules, RefuseShortPasswordsFirstThenGuessableOnes) {
    const PasswordCase& row = GetParam();
    // Built for each row, but passed on only when the row has a score. The 0 is a filler for rows
    // that go to the real estimator through the one-argument overload.
    const testing::FixedEstimator stub(row.stub_score.value_or(0));
    const auto result = row.stub_score ? check_master_password_strength(row.password, stub)
                                       : check_master_password_strength(row.password);
    if (row.refusal == nullptr) {
        EXPECT_TRUE(result) << result.error().message;
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(result.error().message, row.refusal);
}

// Nine characters are refused even with the top score, so a good rating cannot make up for length.
// At ten characters, score 2 is refused and 3 accepted, which puts the limit at 3. The repeated
// word is 16 characters long and so fails on its rating alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterPasswordRules,
    ::testing::Values(PasswordCase{"nine_characters_rated_four", "abcdefghi", 4, kLengthMessage},
                      PasswordCase{"ten_accented_letters", "éèêëàâäôöû", 4, nullptr},
                      PasswordCase{"ten_characters_rated_two", "abcdefghij", 2, kTooEasyMessage},
                      PasswordCase{"ten_characters_rated_three", "abcdefghij", 3, nullptr},
                      PasswordCase{"repeated_word", "passwordpassword", std::nullopt, kTooEasyMessage},
                      PasswordCase{"passphrase", "correct horse battery staple", std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrengthScore, FollowsTheZxcvbnGuessThresholds) {
    // guesses = 2^bits; thresholds 10^3+5, 10^6+5, 10^8+5, 10^10+5.
    const struct {
        double bits;
        int score;
    } rows[] = {{0, 0}, {9.97, 0}, {9.98, 1}, {19.93, 1}, {19.94, 2}, {26.57, 2}, {26.58, 3}, {33.21, 3}, {33.22, 4}, {80, 4}};
    for (const auto& row : rows) EXPECT_EQ(score_from_entropy_bits(row.bits), row.score) << row.bits;
}

// The parameters are listed as memory in KiB, passes and lanes, the order that KdfParams takes.
struct BoundsCase {
    const char* name;
    KdfParams params;
    bool accepted;
};

class DerivationBounds : public ::testing::TestWithParam<BoundsCase> {};

// The refused rows carry 4 GiB or so in another field: a derivation that
// reserved memory before checking would take seconds, not fail at once.
TEST_P(DerivationBounds, AreCheckedBeforeAnyMemoryIsReserved) {
    const BoundsCase& row = GetParam();
    // The salt has 16 bytes, long enough for Argon2, so a refusal in this test can be put down to
    // the parameters.
    const auto key = derive_key_encryption_key(bytes_of("pw"), bytes_of("saltsaltsaltsalt"), row.params);
    if (row.accepted) {
        ASSERT_TRUE(key) << key.error().message;
        EXPECT_EQ(key->size(), kVaultKeyBytes);
    } else {
        ASSERT_FALSE(key);
        // Parameters out of range count as a decryption failure, unlike a salt that Argon2 itself
        // turns down, which is Internal.
        EXPECT_EQ(key.error().kind, ErrorKind::DecryptionFailed);
    }
}

// Memory must lie between 19456 KiB and 4 GiB, which is 4194304 KiB; the first two rows miss that
// range by 1 KiB. One pass, 65 passes, no lane and 65 lanes are refused too. The accepted row has
// the lowest permitted memory with two passes and one lane, and really runs the derivation.
INSTANTIATE_TEST_SUITE_P(Cases, DerivationBounds,
                         ::testing::Values(BoundsCase{"memory_19455", {19455, 64, 64}, false},
                                           BoundsCase{"memory_above_4_gib", {4194305, 2, 1}, false},
                                           BoundsCase{"one_pass", {4194304, 1, 4}, false},
                                           BoundsCase{"sixty_five_passes", {4194304, 65, 4}, false},
                                           BoundsCase{"no_lane", {4194304, 3, 0}, false},
                                           BoundsCase{"sixty_five_lanes", {4194304, 3, 65}, false},
                                           BoundsCase{"smallest_accepted", {19456, 2, 1}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Derivation, RefusesASaltTheAlgorithmRejectsAsInternal) {
    // Five bytes are below Argon2's minimum salt length of eight. The parameters themselves are
    // usable, so the call gets past the range checks and the error comes from the algorithm.
    const auto key = derive_key_encryption_key(bytes_of("pw"), bytes_of("short"), kFastKdf);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, ErrorKind::Internal);
}

// Runs a shell command and returns what it prints to standard output, without trailing newlines
// and spaces. A pipe that cannot be opened gives an empty string, and neither the exit status nor
// standard error is looked at, so the caller has to check the result.
std::string argon2_tool_output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

// Needs the argon2 command-line tool on the machine. Comparing with a separate program catches
// mistakes, such as swapped parameters, that a round trip through our own code would not show.
TEST(Derivation, EqualsTheArgon2ToolOnOneAndSeveralLanes) {
    // -m 15 is 2^15 = 32768 KiB; -r prints the raw hash in hex.
    for (const std::uint32_t lanes : {1u, 4u}) {
        SCOPED_TRACE(lanes);
        // printf '%s' sends the password without a final newline, which the tool would otherwise
        // hash as part of it. The flags match the KdfParams below: -t 3 passes, -m 15 for 32768
        // KiB, -p lanes.
        const std::string expected = argon2_tool_output("printf '%s' 'correct horse battery staple' | argon2 "
                                                        "somesaltsomesalt -id -t 3 -m 15 -p " +
                                                        std::to_string(lanes) + " -l 32 -r");
        // A hash of 32 bytes prints as 64 hex digits. A missing tool gives another length and
        // stops the test here with the output shown, instead of as a puzzling mismatch.
        ASSERT_EQ(expected.size(), 64u) << "argon2 tool output: " << expected;
        const auto key = derive_key_encryption_key(bytes_of("correct horse battery staple"),
                                                   bytes_of("somesaltsomesalt"), KdfParams{32768, 3, lanes});
        ASSERT_TRUE(key);
        EXPECT_EQ(support::lower_hex(key->bytes()), expected);
    }
}

// Test Case 16 of McGrew and Viega's GCM paper (NIST's GCM test vectors): AES-256, 96-bit IV, associated data.
struct GcmVector {
    std::vector<std::uint8_t> key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    std::vector<std::uint8_t> nonce = from_hex("cafebabefacedbaddecaf888");
    std::vector<std::uint8_t> plaintext = from_hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
        "ba637b39");
    std::vector<std::uint8_t> aad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    // The first 60 bytes are the ciphertext, as long as the plaintext, and the last 16 are the
    // tag. aes_gcm_open takes the two joined in this order.
    std::vector<std::uint8_t> sealed = from_hex(
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
        "bcc9f662"
        "76fc6ece0f4e1768cddf8853bb2d551b");
};

// A published vector shows that opening follows the standard and does not merely undo our own
// sealing. The flips then show that nonce, ciphertext, tag and associated data are each covered by
// the check.
TEST(AesGcm, OpensTheSpecificationVectorAndRefusesEveryOneBitChange) {
    const GcmVector v;
    const auto opened = aes_gcm_open(v.key, v.nonce, v.sealed, v.aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(support::lower_hex(opened->bytes()), support::lower_hex(v.plaintext));

    // The last vector argument must be the same object as one of the first three. They are taken
    // by reference, so a bit changed through flipped is seen by the open call under its other
    // name; passing copies would leave the input intact and the open would succeed.
    const auto refuses_every_flip = [&](const std::vector<std::uint8_t>& nonce, const std::vector<std::uint8_t>& sealed,
                                        const std::vector<std::uint8_t>& aad, std::vector<std::uint8_t>& flipped,
                                        const char* what) {
        for (std::size_t bit = 0; bit < flipped.size() * 8; ++bit) {
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            const auto result = aes_gcm_open(v.key, nonce, sealed, aad);
            EXPECT_FALSE(result) << what << " bit " << bit;
            // EXPECT_FALSE does not stop the loop, and after an unexpected success there is no
            // error to read, hence the guard.
            if (!result) {
                EXPECT_EQ(result.error().kind, ErrorKind::DecryptionFailed);
            }
            // The same XOR a second time restores the bit. Each round therefore has one wrong bit,
            // and the vector is whole again for the next call.
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        }
    };
    // Working copies, since the vector itself is const and its plaintext and key are still needed
    // unchanged.
    std::vector<std::uint8_t> nonce = v.nonce;
    std::vector<std::uint8_t> sealed = v.sealed;  // ciphertext then tag: every bit of both
    std::vector<std::uint8_t> aad = v.aad;
    refuses_every_flip(nonce, sealed, aad, nonce, "nonce");
    refuses_every_flip(nonce, sealed, aad, sealed, "ciphertext or tag");
    refuses_every_flip(nonce, sealed, aad, aad, "associated data");
}

// Sealing the same input twice must give different nonces. Reusing a nonce under one key breaks
// GCM, so callers cannot supply one and receive it in the result instead.
TEST(AesGcm, SealsWithAFreshNonceEachTimeAndRefusesMalformedInput) {
    const GcmVector v;
    const auto first = aes_gcm_seal(v.key, v.plaintext, v.aad);
    const auto second = aes_gcm_seal(v.key, v.plaintext, v.aad);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->nonce.size(), kNonceBytes);
    EXPECT_EQ(first->ciphertext.size(), v.plaintext.size() + kTagBytes);
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(first->ciphertext, second->ciphertext);
    const auto reopened = aes_gcm_open(v.key, first->nonce, first->ciphertext, v.aad);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(support::lower_hex(reopened->bytes()), support::lower_hex(v.plaintext));

    // Each call below has one wrong length: a nonce of 11 or 13 bytes instead of 12, or a sealed
    // text of 15 bytes, too short to hold the 16-byte tag.
    const std::vector<std::uint8_t> nonce11(11), nonce13(13), payload15(15);
    EXPECT_FALSE(aes_gcm_open(v.key, nonce11, first->ciphertext, v.aad));
    EXPECT_FALSE(aes_gcm_open(v.key, nonce13, first->ciphertext, v.aad));
    EXPECT_FALSE(aes_gcm_open(v.key, first->nonce, payload15, v.aad));
}

// Access to the single row of vault_metadata, which holds the salt, the key derivation parameters
// and the wrapped vault key. Because there is one row at most, the statements here have no WHERE
// clause.
class WrappedKey : public ::testing::Test {
protected:
    testing::TestApp app;
    database::Db& db() { return *app.state->db; }

    // A column name cannot be a bound parameter, so it is joined into the statement and must be a
    // literal from the test. The bytes are bound as usual.
    void set_column(const char* column, std::span<const std::uint8_t> blob) {
        const std::lock_guard lock(db().mutex);
        ASSERT_TRUE(db().connection.run(std::string("UPDATE vault_metadata SET ") + column + " = ?1", blob));
    }
    // The row must exist, because the query result is dereferenced without a check. The lock is
    // released on return, so vault routines can be called straight afterwards.
    std::vector<std::uint8_t> column(const char* column) {
        const std::lock_guard lock(db().mutex);
        return *database::query_one(db().connection, std::string("SELECT ") + column + " FROM vault_metadata",
                                    [](database::Statement& row) { return row.column_blob(0); });
    }
};

// An unwrap error carries both an ordinary error and a wrong_password flag. With no row there was
// nothing to try the password against, so the flag stays false.
TEST_F(WrappedKey, WithoutARowTheVaultIsNotInitialized) {
    EXPECT_EQ(is_vault_initialized(db()), false);
    const auto unwrapped = unwrap_vault_key(db(), "correct horse battery staple");
    ASSERT_FALSE(unwrapped);
    EXPECT_EQ(unwrapped.error().error.kind, ErrorKind::VaultNotInitialized);
    EXPECT_FALSE(unwrapped.error().wrong_password);
}

TEST_F(WrappedKey, UnwrapsWithTheRightPasswordOnlyAndNeverMakesTheSameMaterialTwice) {
    const auto key = create_vault_key_material(db(), "correct horse battery staple", kFastKdf);
    ASSERT_TRUE(key);
    EXPECT_EQ(is_vault_initialized(db()), true);
    // The 32-byte vault key plus the 16-byte GCM tag. The nonce is kept in a column of its own.
    EXPECT_EQ(column("wrapped_key").size(), 48u);
    const auto unwrapped = unwrap_vault_key(db(), "correct horse battery staple");
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(support::lower_hex(unwrapped->bytes()), support::lower_hex(key->bytes()));
    // One extra letter derives a different wrapping key, so the tag does not match. This is the
    // case in which the flag must be true.
    const auto wrong = unwrap_vault_key(db(), "correct horse battery stapler");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().error.kind, ErrorKind::DecryptionFailed);
    EXPECT_TRUE(wrong.error().wrong_password);

    const auto salt = column("salt");
    const auto nonce = column("wrapped_key_nonce");
    // A second creation on the same database must be refused even with the right password, since
    // replacing the row would lose the key that existing items are sealed with.
    const auto second = create_vault_key_material(db(), "correct horse battery staple", kFastKdf);
    ASSERT_FALSE(second);  // one row only
    EXPECT_EQ(second.error().kind, ErrorKind::Database);
    // A separate app has an empty vault_metadata, so the same password can be used again. Salt and
    // vault key must both differ from the first, which shows that neither is derived from the
    // password alone.
    testing::TestApp other;
    const auto other_key = create_vault_key_material(*other.state->db, "correct horse battery staple", kFastKdf);
    ASSERT_TRUE(other_key);
    const std::lock_guard lock(other.state->db->mutex);
    const auto other_salt = *database::query_one(other.state->db->connection, "SELECT salt FROM vault_metadata",
                                                 [](database::Statement& row) { return row.column_blob(0); });
    EXPECT_NE(other_salt, salt);
    EXPECT_NE(support::lower_hex(other_key->bytes()), support::lower_hex(key->bytes()));
    EXPECT_EQ(nonce.size(), kNonceBytes);
}

TEST_F(WrappedKey, AShortPlaintextOrNonceFailsLikeAWrongPassword) {
    ASSERT_TRUE(create_vault_key_material(db(), "correct horse battery staple", kFastKdf));
    const auto salt = column("salt");
    const auto nonce = column("wrapped_key_nonce");
    {
        SCOPED_TRACE("31-byte plaintext");
        // Repeats the derivation that creation used, with the stored salt and the same parameters,
        // to get the real wrapping key.
        const auto kek = derive_key_encryption_key(bytes_of("correct horse battery staple"), salt, kFastKdf);
        ASSERT_TRUE(kek);
        const std::vector<std::uint8_t> short_key(31, 7);
        // Sealed with the right key and label, so the tag verifies. What remains to refuse it is
        // the length of the plaintext, 31 bytes instead of 32.
        const auto sealed = aes_gcm_seal(kek->bytes(), short_key, bytes_of(kVaultKeyWrapLabel));
        ASSERT_TRUE(sealed);
        // Nonce and ciphertext belong together. Replacing just one of them would fail on the tag
        // and never reach the length check.
        set_column("wrapped_key_nonce", sealed->nonce);
        set_column("wrapped_key", sealed->ciphertext);
        const auto unwrapped = unwrap_vault_key(db(), "correct horse battery staple");
        ASSERT_FALSE(unwrapped);
        EXPECT_EQ(unwrapped.error().error.kind, ErrorKind::DecryptionFailed);
        EXPECT_TRUE(unwrapped.error().wrong_password);
    }
    {
        SCOPED_TRACE("11-byte nonce");
        // The saved nonce with its last byte cut off. The wrong length must be reported as a
        // failed unwrap, with the same kind and flag as a bad password.
        set_column("wrapped_key_nonce", std::span(nonce).first(11));
        const auto unwrapped = unwrap_vault_key(db(), "correct horse battery staple");
        ASSERT_FALSE(unwrapped);
        EXPECT_EQ(unwrapped.error().error.kind, ErrorKind::DecryptionFailed);
        EXPECT_TRUE(unwrapped.error().wrong_password);
    }
}

// The password is right in all three rounds, so the fault lies in the stored row and must not be
// blamed on the user.
TEST_F(WrappedKey, StoredParametersOutOfRangeFailWithoutCountingAsAWrongPassword) {
    ASSERT_TRUE(create_vault_key_material(db(), "correct horse battery staple", kFastKdf));
    // The row is not reset between rounds, so each statement also repairs the field that the
    // previous one spoiled: the second puts the passes back to 2, the third the lanes back to 1.
    // Each round then has a single bad value.
    for (const char* update : {"UPDATE vault_metadata SET kdf_iterations = 1",
                               "UPDATE vault_metadata SET kdf_iterations = 2, kdf_parallelism = 65",
                               "UPDATE vault_metadata SET kdf_parallelism = 1, kdf_memory_kib = 4294967296"}) {
        SCOPED_TRACE(update);
        {
            const std::lock_guard lock(db().mutex);
            ASSERT_TRUE(db().connection.execute(update));
        }
        const auto unwrapped = unwrap_vault_key(db(), "correct horse battery staple");
        ASSERT_FALSE(unwrapped);
        EXPECT_FALSE(unwrapped.error().wrong_password);
        // 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold, and is expected
        // as a Database error. The other two values do fit and fail the range check of the
        // derivation, hence DecryptionFailed. The number is looked up in the statement text to
        // tell the rounds apart.
        EXPECT_EQ(unwrapped.error().error.kind,
                  std::string_view(update).find("4294967296") != std::string_view::npos ? ErrorKind::Database
                                                                                       : ErrorKind::DecryptionFailed);
    }
}

}  // namespace
}  // namespace velmor::vault
