// The key-envelope step against the loopback fake: the decision table with its
// edge cases, the checks before an envelope is adopted, unreadable replies,
// and real round trips between installations of one account.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "support/hex.hpp"
#include "sync_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

// Sets up a local vault row, a server envelope and the cloud_meta bookkeeping directly, runs
// sync_envelope() and checks the reported action or error together with what both sides hold
// afterwards. The envelopes are synthetic: A and B differ in the repeated bytes that fill their
// salt, nonce and wrapped key, so the salt is enough to tell which one is stored. The outcome
// depends on which sides have an envelope, whether the keys match, the dirty flag and how the
// recorded revision compares with the server's. Refusals have to leave all of that state as it
// was.
constexpr const char* kEmail = kSyncEmail;

// Base64 of count equal bytes; 12 bytes, for example, give 16 characters without padding.
std::string filled(std::size_t count, std::uint8_t byte) {
    return support::encode_base64(std::vector<std::uint8_t>(count, byte));
}

// Envelope "A" or "B": the vault's lengths, the cheapest accepted cost.
json envelope(char tag, std::optional<std::int64_t> revision) {
    // The offsets keep the three fields distinct: A has salt 0x11, nonce 0x12 and key 0x13, B has
    // 0x21, 0x22 and 0x23. put_local must use the same bytes, or the rows where both sides hold
    // the same keys would no longer match.
    const std::uint8_t base = tag == 'A' ? 0x10 : 0x20;
    json value{{"formatVersion", 1},          {"kdf", "argon2id"},
               {"kdfMemoryKib", 19456},       {"kdfIterations", 2},
               {"kdfParallelism", 1},         {"salt", filled(16, base + 1)},
               {"wrappedKeyNonce", filled(12, base + 2)}, {"wrappedKey", filled(48, base + 3)}};
    // Without a revision the key is left out altogether, which is a different reply from one that
    // says 0.
    if (revision) value["revision"] = *revision;
    return value;
}

// Which of the two envelopes a salt is; "none" for no row.
std::string tag_of(const std::string& salt_base64) {
    // Any other salt, such as the malformed one in the decision table, gives "other"; "none" comes
    // from the callers when there is no envelope.
    if (salt_base64 == filled(16, 0x11)) return "A";
    if (salt_base64 == filled(16, 0x21)) return "B";
    return "other";
}

// Kept apart from the GoogleTest fixture so that the decision table can build a new world for
// every row, while EnvelopeStep shares the same helpers.
struct EnvelopeWorld : OneAccount {
    // Writes the bytes of envelope(tag) as raw blobs instead of base64. The text 'created' in both
    // time columns is a marker: a test can see from it whether the row was rewritten.
    void put_local(char tag) {
        const std::uint8_t base = tag == 'A' ? 0x10 : 0x20;
        const auto hex = [](std::size_t count, std::uint8_t byte) {
            return "x'" + support::lower_hex(std::vector<std::uint8_t>(count, byte)) + "'";
        };
        local.exec("INSERT INTO vault_metadata VALUES (1, 1, 'argon2id', 19456, 2, 1, " + hex(16, base + 1) + ", " +
                   hex(12, base + 2) + ", " + hex(48, base + 3) + ", 'created', 'created')");
    }
    // The result has two layers: a failed load gives "error", a load that finds no vault gives
    // "none".
    std::string local_tag() {
        auto loaded = cloud::load_local_envelope(local.db());
        if (!loaded) return "error";
        return *loaded ? tag_of((*loaded)->salt) : "none";
    }
    // Gives for example "B@3". A missing revision is read as 0, so "B@0" stands for both an absent
    // revision and a revision of 0.
    std::string server_tag() {
        const auto stored = service.vault_envelope(kEmail);
        if (!stored) return "none";
        return tag_of((*stored)["salt"]) + "@" + std::to_string((*stored).value("revision", std::int64_t{0}));
    }
    // Sorted by key so that the text does not depend on insertion order; an empty table gives an
    // empty string.
    std::string meta() { return local.rows("SELECT key, value FROM cloud_meta ORDER BY key"); }
};

