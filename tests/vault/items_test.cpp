// The item text, its sequence-bound encryption and the routines that store
// and load rows: what decrypts, what is hidden, and which seq a write takes.
#include <algorithm>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "logging/log.hpp"
#include "support/hex.hpp"
#include "support/test_state.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"
#include "vault_test_support.hpp"

namespace velmor::vault {
namespace {

using error::ErrorKind;

// Each row is one document for read_item_json and whether it should be accepted. The name becomes
// the suffix of the generated test, so it must be unique and made of letters, digits and
// underscores. The text is a std::string, not a pointer, because the depth rows are joined
// together at run time.
struct TextCase {
    const char* name;
    std::string text;
    bool readable;
};

class ItemText : public ::testing::TestWithParam<TextCase> {};

// Checks acceptance alone: a refused text must come back without a value. What the fields hold
// after a successful read is left to the tests below.
TEST_P(ItemText, IsReadStrictly) {
    const TextCase& row = GetParam();
    EXPECT_EQ(read_item_json(row.text).has_value(), row.readable);
}

// Balanced empty arrays: nested(2) is "[[]]". The object around them in the depth rows adds one
// level, so nested(127) reaches depth 128 and is accepted, while nested(128) reaches 129 and is
// refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each text has an id plus one deviation, apart from the row that is an array, so a wrong answer
// points at a single rule. Unknown keys are skipped, yet their values must still be valid JSON,
// and repeating one is refused like repeating a known key. Null is accepted for kind but not for
// title.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemText,
    ::testing::Values(TextCase{"kind_null", R"({"id":"a","kind":null})", true},
                      TextCase{"kind_capitalised", R"({"id":"a","kind":"Login"})", false},
                      TextCase{"kind_unknown", R"({"id":"a","kind":"bank"})", false},
                      TextCase{"kind_number", R"({"id":"a","kind":1})", false},
                      TextCase{"unknown_key_skipped", R"({"id":"a","extra":{"x":[1,-2.5e3,true,null,"s"]}})", true},
                      TextCase{"repeated_key", R"({"id":"a","title":"x","title":"y"})", false},
                      TextCase{"repeated_unknown_key", R"({"id":"a","x":1,"x":2})", false},
                      TextCase{"text_null", R"({"id":"a","title":null})", false},
                      TextCase{"secret_number", R"({"id":"a","password":5})", false},
                      TextCase{"favorite_text", R"({"id":"a","favorite":"true"})", false},
                      TextCase{"tags_with_number", R"({"id":"a","tags":["x",1]})", false},
                      TextCase{"trailing_space", "{\"id\":\"a\"} \n\t", true},
                      TextCase{"trailing_value", R"({"id":"a"} {})", false},
                      TextCase{"not_an_object", R"(["id"])", false},
                      TextCase{"depth_128", R"({"id":"a","x":)" + nested(127) + "}", true},
                      TextCase{"depth_129", R"({"id":"a","x":)" + nested(128) + "}", false},
                      TextCase{"lone_surrogate", R"({"id":"a","notes":"\ud800"})", false},
                      TextCase{"raw_control_character", "{\"id\":\"a\",\"notes\":\"\x01\"}", false},
                      TextCase{"bad_number", R"({"id":"a","x":01})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The id is the one key given here. A missing key must leave its field empty or false rather than
// fail, so texts that lack some keys stay readable.
TEST(ItemText, ObjectWithOnlyAnIdGivesTheDefaults) {
    const auto item = read_item_json(R"({"id":"abc"})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "abc");
    EXPECT_FALSE(item->kind);
    EXPECT_FALSE(item->favorite);
    EXPECT_TRUE(item->title.empty() && item->tags.empty() && item->urls.empty() && item->password.empty() &&
                item->notes.empty() && item->created_at.empty());
}

// Builds the sample that most storage tests share. The values force each kind of escaping: a tab,
// quotes, a backslash, multi-byte UTF-8, a control byte and a newline. Fields not set here keep
// their defaults and so show how empty values are written.
Item full_item(std::string id) {
    Item item;
    item.id = std::move(id);
    item.kind = ItemKind::CreditCard;
    item.title = "Tab\t\"quoted\" \\ é 😀";
    item.favorite = true;
    item.tags = {"a", "b"};
    item.created_at = "2026-01-02T03:04:05+00:00";
    item.updated_at = "2026-01-02T03:04:06+00:00";
    // The hex escape ends at the first character that is not a hex digit. The letter s ends it
    // here, whereas a letter from a to f would be absorbed into the escape and change the byte.
    item.password = SecretBytes::copy_of("pa\x01ss");
    item.urls = {"https://example.com"};
    item.card_number = SecretBytes::copy_of("4111111111111111");
    item.notes = SecretBytes::copy_of("line\nline");
    return item;
}

TEST(ItemText, WritesAll24KeysInOrderAndReadsBackTheSameItem) {
    const Item item = full_item("id-1");
    const SecretBytes text = write_item_json(item);
    EXPECT_TRUE(text.text().starts_with(
        R"({"id":"id-1","kind":"credit_card","title":"Tab\t\"quoted\" \\ é 😀","favorite":true,"tags":["a","b"])"))
        << text.text();
    EXPECT_NE(text.text().find(R"("password":"pa\u0001ss","passwordUpdatedAt":"","urls":["https://example.com"])"),
              std::string_view::npos);
    EXPECT_TRUE(text.text().ends_with(R"("ssid":"","wifiSecurity":"","notes":"line\nline"})"));
    const auto back = read_item_json(text.text());
    ASSERT_TRUE(back);
    // Writing the item that was read back and comparing the two texts covers all the written
    // fields at once, without a comparison for each one.
    EXPECT_EQ(write_item_json(*back).text(), text.text());
    EXPECT_EQ(back->kind, ItemKind::CreditCard);
    EXPECT_EQ(back->title, item.title);
    // The raw string passes the escapes to the parser undecoded. The pair d83d, de00 must join
    // into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, the emoji. The escaped slash
    // becomes a plain one.
    const auto escaped = read_item_json(R"({"id":"a","title":"\u00e9\ud83d\ude00\/"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->title, "é😀/");
}

TEST(ItemAad, IsTheIdAloneForLegacyRowsElseBoundToTheSeq) {
    // The bytes are "abc", a zero byte, then "seq=12" with the number in decimal ASCII (31 32).
    // Any change to this layout would make rows already sealed with it fail to decrypt.
    EXPECT_EQ(support::lower_hex(vault_item_aad("abc", 12)), "616263007365713d3132");
    // Seq 0 stands for a legacy row: nothing is appended, not even the zero byte.
    EXPECT_EQ(support::lower_hex(vault_item_aad("abc", 0)), "616263");
}

// Runs the store and load routines against a test app with a known key installed. GoogleTest
// builds a new fixture object for each test, so one test's rows do not reach the next.
class StoredItems : public ::testing::Test {
protected:
    testing::TestApp app;
    VaultState& vault() { return *app.state->vault; }
    database::Db& db() { return *app.state->db; }
    // The same bytes are installed in the vault by SetUp and used directly by insert_raw. That is
    // why rows sealed by hand here can be opened by the normal load path.
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(kVaultKeyBytes, 0x5A);

    void SetUp() override { install_vault_key(vault(), key); }

    // Takes the database lock for this one statement and gives it back on return. The vault
    // routines are likewise called without the lock held. A failed ASSERT leaves this helper only;
    // the calling test carries on with the failure recorded.
    void sql(const std::string& statement) {
        const std::lock_guard lock(db().mutex);
        ASSERT_TRUE(db().connection.execute(statement)) << statement;
    }
    // The id must name an existing row, because the result is dereferenced at once. The query does
    // not filter on deleted_at, so it also reads the seq of a deleted row.
    std::int64_t seq_of(const std::string& id) {
        const std::lock_guard lock(db().mutex);
        return *database::query_one(db().connection, "SELECT seq FROM encrypted_vault_items WHERE id = ?1",
                                    [](database::Statement& row) { return row.column_int64(0); }, id);
    }
    // A row written as an older version would have: sealed with the bare id.
    void insert_raw(const std::string& row_id, const Item& item, std::int64_t seq, std::int64_t aad_seq) {
        // row_id goes into the id column and the associated data, while item.id exists only inside
        // the encrypted text. Passing different ids, or a seq that differs from aad_seq, produces
        // rows whose parts disagree.
        const SecretBytes text = write_item_json(item);
        // The text is sealed at its exact length, without the padding that store_vault_item adds.
        // An aad_seq of 0 gives the legacy form, bound to the bare id.
        const auto sealed = aes_gcm_seal(key, text.bytes(), vault_item_aad(row_id, aad_seq));
        ASSERT_TRUE(sealed);
        const std::lock_guard lock(db().mutex);
        ASSERT_TRUE(db().connection.run("INSERT INTO encrypted_vault_items(id, nonce, encrypted_payload, created_at, "
                                        "updated_at, seq) VALUES (?1, ?2, ?3, 'c', 'u', ?4)",
                                        row_id, std::span<const std::uint8_t>(sealed->nonce),
                                        std::span<const std::uint8_t>(sealed->ciphertext), seq));
    }
};

TEST_F(StoredItems, RowsDecryptOnlyUnderTheirOwnIdAndSeq) {
    insert_raw("legacy", full_item("legacy"), 0, 0);
    insert_raw("moved", full_item("legacy"), 0, 0);  // another row's text under this id
    // Sealed for seq 0 but stored with seq 1. The loader builds its associated data from the
    // column, gets "renumbered" plus the seq suffix instead of the bare id, and the tag no longer
    // matches.
    insert_raw("renumbered", full_item("renumbered"), 1, 0);
    // Id and seq both match the associated data, so the tag verifies. The refusal has to come from
    // comparing the id inside the decrypted text with the id of the row.
    insert_raw("foreign", full_item("other-id"), 1, 1);  // verifies, but names another id
    // The three damaged rows share one error kind, which keeps them distinct from an id that has
    // no row at all. An empty failure means that the load must succeed.
    const struct {
        const char* id;
        std::optional<ErrorKind> failure;
    } rows[] = {{"legacy", std::nullopt},
                {"moved", ErrorKind::DecryptionFailed},
                {"renumbered", ErrorKind::DecryptionFailed},
                {"foreign", ErrorKind::DecryptionFailed},
                {"absent", ErrorKind::NotFound}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const auto item = load_vault_item(vault(), db(), row.id);
        if (!row.failure) {
            ASSERT_TRUE(item) << item.error().message;
            EXPECT_EQ(item->card_number.text(), "4111111111111111");
        } else {
            ASSERT_FALSE(item);
            EXPECT_EQ(item.error().kind, *row.failure);
        }
    }
}

// The seq taken is one above the larger of the row's own seq and the sync record's max_seq. With
// the row at 3 and the record at 5 the update takes 6; with no row and a record at 7 a new item
// takes 8; with neither it takes 1.
TEST_F(StoredItems, WritesTakeTheNextSeqAboveTheRowAndTheSyncRecord) {
    const struct {
        const char* name;
        const char* setup;  // SQL run first, or ""
        bool is_new;
        std::int64_t seq;
    } rows[] = {
        {"new", "", true, 1},
        {"new_after_sync_record", "INSERT INTO cloud_item_state(item_id, max_seq) VALUES ('new_after_sync_record', 7)",
         true, 8},
        {"update", "UPDATE encrypted_vault_items SET seq = 3 WHERE id = 'update';"
                   "UPDATE cloud_item_state SET max_seq = 5 WHERE item_id = 'update'",
         false, 6},
    };
    // The update row needs its item in place first, since its setup statements are UPDATEs and
    // would otherwise match nothing.
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("update"), true));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (*row.setup != '\0') sql(row.setup);
        // The row name doubles as the item id, so it has to agree with the id spelled out in that
        // row's setup SQL.
        const auto stored = store_vault_item(vault(), db(), full_item(row.name), row.is_new);
        ASSERT_TRUE(stored) << stored.error().message;
        EXPECT_EQ(seq_of(row.name), row.seq);
        // Loading again shows that the text was sealed under the same seq that went into the
        // column; if the two differed, decryption would fail.
        EXPECT_TRUE(load_vault_item(vault(), db(), row.name));
    }
}

// The server sees ciphertext lengths: within one 256-byte bucket they must not
// tell two items apart, and an unpadded row of an older build still opens.
TEST_F(StoredItems, SealsTextsPaddedToTheirBucketAndStillOpensUnpaddedRows) {
    // SQLite's length() of a blob counts bytes, so this is the ciphertext and its tag together.
    const auto payload_size = [&](const std::string& id) {
        const std::lock_guard lock(db().mutex);
        return *database::query_one(
            db().connection, "SELECT length(encrypted_payload) FROM encrypted_vault_items WHERE id = ?1",
            [](database::Statement& row) { return row.column_int64(0); }, id);
    };
    // An item of `id` whose JSON text is exactly `length` bytes, by the length of its notes.
    const auto item_of_length = [](const std::string& id, std::size_t length) {
        Item item = full_item(id);
        // The text is measured with empty notes, then filled up. Each n is written unescaped and
        // adds exactly one byte, so bare plus the filler equals length. The requested length must
        // be at least bare, because the unsigned subtraction would wrap around.
        item.notes = SecretBytes();
        const std::size_t bare = write_item_json(item).size();
        item.notes = SecretBytes::copy_of(std::string(length - bare, 'n'));
        return item;
    };
    Item short_notes = full_item("same-bucket");
    short_notes.notes = SecretBytes::copy_of("a");
    const std::size_t short_length = write_item_json(short_notes).size();
    // The boundary formula below rounds up by dividing and adding one. For a length already on a
    // boundary it would go one bucket too far, so that case is ruled out first.
    ASSERT_NE(short_length % kItemPaddingBucket, 0U);
    // The longer text ends exactly on the bucket boundary the shorter one is padded to.
    const std::size_t boundary = (short_length / kItemPaddingBucket + 1) * kItemPaddingBucket;
    // As an example, a short text of 700 bytes gives 700 / 256 = 2, plus one is 3, so the boundary
    // is 768. This item's text is then exactly 768 bytes and needs no filling.
    const Item long_notes = item_of_length("same-bucket-too", boundary);
    ASSERT_EQ(write_item_json(long_notes).size(), boundary);
    ASSERT_TRUE(store_vault_item(vault(), db(), short_notes, true));
    ASSERT_TRUE(store_vault_item(vault(), db(), long_notes, true));
    // In the same example both payloads are 768 bytes plus the tag, although the texts differ in
    // length.
    EXPECT_EQ(payload_size("same-bucket"), static_cast<std::int64_t>(boundary + kTagBytes));
    EXPECT_EQ(payload_size("same-bucket-too"), payload_size("same-bucket"));

    // One byte past the boundary moves to the next bucket: 769 is padded to 1024. Together with
    // the case above this pins both sides of the edge.
    ASSERT_TRUE(store_vault_item(vault(), db(), item_of_length("next-bucket", boundary + 1), true));
    EXPECT_EQ(payload_size("next-bucket"), static_cast<std::int64_t>(boundary + kItemPaddingBucket + kTagBytes));
    const auto padded = load_vault_item(vault(), db(), "same-bucket");
    ASSERT_TRUE(padded);
    // The padding must not end up in the item: the notes come back as the single letter that was
    // stored.
    EXPECT_EQ(padded->notes.text(), "a");

    insert_raw("unpadded", full_item("unpadded"), 1, 1);
    // Guards the premise of this part. If the sample text ever happened to fill a bucket exactly,
    // the row would look padded and the load below would prove nothing.
    ASSERT_NE((payload_size("unpadded") - static_cast<std::int64_t>(kTagBytes)) % 256, 0);
    const auto old_row = load_vault_item(vault(), db(), "unpadded");
    ASSERT_TRUE(old_row);
    EXPECT_EQ(old_row->card_number.text(), "4111111111111111");
}

// Passing true for a new item must not fall back to an update when the id exists. The refused
// write leaves both the seq and the stored title as they were.
TEST_F(StoredItems, ANewItemUnderATakenIdFailsAndChangesNothing) {
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("taken"), true));
    Item other = full_item("taken");
    other.title = "replacement";
    const auto stored = store_vault_item(vault(), db(), other, true);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, ErrorKind::Database);
    EXPECT_EQ(seq_of("taken"), 1);
    EXPECT_EQ(load_vault_item(vault(), db(), "taken")->title, full_item("taken").title);
}

TEST_F(StoredItems, ADeletedRowIsInvisibleButItsSeqStillCounts) {
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("gone"), true));
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("kept"), true));
    // Marks the row deleted and raises its seq in place. The payload is not sealed again, which
    // does not matter here because the row is expected to be reported as absent.
    sql("UPDATE encrypted_vault_items SET deleted_at = 'x', seq = 4 WHERE id = 'gone'");
    EXPECT_EQ(load_vault_item(vault(), db(), "gone").error().kind, ErrorKind::NotFound);
    const auto all = load_all_vault_items(vault(), db());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().id, "kept");
    // The deleted row is still in the table, so the item is written as an update rather than as a
    // new one. Its seq continues from 4 to 5; starting again at 1 would reuse numbers already
    // taken.
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("gone"), false));
    EXPECT_EQ(seq_of("gone"), 5);
}

