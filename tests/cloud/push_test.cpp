// The item push against the loopback fake: batching, what each row sends, the
// settling of applied and refused entries, edits made while a batch is in
// flight, and replies that end the push.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "sync_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

constexpr const char* kEmail = kSyncEmail;
constexpr const char* kSyncPath = "/v1/vault/sync";

struct PushWorld : OneAccount {
    // `count` items "item-000", "item-001" ... of `bytes` ciphertext each, at seq 1, tracked as new.
    void add_items(int count, int bytes) {
        local.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(count - 1) +
                   ") INSERT INTO encrypted_vault_items (id, nonce, encrypted_payload, created_at, updated_at, seq) "
                   "SELECT printf('item-%03d', i), zeroblob(12), randomblob(" +
                   std::to_string(bytes) + "), 't', 't', 1 FROM n");
    }
    std::vector<json> sync_bodies() {
        std::vector<json> bodies;
        for (const CloudRequest& request : service.requests()) {
            if (request.method == "POST" && request.path == kSyncPath) bodies.push_back(json::parse(request.body));
        }
        return bodies;
    }
    std::vector<std::size_t> entries_per_request() {
        std::vector<std::size_t> sizes;
        for (const json& body : sync_bodies()) sizes.push_back(body["upserts"].size() + body["deletes"].size());
        return sizes;
    }
    std::string state(const std::string& id) {
        return local.rows("SELECT server_revision, dirty, deleted, max_seq FROM cloud_item_state WHERE item_id = '" +
                          id + "'");
    }
    std::string counts(const cloud::SyncReport& report) {
        return std::to_string(report.uploaded) + "/" + std::to_string(report.deleted_remote) + "/" +
               std::to_string(report.conflicts);
    }
};

TEST(ItemPush, BatchesByRowsAndByCiphertextBytes) {
    {
        PushWorld world;
        world.add_items(450, 32);
        const auto report = world.local.push();
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ(world.entries_per_request(), (std::vector<std::size_t>{200, 200, 50}));
        EXPECT_EQ(world.counts(*report), "450/0/0");
        EXPECT_EQ(world.local.rows("SELECT count(*) FROM cloud_pending_uploads"), "0;");
        EXPECT_EQ(world.local.rows("SELECT count(*), min(server_revision), max(server_revision), sum(dirty), "
                                   "min(max_seq) FROM cloud_item_state"),
                  "450,1,450,0,1;");
        // What one upsert carries: the stored bytes, the base revision and the seq.
        const json first = world.sync_bodies()[0]["upserts"][0];
        EXPECT_EQ(first["itemId"], "item-000");
        EXPECT_EQ(first["nonce"], support::encode_base64(std::vector<std::uint8_t>(12, 0)));
        EXPECT_EQ(support::decode_base64(first["ciphertext"].get<std::string>()).value().size(), 32u);
        EXPECT_EQ(first["baseRevision"], 0);
        EXPECT_EQ(first["seq"], 1);
        EXPECT_EQ(world.service.vault_items(kEmail).size(), 450u);
    }
    {
        // 6, 12, 18 MiB: the check before the fourth row sees 18 MiB and ends the batch.
        PushWorld world;
        world.add_items(4, 6 * 1024 * 1024);
        ASSERT_TRUE(world.local.push());
        EXPECT_EQ(world.entries_per_request(), (std::vector<std::size_t>{3, 1}));
    }
}

// What the next push must send for the dirty rows, as nlohmann's compact
// dump of the wire document writes it.
std::string dumped_request(database::Db& db) {
    using ordered = nlohmann::ordered_json;
    auto statement = db.connection.prepare(
        "SELECT s.item_id, s.server_revision, i.nonce, i.encrypted_payload, i.seq, s.max_seq FROM cloud_item_state s "
        "LEFT JOIN encrypted_vault_items i ON i.id = s.item_id WHERE s.dirty = 1 ORDER BY s.item_id");
    EXPECT_TRUE(statement);
    ordered upserts = ordered::array();
    ordered deletes = ordered::array();
    while (statement && statement->step().value_or(false)) {
        const std::string id = statement->column_text(0).value();
        const std::int64_t base = statement->column_int64(1).value();
        if (statement->column_is_null(2)) {
            deletes.push_back({{"itemId", id}, {"baseRevision", base}, {"seq", statement->column_int64(5).value() + 1}});
            continue;
        }
        upserts.push_back({{"itemId", id},
                           {"nonce", support::encode_base64(statement->column_blob(2).value())},
                           {"ciphertext", support::encode_base64(statement->column_blob(3).value())},
                           {"baseRevision", base},
                           {"seq", statement->column_int64(4).value()}});
    }
    return ordered{{"upserts", upserts}, {"deletes", deletes}}.dump();
}

