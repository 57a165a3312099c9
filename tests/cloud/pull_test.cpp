// The item pull against the loopback fake serving scripted pages: where it
// starts, how it pages, which versions it applies, refuses or skips, and that
// a page it cannot take is rolled back whole.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "cloud/sync_state.hpp"
#include "sync_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

// The default nonce and ciphertext must stay equal to the bytes in `kLocalZeros` and to those
// hashed in `pending_a`. The rows about identical copies and unanswered uploads depend on that
// match.
constexpr const char* kNonce = "AAAAAAAAAAAAAAAA";                        // 12 bytes
constexpr const char* kCiphertext = "AAAAAAAAAAAAAAAAAAAAAA==";            // 16 bytes: a tag and nothing more
// Valid, but unlike the default, for a version that must not be taken for this computer's own
// upload.
constexpr const char* kOtherCiphertext = "AQEBAQEBAQEBAQEBAQEBAQEB";      // 18 bytes

json upsert(const char* id, std::int64_t revision, std::int64_t seq, const char* nonce = kNonce,
            const char* ciphertext = kCiphertext) {
    return {{"itemId", id}, {"ciphertext", ciphertext}, {"nonce", nonce}, {"deleted", false},
            {"revision", revision}, {"seq", seq}};
}
// The ciphertext is null and the nonce is left out altogether, so these rows also show that the
// pull accepts both ways of having no value in a deletion.
json deletion(const char* id, std::int64_t revision, std::int64_t seq) {
    return {{"itemId", id}, {"ciphertext", nullptr}, {"deleted", true}, {"revision", revision}, {"seq", seq}};
}
// Takes its argument by value, so the caller's item keeps its `seq`.
json without_seq(json item) {
    item.erase("seq");
    return item;
}
// The page's revision is set apart from those of its items. A row can therefore serve a last item
// at revision 4 in a page that says 9 and show which of the two the next request uses.
std::string page(std::vector<json> items, bool has_more, std::int64_t revision) {
    return json{{"items", items}, {"hasMore", has_more}, {"revision", revision}}.dump();
}

// Local rows are written with the change tracking silenced, then given the tracking state the row names.
constexpr const char* kSilenced = "INSERT INTO cloud_meta(key, value) VALUES ('applying_remote', '1');";
// Has to run after the row's setup and before the pull. While the marker is there, changes to the
// vault's rows are not tracked.
constexpr const char* kUnsilenced = "DELETE FROM cloud_meta WHERE key = 'applying_remote';";

// One pull from start to end: the local state before it, the pages served, and what must be seen
// afterwards in the requests, the report, the tables and the log. An empty `error` means that the
// pull must succeed, and only then is `counts` compared.
struct PullCase {
    const char* name;
    std::string setup;               // SQL run before the pull, tracking silenced
    std::vector<std::string> pages;  // served in order
    const char* requested;           // the `since` of each request, comma-separated
    const char* error;               // "Kind: message", or "" for success
    // downloaded, deletedLocal, rollbacksRejected, revision of the report.
    std::array<std::int64_t, 4> counts;
    // Results are written as text: commas between columns, a semicolon after each row, `null` for
    // NULL. An empty text therefore means that no row was found.
    std::vector<std::pair<std::string, std::string>> rows;  // SQL and the rows it must give
    std::vector<std::string> logged = {};                   // texts the refusal's log line must hold
};

void PrintTo(const PullCase& c, std::ostream* out) { *out << c.name; }

// The column order explains the short texts in the rows: `9,1,0,7;` is revision 9, waiting for
// upload, not deleted, highest known seq 7.
constexpr const char* kStateOfA = "SELECT server_revision, dirty, deleted, max_seq FROM cloud_item_state WHERE item_id = 'a'";
constexpr const char* kItems = "SELECT id, seq, hex(encrypted_payload) FROM encrypted_vault_items ORDER BY id";
// The base for most rows that need an existing copy. Against its revision 3 and seq 7, an upsert
// at revision 3 is skipped as already held, one at revision 9 with seq 5 is refused as older, and
// one at revision 9 with seq 8 replaces the row.
const std::string kLocalA =  // a's local copy, seq 7, in step with the service at revision 3
    "INSERT INTO encrypted_vault_items(id, nonce, encrypted_payload, created_at, updated_at, seq) "
    "VALUES ('a', x'00', x'0707', 't', 't', 7);"
    "INSERT OR REPLACE INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) VALUES ('a', 3, 0, 0, 7);";