TEST_F(StoredItems, FullLoadHidesAndCountsRowsThatFailAndCountsAfreshEachTime) {
    for (const char* id : {"one", "two", "three"}) ASSERT_TRUE(store_vault_item(vault(), db(), full_item(id), true));
    // The random bytes keep the old length, so the row passes any length check and fails on the
    // tag.
    sql("UPDATE encrypted_vault_items SET encrypted_payload = randomblob(length(encrypted_payload)) WHERE id = 'two'");
    std::vector<std::string> lines;
    // Declared outside the capture block so that the items outlive it. The block ends the capture
    // before the expectations run.
    std::optional<std::vector<Item>> loaded;
    {
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        auto all = load_all_vault_items(vault(), db());
        ASSERT_TRUE(all);
        loaded = std::move(*all);
    }
    EXPECT_EQ(loaded->size(), 2u);
    // One bad row neither fails the load nor goes unnoticed: the two good items are returned and
    // the counter shows one failure.
    EXPECT_EQ(vault().integrity_failures.load(), 1u);
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("vault item failed integrity check and was hidden") !=
                                       std::string::npos;
                            }),
              1);
    // The log may say that an item was hidden but not which one, so the id of the damaged row must
    // not occur in any captured line.
    for (const std::string& line : lines) EXPECT_EQ(line.find("two"), std::string::npos) << line;
    sql("DELETE FROM encrypted_vault_items WHERE id = 'two'");
    ASSERT_TRUE(load_all_vault_items(vault(), db()));
    // The counter describes the latest full load. With the bad row gone it returns to 0 instead of
    // staying at 1.
    EXPECT_EQ(vault().integrity_failures.load(), 0u);
}