class EnvelopeStep : public ::testing::Test, public EnvelopeWorld {};

// One row of the decision table. The first three values after the name are the state before the
// step, where nullopt means that side has no envelope; the *_after values are the state expected
// once it has run.
struct DecisionCase {
    const char* name;
    std::optional<char> local;
    std::optional<json> server;
    std::vector<std::pair<std::string, std::string>> meta;
    std::string outcome;  // the action, or the error's kind and message
    std::string local_after;
    std::string meta_after;
    std::string server_after;
};

// Has the same "kind: message" form that the test builds from an error.
const std::string kRefused =
    "CloudConflict: This computer's vault is not the vault stored in your account. To avoid data loss nothing was "
    "changed.";

TEST(EnvelopeDecision, EveryRowAndEdgeCaseAgainstTheFake) {
    // Same keys as the local A but 3 iterations instead of 2: a different cost alone must not
    // count as another vault.
    json same_a_other_cost = envelope('A', 2);
    same_a_other_cost["kdfIterations"] = 3;
    // One below 19456, the lowest memory accepted.
    json low_memory = envelope('B', 3);
    low_memory["kdfMemoryKib"] = 19455;
    json other_kdf = envelope('B', 3);
    other_kdf["kdf"] = "scrypt";
    // The space is not in the base64 alphabet, so decoding must fail instead of skipping it.
    json bad_salt = envelope('B', 3);
    bad_salt["salt"] = "QUFB QUFB";
    // Matching keys always end in "synced"; the recorded revision rises to the server's but never
    // falls (2 against 4 gives 4, 5 against 2 stays 5). With different keys, a dirty vault uploads
    // if the revisions are equal (2 and 2, giving 3), and a clean one adopts if the server is
    // ahead (2 and 3). The other combinations are refused, as is a vault with no readable
    // revision: "+2" reads as 2, "2a" does not read. Only the exact text "1" means dirty.
    // last_revision is set to 0 where no revision was recorded before.
    const std::vector<DecisionCase> cases{
        {"nothing_anywhere", std::nullopt, std::nullopt, {}, "nothing_to_sync", "none", "", "none"},
        {"first_upload", 'A', std::nullopt, {}, "uploaded_vault", "A",
         "envelope_dirty,0;envelope_revision,1;last_revision,0;", "A@1"},
        {"restore", std::nullopt, envelope('B', 3), {}, "restored_vault", "B", "envelope_revision,3;last_revision,0;",
         "B@3"},
        {"restore_without_revision", std::nullopt, envelope('B', std::nullopt), {}, "restored_vault", "B",
         "envelope_revision,0;last_revision,0;", "B@0"},
        {"same_keys_other_cost", 'A', same_a_other_cost, {{"envelope_revision", "2"}, {"envelope_dirty", "0"}},
         "synced", "A", "envelope_dirty,0;envelope_revision,2;", "A@2"},
        {"changed_here", 'A', envelope('B', 2), {{"envelope_revision", "2"}, {"envelope_dirty", "1"}},
         "updated_master_password", "A", "envelope_dirty,0;envelope_revision,3;", "A@3"},
        {"changed_here_plus_sign", 'A', envelope('B', 2), {{"envelope_revision", "+2"}, {"envelope_dirty", "1"}},
         "updated_master_password", "A", "envelope_dirty,0;envelope_revision,3;", "A@3"},
        {"changed_on_both", 'A', envelope('B', 3), {{"envelope_revision", "2"}, {"envelope_dirty", "1"}}, kRefused,
         "A", "envelope_dirty,1;envelope_revision,2;", "B@3"},
        {"changed_elsewhere", 'A', envelope('B', 3), {{"envelope_revision", "2"}, {"envelope_dirty", "0"}},
         "adopted_new_master_password", "B", "envelope_dirty,0;envelope_revision,3;", "B@3"},
        {"dirty_with_space_is_clean", 'A', envelope('B', 3), {{"envelope_revision", "2"}, {"envelope_dirty", "1 "}},
         "adopted_new_master_password", "B", "envelope_dirty,1 ;envelope_revision,3;", "B@3"},
        {"dirty_true_is_clean", 'A', envelope('B', 3), {{"envelope_revision", "2"}, {"envelope_dirty", "true"}},
         "adopted_new_master_password", "B", "envelope_dirty,true;envelope_revision,3;", "B@3"},
        {"own_vault_meets_another", 'A', envelope('B', 3), {}, kRefused, "A", "", "B@3"},
        {"own_dirty_vault_meets_another", 'A', envelope('B', 3), {{"envelope_dirty", "1"}}, kRefused, "A",
         "envelope_dirty,1;", "B@3"},
        {"unreadable_revision", 'A', envelope('B', 3), {{"envelope_revision", "2a"}}, kRefused, "A",
         "envelope_revision,2a;", "B@3"},
        {"server_not_ahead", 'A', envelope('B', 3), {{"envelope_revision", "3"}}, kRefused, "A",
         "envelope_revision,3;", "B@3"},
        {"server_without_revision", 'A', envelope('B', std::nullopt), {{"envelope_revision", "0"}}, kRefused, "A",
         "envelope_revision,0;", "B@0"},
        {"memory_below_floor", std::nullopt, low_memory, {},
         "CloudUnavailable: the cloud vault uses unsupported parameters", "none", "", "B@3"},
        {"other_kdf", 'A', other_kdf, {{"envelope_revision", "2"}},
         "CloudUnavailable: the cloud vault uses unsupported parameters", "A", "envelope_revision,2;", "B@3"},
        {"salt_not_base64", std::nullopt, bad_salt, {}, "CloudUnavailable: invalid data from server", "none", "",
         "other@3"},
        // The bookkeeping of an upload whose reply was lost is completed.
        {"repair_dirty_flag", 'A', envelope('A', 2), {{"envelope_revision", "2"}, {"envelope_dirty", "1"}}, "synced",
         "A", "envelope_dirty,0;envelope_revision,2;", "A@2"},
        {"repair_old_revision", 'A', envelope('A', 4), {{"envelope_revision", "2"}, {"envelope_dirty", "1"}}, "synced",
         "A", "envelope_dirty,0;envelope_revision,4;", "A@4"},
        {"newer_revision_kept", 'A', envelope('A', 2), {{"envelope_revision", "5"}}, "synced", "A",
         "envelope_revision,5;", "A@2"},
        {"repair_lost_first_upload", 'A', envelope('A', 1), {}, "synced", "A",
         "envelope_revision,1;last_revision,0;", "A@1"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, so no row sees the vault, metadata or requests of the one before.
        EnvelopeWorld step;
        if (c.local) step.put_local(*c.local);
        if (c.server) step.service.set_vault_envelope(kEmail, *c.server);
        for (const auto& [key, value] : c.meta) step.local.exec("INSERT INTO cloud_meta VALUES ('" + key + "', '" + value + "')");

        const auto report = step.local.sync_envelope();
        // Folds success and failure into one string, so that a row needs a single expected value.
        const std::string outcome =
            report ? report->action
                   : std::string(error::error_kind_name(report.error())) + ": " + report.error().message;
        EXPECT_EQ(outcome, c.outcome);
        // Checked after refusals too, where the state must equal what the row set up.
        EXPECT_EQ(step.local_tag(), c.local_after);
        EXPECT_EQ(step.meta(), c.meta_after);
        EXPECT_EQ(step.server_tag(), c.server_after);
    }
}

TEST_F(EnvelopeStep, AnUpdateNamesTheRevisionItReplacesAndAFirstUploadDoesNot) {
    put_local('A');
    ASSERT_EQ(local.sync_envelope().value().action, "uploaded_vault");
    // A master-password change, seen as the trigger sees it.
    local.exec("UPDATE vault_metadata SET salt = x'" + support::lower_hex(std::vector<std::uint8_t>(16, 0x21)) + "'");
    // The test never writes envelope_dirty itself. Different keys at an equal revision are
    // uploaded only when the vault is dirty, so this also shows that the update above set the
    // flag.
    ASSERT_EQ(local.sync_envelope().value().action, "updated_master_password");

    std::vector<json> bodies;
    for (const CloudRequest& request : service.requests()) {
        if (request.method == "PUT") bodies.push_back(json::parse(request.body));
    }
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_FALSE(bodies[0].contains("expectedRevision"));
    // The first upload left the server at revision 1, and the update names that number as the one
    // it replaces. The body's own revision stays 0; the stored one ends up as 2, checked at the
    // end.
    EXPECT_EQ(bodies[1]["expectedRevision"], 1);
    EXPECT_EQ(bodies[1]["revision"], 0);
    // The keys go out in byte order (the parsed bodies above have lost it).
    const std::string sent = service.requests().back().body;
    // The closing quote is part of each search text, so looking for wrappedKey cannot match
    // wrappedKeyNonce. The last recorded request has to be the update for these checks to mean
    // anything.
    EXPECT_LT(sent.find("\"expectedRevision\""), sent.find("\"formatVersion\""));
    EXPECT_LT(sent.find("\"kdfParallelism\""), sent.find("\"revision\""));
    EXPECT_LT(sent.find("\"wrappedKey\""), sent.find("\"wrappedKeyNonce\""));
    EXPECT_EQ(server_tag(), "B@2");
}

// Each would leave a vault that can never be opened again, or is not an envelope at all.
TEST_F(EnvelopeStep, AdoptionRefusesWhatTheVaultCannotOpenAndChangesNothing) {
    // A clean vault at recorded revision 2 facing B at 3 is the state in which adoption normally
    // goes ahead, so each refusal below is due to the one changed field.
    put_local('A');
    local.exec("INSERT INTO cloud_meta VALUES ('envelope_revision', '2'), ('envelope_dirty', '0')");
    struct Bad {
        const char* name;
        const char* key;
        json value;
        const char* message;
    };
    const char* unsupported = "the cloud vault uses unsupported parameters";
    const char* invalid = "invalid data from server";
    // The text has 24 characters, so index 21 is the Q of the final "IQ==". A lenient decoder
    // would ignore the extra bit and return the same 16 bytes; here the text must be refused.
    std::string stray_bits = filled(16, 0x21);  // ends "IQ=="; "IR==" sets a bit past the last byte
    stray_bits[21] = 'R';
    // Most values lie one step outside what is accepted: 1 and 65 iterations around 2 to 64, 0 and
    // 65 lanes around 1 to 64, a salt of 7 bytes where 8 are enough. In the last row, 11 bytes
    // encode to 16 characters ending in one "=", which substr(0, 15) removes.
    const std::vector<Bad> cases{
        {"memory_19455", "kdfMemoryKib", 19455, unsupported},
        {"memory_4194305", "kdfMemoryKib", 4194305, unsupported},
        {"memory_8_gib", "kdfMemoryKib", 8388608, unsupported},
        {"iterations_1", "kdfIterations", 1, unsupported},
        {"iterations_65", "kdfIterations", 65, unsupported},
        {"lanes_0", "kdfParallelism", 0, unsupported},
        {"lanes_65", "kdfParallelism", 65, unsupported},
        {"negative_memory", "kdfMemoryKib", -19456, unsupported},
        {"salt_7_bytes", "salt", filled(7, 0x21), invalid},
        {"nonce_11_bytes", "wrappedKeyNonce", filled(11, 0x22), invalid},
        {"wrapped_key_47_bytes", "wrappedKey", filled(47, 0x23), invalid},
        {"salt_stray_bits", "salt", stray_bits, invalid},
        {"nonce_unpadded", "wrappedKeyNonce", filled(11, 0x22).substr(0, 15), invalid},
    };
    // All cases run against the same installation, so a refusal that changed something would also
    // upset the cases after it.
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        json server = envelope('B', 3);
        server[c.key] = c.value;
        service.set_vault_envelope(kEmail, server);
        const auto report = local.sync_envelope();
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().kind, error::ErrorKind::CloudUnavailable);
        EXPECT_EQ(report.error().message, c.message);
        EXPECT_EQ(local_tag(), "A");
        EXPECT_EQ(meta(), "envelope_dirty,0;envelope_revision,2;");
        // Both markers are still there, so the row was not rewritten even with equal values.
        EXPECT_EQ(local.rows("SELECT created_at, updated_at FROM vault_metadata"), "created,created;");
    }
    // The edges of every range are accepted.
    json edges = envelope('B', 3);
    // Memory and salt take their lowest accepted value, iterations and lanes their highest, all in
    // one envelope.
    edges["kdfMemoryKib"] = 19456;
    edges["kdfIterations"] = 64;
    edges["kdfParallelism"] = 64;
    edges["salt"] = filled(8, 0x21);
    service.set_vault_envelope(kEmail, edges);
    ASSERT_EQ(local.sync_envelope().value().action, "adopted_new_master_password");
    // Adoption replaces the key derivation values and the salt but keeps the vault's creation
    // time.
    EXPECT_EQ(local.rows("SELECT kdf_iterations, kdf_parallelism, length(salt), created_at FROM vault_metadata"),
              "64,64,8,created;");
}