// Shows the local rows the pull put aside before it deleted or replaced them, with the reason.
// Incoming bytes equal to the local ones leave no entry, as nothing would be lost.
constexpr const char* kSuperseded =
    "SELECT item_id, seq, hex(encrypted_payload), reason FROM vault_superseded_items ORDER BY id";
// An entry means that an upload was sent and its outcome is still unknown. The pull removes it
// when it meets that very version on the service.
constexpr const char* kPending = "SELECT item_id FROM cloud_pending_uploads";
// a's local copy, seq 8, the very bytes of upsert("a", …) with the defaults.
const std::string kLocalZeros =
    "INSERT INTO encrypted_vault_items(id, nonce, encrypted_payload, created_at, updated_at, seq) "
    "VALUES ('a', zeroblob(12), zeroblob(16), 't', 't', 8);"
    "INSERT OR REPLACE INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) VALUES ('a', 3, 0, 0, 8);";
// Goes after `kLocalZeros`, whose row it changes. Version 2 is what the upload's version is
// compared with: `pending_a(2, 8)` is an upload of the present state, so the item ends up clean,
// while `pending_a(1, 8)` was edited afterwards, so it takes the new revision 9 but stays dirty.
const std::string kDirtyA = "UPDATE cloud_item_state SET dirty = 1, local_version = 2 WHERE item_id = 'a';";
// That copy sent as an upload at `local_version`, its reply not yet settled.
std::string pending_a(std::int64_t local_version, std::int64_t seq) {
    // The same bytes as the local row. An upload is recognised by its content hash, so another
    // ciphertext at the same seq 8 leaves the entry pending and the local edit untouched.
    const std::vector<std::uint8_t> nonce(12, 0);
    const std::vector<std::uint8_t> ciphertext(16, 0);
    return "INSERT INTO cloud_pending_uploads VALUES ('a', " + std::to_string(local_version) + ", 0, " +
           std::to_string(seq) + ", '" + cloud::item_content_hash(nonce, ciphertext) + "');";
}