// Goes through the whole load path for each flipped bit, so it shows that stored damage surfaces
// as DecryptionFailed and not as another kind or a changed item.
TEST_F(StoredItems, EverySingleBitFlipOfAStoredNonceOrPayloadIsCaught) {
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("flipped"), true));
    for (const char* column : {"nonce", "encrypted_payload"}) {
        std::vector<std::uint8_t> original;
        {
            const std::lock_guard lock(db().mutex);
            original = *database::query_one(db().connection,
                                            std::string("SELECT ") + column + " FROM encrypted_vault_items",
                                            [](database::Statement& row) { return row.column_blob(0); });
        }
        for (std::size_t bit = 0; bit < original.size() * 8; ++bit) {
            std::vector<std::uint8_t> changed = original;
            // Bit 13, for instance, is byte 1 with mask 0x20. Each round starts from a fresh copy
            // of the original, so exactly one bit is wrong at a time.
            changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            {
                const std::lock_guard lock(db().mutex);
                // No WHERE clause is needed, as the table holds this single row. The lock is
                // released at the end of the block, before the load.
                ASSERT_TRUE(db().connection.run(std::string("UPDATE encrypted_vault_items SET ") + column + " = ?1",
                                                std::span<const std::uint8_t>(changed)));
            }
            const auto item = load_vault_item(vault(), db(), "flipped");
            ASSERT_FALSE(item) << column << " bit " << bit;
            EXPECT_EQ(item.error().kind, ErrorKind::DecryptionFailed);
        }
        const std::lock_guard lock(db().mutex);
        // Puts the original back before the next column is tried; otherwise the payload rounds
        // would fail because of the nonce.
        ASSERT_TRUE(db().connection.run(std::string("UPDATE encrypted_vault_items SET ") + column + " = ?1",
                                        std::span<const std::uint8_t>(original)));
    }
    // The restored row must open again, which ties the failures above to the flips.
    EXPECT_TRUE(load_vault_item(vault(), db(), "flipped"));
}