// The body is written as text, not dumped from a JSON tree: it must still be
// the library's bytes, for ids that JSON escapes or that are not ASCII too.
TEST(ItemPush, WritesEachBatchAsTheCompactDumpOfItsEntries) {
    PushWorld world;
    // "cafz" comes before "caf\xc3\xa9" only when bytes compare unsigned, as SQLite compares them.
    const std::vector<std::string> ids{"plain", "quote\"d", "back\\slash", "tab\tand\x01", "caf\xc3\xa9\x7f", "cafz"};
    auto insert = world.local.db().connection.prepare(
        "INSERT INTO encrypted_vault_items (id, nonce, encrypted_payload, created_at, updated_at, seq) "
        "VALUES (?1, randomblob(12), randomblob(?2), 't', 't', ?3)");
    ASSERT_TRUE(insert);
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(insert->run(ids[i], 16 + 7 * i, i + 1));
    std::vector<std::string> expected{dumped_request(world.local.db())};
    ASSERT_TRUE(world.local.push());
    // An edit and a deletion: an upsert and a delete in one batch.
    world.local.exec("UPDATE encrypted_vault_items SET seq = 9 WHERE id = 'plain'");
    world.local.exec("DELETE FROM encrypted_vault_items WHERE id = 'quote\"d'");
    expected.push_back(dumped_request(world.local.db()));
    ASSERT_TRUE(world.local.push());

    std::vector<std::string> sent;
    for (const CloudRequest& request : world.service.requests()) {
        if (request.method == "POST" && request.path == kSyncPath) sent.push_back(request.body);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_NE(expected.back().find(R"("deletes":[{"itemId":"quote\"d","baseRevision":)"), std::string::npos);
}

TEST(ItemPush, SendsDeletionsOnlyForItemsTheServiceHas) {
    PushWorld world;
    ASSERT_TRUE(world.local.push());  // nothing dirty: no request
    EXPECT_TRUE(world.sync_bodies().empty());

    // Created and deleted here before any sync: nothing to tell.
    world.add_items(3, 16);
    world.local.exec("DELETE FROM encrypted_vault_items");
    auto report = world.local.push();
    ASSERT_TRUE(report);
    EXPECT_TRUE(world.sync_bodies().empty());
    EXPECT_EQ(world.local.rows("SELECT count(*) FROM cloud_item_state"), "0;");

    // Uploaded, then deleted here; and a deletion whose item lost a conflict.
    world.add_items(1, 16);
    ASSERT_TRUE(world.local.push());
    world.local.exec("UPDATE cloud_item_state SET max_seq = 4");
    world.local.exec("DELETE FROM encrypted_vault_items");
    world.local.exec("INSERT INTO cloud_item_state (item_id, server_revision, dirty, deleted) VALUES ('lost', -1, 1, 1)");
    report = world.local.push();
    ASSERT_TRUE(report);
    EXPECT_EQ(world.counts(*report), "0/1/0");
    EXPECT_EQ(world.sync_bodies().back(),
              json::parse(R"({"upserts":[],"deletes":[{"itemId":"item-000","baseRevision":1,"seq":5}]})"));
    EXPECT_EQ(world.state("item-000"), "2,0,1,5;");
    EXPECT_EQ(world.state("lost"), "-1,1,1,0;");
    EXPECT_TRUE(world.service.vault_items(kEmail).at("item-000").deleted);
}

TEST(ItemPush, RefusedVersionsAreKeptAsCopiesAndLoseToTheService) {
    PushWorld world;
    world.add_items(3, 16);
    ASSERT_TRUE(world.local.push());
    // item-000 and item-001 changed on another computer; item-000 was edited and item-001 deleted here.
    world.service.record_other_version(kEmail, "item-000");
    world.service.record_other_version(kEmail, "item-001");
    world.local.exec("UPDATE encrypted_vault_items SET encrypted_payload = x'0102', seq = 2 WHERE id = 'item-000'");
    world.local.exec("DELETE FROM encrypted_vault_items WHERE id = 'item-001'");
    world.local.exec("UPDATE encrypted_vault_items SET seq = 2 WHERE id = 'item-002'");

    const auto report = world.local.push();
    ASSERT_TRUE(report);  // the fake answers 207: read like 200
    EXPECT_EQ(world.counts(*report), "1/0/2");
    EXPECT_EQ(world.state("item-000"), "-1,0,0,1;");
    EXPECT_EQ(world.state("item-001"), "-1,0,1,1;");
    EXPECT_EQ(world.state("item-002"), "6,0,0,2;");
    // Only the upload has a copy: the bytes and seq it was encrypted with.
    EXPECT_EQ(world.local.rows("SELECT item_id, hex(nonce), hex(encrypted_payload), seq FROM cloud_conflicts"),
              "item-000,000000000000000000000000,0102,2;");
}

TEST(ItemPush, AnEditDuringTheUploadStaysDirty) {
    PushWorld world;
    world.add_items(2, 16);
    world.service.record_other_version(kEmail, "item-001");  // item-001 will be refused
    world.service.inject({.method = "POST", .path = kSyncPath, .status = 0, .hold = true});
    std::optional<error::Result<cloud::SyncReport>> report;
    std::thread pusher([&] { report = world.local.push(); });
    const bool held = world.service.wait_until_held();
    world.local.exec("UPDATE encrypted_vault_items SET updated_at = 'edited meanwhile'");
    world.service.release_held();
    pusher.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(report && *report);
    EXPECT_EQ(world.counts(**report), "1/0/1");  // the applied one is counted all the same
    EXPECT_EQ(world.state("item-000"), "0,1,0,0;");
    EXPECT_EQ(world.state("item-001"), "0,1,0,0;");  // not -1: the pull must not replace the newer edit
    EXPECT_EQ(world.local.rows("SELECT item_id FROM cloud_conflicts"), "item-001;");
}

TEST(ItemPush, EntriesForOtherIdsTouchOnlyWhatHasNoPendingChange) {
    PushWorld world;
    world.add_items(201, 16);  // two batches: item-200 goes in the second
    world.local.exec("INSERT INTO cloud_item_state (item_id, server_revision, dirty) VALUES ('clean', 7, 0)");
    world.service.inject({.method = "POST",
                          .path = kSyncPath,
                          .status = 200,
                          .body = R"({"applied":[{"itemId":"elsewhere","revision":99}],)"
                                  R"("conflicts":[{"itemId":"item-200"},{"itemId":"clean"}],"extra":1})"});
    world.service.inject({.method = "POST", .path = kSyncPath, .status = 503});  // item-200 is not sent yet
    cloud::SyncReport report;
    ASSERT_FALSE(cloud::push_vault_changes(world.local.db(), *world.local.app.state->cloud, report));
    EXPECT_EQ(world.counts(report), "0/0/2");  // the unknown applied id is not counted
    EXPECT_EQ(world.state("clean"), "-1,0,0,0;");
    EXPECT_EQ(world.state("item-200"), "0,1,0,0;");  // its pending upload is kept
    // The first batch's rows were in neither list: still dirty.
    EXPECT_EQ(world.local.rows("SELECT count(*) FROM cloud_item_state WHERE dirty = 1"), "201;");
    EXPECT_EQ(world.local.rows("SELECT count(*) FROM cloud_conflicts"), "0;");
}

TEST(ItemPush, AFailedBatchLeavesEarlierBatchesSettledAndTheRestDirty) {
    const std::string unexpected = "unexpected sync response";
    const std::vector<std::pair<CloudFault, std::string>> cases{
        {{.status = 409, .body = R"({"error":{"code":"conflict","message":"Busy."}})"}, "CloudConflict: Busy."},
        {{.status = 429}, "CloudRateLimited: Velmor Cloud returned 429"},
        {{.status = 200, .body = "{}"}, "CloudUnavailable: " + unexpected},
        {{.status = 200, .body = R"({"applied":[]})"}, "CloudUnavailable: " + unexpected},
        {{.status = 207, .body = R"({"applied":[],"conflicts":[]} x)"}, "CloudUnavailable: " + unexpected},
        {{.status = 200, .body = R"({"applied":[{"itemId":"item-200"}],"conflicts":[]})"},
         "CloudUnavailable: " + unexpected},
        {{.status = 200, .body = ""}, "CloudUnavailable: " + unexpected},
        {{.status = 200, .body = "[[],[]]"}, "CloudUnavailable: " + unexpected},
        {{.status = 200, .body = R"({"applied":[["item-200",1]],"conflicts":[]})"}, "CloudUnavailable: " + unexpected},
    };
    for (const auto& [fault, outcome] : cases) {
        SCOPED_TRACE(outcome + " " + fault.body);
        PushWorld world;
        world.add_items(201, 16);
        world.service.inject({.method = "POST", .path = kSyncPath, .status = 0});  // the first batch goes through
        CloudFault second = fault;
        second.method = "POST";
        second.path = kSyncPath;
        world.service.inject(second);
        const auto report = world.local.push();
        ASSERT_FALSE(report);
        EXPECT_EQ(std::string(error::error_kind_name(report.error())) + ": " + report.error().message, outcome);
        EXPECT_EQ(world.local.rows("SELECT count(*) FROM cloud_item_state WHERE dirty = 0 AND server_revision > 0"),
                  "200;");
        EXPECT_EQ(world.state("item-200"), "0,1,0,0;");
        // What went out without a settled reply is remembered, so the next sync can recognise it on the service.
        EXPECT_EQ(world.local.rows("SELECT item_id, local_version, deleted, seq, length(content_hash) "
                                   "FROM cloud_pending_uploads"),
                  "item-200,1,0,1,64;");
    }
}

}  // namespace
}  // namespace velmor::testing