// The first rows fix where each request starts. After a page with items the next `since` is the
// last item's revision, so a page ending at 4 is followed by `since` 4 although the page itself
// says 9. After an empty page it is the page's own revision. If that doesn't move past the current
// position while more is promised, the pull fails instead of asking for the same page again and
// again.
std::vector<PullCase> pull_cases() {
    // The pull starts at revision 4, so a position that moved in spite of the failure can be seen.
    const std::string bad_third = "INSERT INTO cloud_meta(key, value) VALUES ('last_revision', '4');";
    // Two good items at revisions 5 and 6 come before the one under test. They would be stored if
    // the page were applied item by item, so they show whether the rollback covers the whole page.
    const auto third_is = [](json third) {
        return std::vector<std::string>{page({upsert("a", 5, 1), upsert("b", 6, 1), std::move(third)}, false, 7)};
    };
    // Neither of the good items is in the vault and the position is still 4, so the next pull asks
    // for the same page again.
    const std::vector<std::pair<std::string, std::string>> nothing_kept{
        {kItems, ""}, {"SELECT key, value FROM cloud_meta ORDER BY key", "last_revision,4;"}};
    // The seq guards against old versions. With 7 known, an upsert at 5 is refused and logged: the
    // row and `max_seq` stay, the new revision is noted and the item is marked dirty, so that the
    // newer local copy goes up again. Against a tombstone an equal seq is refused too, or a
    // deleted item would come back, but a deletion at an equal seq passes. A missing seq counts as
    // 0. In the lost conflict, `server_revision` -1 sends the pull back to 0 despite a position of
    // 12, and seq 6 is accepted because `max_seq` is 6, although the row holds 7.
    return {
        {"EmptyPageWithMoreContinuesFromItsRevision", "", {page({}, true, 5), page({upsert("a", 6, 1)}, false, 6)},
         "0,5", "", {1, 0, 0, 6},
         {{kStateOfA, "6,0,0,1;"}, {"SELECT value FROM cloud_meta WHERE key = 'last_revision'", "6;"}}},
        {"PagesFollowTheLastItemsRevision", "INSERT INTO cloud_meta(key, value) VALUES ('last_revision', '+2');",
         {page({upsert("a", 3, 1), upsert("b", 4, 1)}, true, 9), page({deletion("b", 9, 2)}, false, 9)}, "2,4", "",
         {2, 1, 0, 9}, {{kItems, "a,1," + std::string(32, '0') + ";"}}},
        {"OlderSeqIsRefusedLoggedAndRequeued", kLocalA, {page({upsert("a", 9, 5)}, false, 9)}, "0", "", {0, 0, 1, 9},
         {{kStateOfA, "9,1,0,7;"}, {kItems, "a,7,0707;"}},
         {R"("server_seq":5,"known_seq":7)", "velmor_one_lib::cloud::sync"}},
        {"EqualSeqCannotResurrectATombstone",
         "INSERT INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) VALUES ('a', 3, 0, 1, 4);",
         {page({upsert("a", 5, 4)}, false, 5)}, "0", "", {0, 0, 1, 5}, {{kStateOfA, "5,1,1,4;"}, {kItems, ""}},
         {R"("server_seq":4,"known_seq":4)"}},
        {"EqualSeqDeletionOfATombstonePasses",
         "INSERT INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq) VALUES ('a', 3, 0, 1, 4);",
         {page({deletion("a", 5, 4)}, false, 5)}, "0", "", {0, 0, 0, 5}, {{kStateOfA, "5,0,1,4;"}}},
        {"DeletionOfAnUnknownItemLeavesATombstone", "", {page({deletion("a", 2, 3)}, false, 2)}, "0", "",
         {0, 0, 0, 2}, {{kStateOfA, "2,0,1,3;"}}},
        {"MissingSeqReadsZero", kLocalA, {page({without_seq(upsert("a", 8, 0)), without_seq(upsert("b", 9, 0))}, false, 9)},
         "0", "", {1, 0, 1, 9},
         {{kItems, "a,7,0707;b,0," + std::string(32, '0') + ";"}}, {R"("server_seq":0,"known_seq":7)"}},
        {"BadBase64InTheThirdItemKeepsNeitherOfTheFirstTwo", bad_third,
         third_is(upsert("c", 7, 1, "AAAA*AAAAAAAAAAA")), "4",
         "CloudUnavailable: invalid data from server", {0, 0, 0, 0}, nothing_kept},
        {"AnElevenByteNonceIsInvalidData", bad_third, third_is(upsert("c", 7, 1, "AAAAAAAAAAAAAAA=")), "4",
         "CloudUnavailable: invalid data from server", {0, 0, 0, 0}, nothing_kept},
        {"ACiphertextShorterThanItsTagIsInvalidData", bad_third,
         third_is(upsert("c", 7, 1, kNonce, "AAAAAAAAAAAAAAAAAAAA")), "4",
         "CloudUnavailable: invalid data from server", {0, 0, 0, 0}, nothing_kept},
        {"APendingLocalEditIsSkipped", kLocalA + "UPDATE cloud_item_state SET dirty = 1;",
         {page({upsert("a", 9, 8)}, false, 9)}, "0", "", {0, 0, 0, 9}, {{kStateOfA, "3,1,0,7;"}, {kItems, "a,7,0707;"}}},
        {"AVersionAlreadyHeldIsSkipped", kLocalA, {page({upsert("a", 3, 7)}, false, 3)}, "0", "", {0, 0, 0, 3},
         {{kItems, "a,7,0707;"}}},
        {"AnUpsertClearsASoftDeletion", kLocalA + "UPDATE encrypted_vault_items SET deleted_at = 't';",
         {page({upsert("a", 9, 8)}, false, 9)}, "0", "", {1, 0, 0, 9},
         {{"SELECT seq, deleted_at FROM encrypted_vault_items", "8,null;"}, {kStateOfA, "9,0,0,8;"}}},
        // The lost row's own copy (seq 7) is the losing version: only max_seq counts, and the pull starts at 0.
        {"ALostConflictTakesTheServiceCopyAndDropsTheIdenticalCopy",
         kLocalA + "UPDATE cloud_item_state SET server_revision = -1, max_seq = 6;"
                   "INSERT INTO cloud_meta(key, value) VALUES ('last_revision', '12');"
                   "INSERT INTO cloud_conflicts(item_id, nonce, encrypted_payload, created_at, seq) VALUES "
                   "('a', zeroblob(12), zeroblob(16), 't', 6), ('a', zeroblob(12), zeroblob(16), 't', 5), "
                   "('a', x'00', x'0707', 't', 7);",
         {page({upsert("a", 4, 6)}, false, 12)}, "0", "", {1, 0, 0, 12},
         {{kStateOfA, "4,0,0,6;"}, {"SELECT seq FROM cloud_conflicts ORDER BY seq", "5;7;"}}},
        // The service's word alone loses nothing: the row it deletes or replaces is kept first.
        {"ADeletionKeepsTheLocalRowAsSuperseded", kLocalA, {page({deletion("a", 9, 8)}, false, 9)}, "0", "",
         {0, 1, 0, 9}, {{kItems, ""}, {kSuperseded, "a,7,0707,deleted;"}}},
        {"AReplacementKeepsTheLocalRowAsSuperseded", kLocalA, {page({upsert("a", 9, 8)}, false, 9)}, "0", "",
         {1, 0, 0, 9}, {{kItems, "a,8," + std::string(32, '0') + ";"}, {kSuperseded, "a,7,0707,replaced;"}}},
        {"TheSameBytesAgainKeepNoCopy", kLocalZeros, {page({upsert("a", 9, 8)}, false, 9)}, "0", "", {1, 0, 0, 9},
         {{kSuperseded, ""}}},
        // A push whose reply never came: the service's version is this computer's own upload.
        {"AnUnansweredUploadOnTheServiceIsAdoptedAsOwn", kLocalZeros + kDirtyA + pending_a(2, 8),
         {page({upsert("a", 9, 8)}, false, 9)}, "0", "", {0, 0, 0, 9},
         {{kStateOfA, "9,0,0,8;"}, {kPending, ""}, {kSuperseded, ""}}},
        {"AnUnansweredUploadEditedSinceStaysDirtyOnTheNewBase", kLocalZeros + kDirtyA + pending_a(1, 8),
         {page({upsert("a", 9, 8)}, false, 9)}, "0", "", {0, 0, 0, 9}, {{kStateOfA, "9,1,0,8;"}, {kPending, ""}}},
        {"AnotherVersionThanTheUnansweredUploadLeavesItPending", kLocalZeros + kDirtyA + pending_a(2, 8),
         {page({upsert("a", 9, 8, kNonce, kOtherCiphertext)}, false, 9)}, "0", "", {0, 0, 0, 9},
         {{kStateOfA, "3,1,0,8;"}, {kPending, "a;"}}},
        {"AnUnansweredDeletionOnTheServiceIsAdoptedAsOwn",
         "INSERT INTO cloud_item_state(item_id, server_revision, dirty, deleted, max_seq, local_version) "
         "VALUES ('a', 3, 1, 1, 8, 2);"
         "INSERT INTO cloud_pending_uploads VALUES ('a', 2, 1, 9, NULL);",
         {page({deletion("a", 10, 9)}, false, 10)}, "0", "", {0, 0, 0, 10},
         {{kStateOfA, "10,0,1,9;"}, {kPending, ""}}},
        {"AMoreThatDoesNotMoveOnIsAnUnexpectedResponse", kLocalA, {page({}, true, 0)}, "0",
         "CloudUnavailable: unexpected response", {0, 0, 0, 0}, {}},
        {"APageWhoseLastItemDoesNotMoveOnIsNotApplied", bad_third, {page({upsert("b", 4, 1)}, true, 9)}, "4",
         "CloudUnavailable: unexpected response", {0, 0, 0, 0}, nothing_kept},
        {"APageThatDoesNotParseIsAnUnexpectedResponse", "",
         {R"({"items":[],"hasMore":false,"revision":1,"revision":2})"}, "0",
         "CloudUnavailable: unexpected response", {0, 0, 0, 0}, {}},
    };
}