// With a local vault, no metadata and an empty server, the step would read the envelope and then
// make a first upload. The GET cases stop it at the read, the PUT cases at the upload.
TEST_F(EnvelopeStep, UnreadableOrRefusedRepliesChangeNothing) {
    put_local('A');
    struct Reply {
        const char* name;
        CloudFault fault;
        std::string outcome;
    };
    // Must be refused as a whole; cutting it down to 19456 would turn it into an acceptable value.
    json fraction = envelope('B', 3);
    fraction["kdfMemoryKib"] = 19456.5;
    // The array has the fields' values in order but no names, and must still not be taken for an
    // envelope. Status 204 is a success code, yet it carries no envelope and is reported as an
    // error.
    const std::vector<Reply> cases{
        {"get_not_an_envelope", {.method = "GET", .path = "/v1/vault/envelope", .status = 200, .body = "{}"},
         "CloudUnavailable: unexpected envelope"},
        {"get_fraction", {.method = "GET", .path = "/v1/vault/envelope", .status = 200,
                          .body = fraction.dump()},
         "CloudUnavailable: unexpected envelope"},
        {"get_values_in_an_array", {.method = "GET", .path = "/v1/vault/envelope", .status = 200,
                                    .body = R"([1,"argon2id",19456,2,1,"AAAAAAAAAAA=","AAAAAAAAAAAAAAAA","",3])"},
         "CloudUnavailable: unexpected envelope"},
        {"get_other_success", {.method = "GET", .path = "/v1/vault/envelope", .status = 204},
         "CloudUnavailable: Velmor Cloud returned 204"},
        {"get_refused", {.method = "GET", .path = "/v1/vault/envelope", .status = 503},
         "CloudUnavailable: Velmor Cloud returned 503"},
        {"put_not_an_envelope", {.method = "PUT", .status = 200, .body = "[]"}, "CloudUnavailable: unexpected response"},
        {"put_conflict",
         {.method = "PUT", .status = 409, .body = R"({"error":{"code":"conflict","message":"Changed elsewhere."}})"},
         "CloudConflict: Changed elsewhere."},
    };
    for (const Reply& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared by the whole loop, so each fault has to be used up by its own
        // pass; one left over would answer the next case's request.
        service.inject(c.fault);
        const auto report = local.sync_envelope();
        ASSERT_FALSE(report);
        EXPECT_EQ(std::string(error::error_kind_name(report.error())) + ": " + report.error().message, c.outcome);
        // Still empty after the PUT cases too: no revision is recorded until the upload's reply
        // has been read and accepted.
        EXPECT_EQ(meta(), "");
        EXPECT_EQ(server_tag(), "none");
    }
}

}  // namespace
}  // namespace velmor::testing