TEST_F(StoredItems, MalformedNonceOrPayloadLengthsFailDecryption) {
    const std::vector<std::uint8_t> nonce11(11), nonce12(12), nonce13(13), payload15(15), payload32(32);
    // Each pair has one wrong length: a nonce one byte under or over 12, or a payload one byte
    // shorter than the 16-byte tag. They must end as an ordinary decryption error.
    for (const auto& [nonce, payload] : {std::pair{&nonce11, &payload32}, {&nonce13, &payload32}, {&nonce12, &payload15}}) {
        const auto item = decrypt_vault_item(key, "a", 1, *nonce, *payload);
        ASSERT_FALSE(item);
        EXPECT_EQ(item.error().kind, ErrorKind::DecryptionFailed);
    }
}

TEST_F(StoredItems, EightConcurrentWritersOfOneItemTakeEightDistinctSeqs) {
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("shared"), true));
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] {
            // Holds each thread until all eight have started, so that the writes overlap instead
            // of running one after another as the threads are created.
            ready.fetch_add(1);
            while (ready.load() < 8) std::this_thread::yield();
            EXPECT_TRUE(store_vault_item(vault(), db(), full_item("shared"), false));
        });
    }
    // The threads use locals of this test by reference, so they must finish before those go out of
    // scope, and before the final seq is read.
    for (auto& writer : writers) writer.join();
    // Eight writes after the insert, each one above the last: two writers that
    // had taken the same seq would leave it below 9.
    EXPECT_EQ(seq_of("shared"), 9);
    // Taken after seq_of, which locks the same mutex for itself. The local_version in the sync
    // record must have moved along with the row's seq to the same 9.
    const std::lock_guard lock(db().mutex);
    EXPECT_EQ(*database::query_one(db().connection,
                                   "SELECT local_version FROM cloud_item_state WHERE item_id = 'shared'",
                                   [](database::Statement& row) { return row.column_int64(0); }),
              9);
}

TEST_F(StoredItems, NothingIsReadOrWrittenWhileLocked) {
    ASSERT_TRUE(store_vault_item(vault(), db(), full_item("kept"), true));
    lock_vault(vault());
    EXPECT_EQ(store_vault_item(vault(), db(), full_item("new"), true).error().kind, ErrorKind::VaultLocked);
    EXPECT_EQ(load_vault_item(vault(), db(), "kept").error().kind, ErrorKind::VaultLocked);
    // An arbitrary nonzero count. A locked full load must return before it touches the counter;
    // resetting it would replace a known result with one from a load that never ran.
    vault().integrity_failures = 3;
    EXPECT_EQ(load_all_vault_items(vault(), db()).error().kind, ErrorKind::VaultLocked);
    EXPECT_EQ(vault().integrity_failures.load(), 3u);
}

}  // namespace
}  // namespace velmor::vault