// Adds the row's parameter to the installation and the fake service that the test body uses.
class ItemPull : public ::testing::TestWithParam<PullCase>, public OneAccount {};

TEST_P(ItemPull, AppliesRefusesOrSkipsEachVersion) {
    const PullCase& c = GetParam();
    // One string, so the marker is set, the rows are written and the marker is removed in that
    // order.
    local.exec(kSilenced + c.setup + kUnsilenced);
    for (const std::string& body : c.pages) {
        // One answer for each expected request, queued in the order the pull should ask for them.
        service.inject({.method = "GET", .path = "/v1/vault/items", .status = 200, .body = body});
    }
    std::vector<std::string> lines;
    // Declared outside the block because it is assigned while the log is captured and read after
    // the capture has ended. The empty report is only a starting value.
    error::Result<cloud::SyncReport> report = cloud::SyncReport{};
    {
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        report = local.pull();
    }

    std::string requested;
    for (const CloudRequest& request : service.requests()) {
        if (request.path != "/v1/vault/items") continue;
        if (!requested.empty()) requested.push_back(',');
        // Keeps what follows the first `=` of the target, which is the `since` value. If there
        // were no `=`, `npos + 1` would wrap to 0 and the whole target would be added, so the
        // comparison would fail and show it.
        requested.append(request.target, request.target.find('=') + 1);
    }
    EXPECT_EQ(requested, c.requested);
    // Kind and message are joined into one text, so a row can state both in a single field.
    if (*c.error != '\0') {
        ASSERT_FALSE(report);
        EXPECT_EQ(std::string(error::error_kind_name(report.error())) + ": " + report.error().message, c.error);
    } else {
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ((std::array<std::int64_t, 4>{static_cast<std::int64_t>(report->downloaded),
                                               static_cast<std::int64_t>(report->deleted_local),
                                               static_cast<std::int64_t>(report->rollbacks_rejected),
                                               report->revision}),
                  c.counts);
    }
    // Checked after failures as well, because the rollback rows are about what the tables hold
    // after an error.
    for (const auto& [sql, expected] : c.rows) EXPECT_EQ(local.rows(sql), expected) << sql;
    // The pull silences the change tracking while it writes. If the marker stayed behind, after a
    // success or a failure, later edits on this computer would not be noticed and never uploaded.
    EXPECT_EQ(local.rows("SELECT count(*) FROM cloud_meta WHERE key = 'applying_remote'"), "0;");
    const auto warned = std::ranges::find_if(lines, [&](const std::string& line) {
        return line.find("refused an older vault item version from the server") != std::string::npos;
    });
    // Works in both directions: a row that lists no texts also demands that no refusal was logged,
    // so an ordinary skip can't pass for a refused version.
    EXPECT_EQ(warned != lines.end(), !c.logged.empty());
    for (const std::string& text : c.logged) {
        // Has to come before the dereference below, since `find_if` gives the end when no line
        // matches.
        ASSERT_NE(warned, lines.end());
        EXPECT_NE(warned->find(text), std::string::npos) << *warned;
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ItemPull, ::testing::ValuesIn(pull_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::testing
