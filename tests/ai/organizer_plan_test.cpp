// AI-made plans against a loopback gateway: the gates and the instruction's
// limits (nothing sent), an empty folder, the exact request, the mapping of
// every kind of reply move, the ledger entry, a failing gateway, and that four
// plans waiting on the gateway do not hold up the AI status.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai/client.hpp"
#include "commands/dispatcher.hpp"
#include "database/connection.hpp"
#include "fakes/fake_secret_store.hpp"
#include "ai/organizer_plan.hpp"
#include "organizer/plan.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_gateway.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using settings::AiProvider;
using settings::PrivacyMode;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

GatewayReply answer(std::string body, int status = 200, std::chrono::milliseconds delay = {}) {
    GatewayReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.delay = delay;
    return reply;
}

// Each test runs the real command against a loopback gateway, with a home folder of its own. The
// path of downloads is built from app, so app must be declared before it.
class AiPlan : public ::testing::Test {
protected:
    TestApp app;
    FakeGateway gateway;
    std::filesystem::path downloads = std::filesystem::path(app.home.path()) / "Downloads";

    void SetUp() override {
        // The install id is kept in memory, so no test touches a real keyring.
        app.state->ai_secrets = std::make_shared<FakeSecretStore>();
        *app.state->ai = ai::make_ai_client(gateway.endpoint()).value();
        // Retries follow each other at once.
        app.state->ai->sleep = [](std::chrono::milliseconds) {};
        // The setting under which plans are allowed; the refusal test changes it row by row.
        configure(PrivacyMode::MetadataAi, AiProvider::Velmor);
        std::filesystem::create_directories(downloads);
    }
    // Both settings change under one exclusive lock, so no reader sees the new mode with the old
    // provider.
    void configure(PrivacyMode mode, AiProvider provider) {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = mode;
        app.state->settings->ai_provider = provider;
    }
    void file(const std::string& name, std::size_t size, std::int64_t modified) {
        // The stream is a temporary and closes at the end of this statement. The bytes must be
        // written before the times are set, because a later write would move the modification time
        // again.
        std::ofstream(downloads / name) << std::string(size, 'x');
        const std::filesystem::path path = downloads / name;
        // The first entry is the access time, the second the modification time, both in whole
        // seconds.
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Returns whether the command succeeded and its parsed reply; a command that was not taken
    // gives false and null.
    std::pair<bool, json> plan(const std::string& instruction, const std::string& folder = "downloads") {
        const auto reply = app.invoke("create_ai_organization_plan", json{{"folder", folder}, {"instruction", instruction}});
        EXPECT_TRUE(reply.has_value());
        return {reply && reply->ok, reply ? json::parse(reply->json) : json()};
    }
    // Counts the entries in the privacy ledger. Takes the database mutex itself, so it should not
    // be called with that mutex held.
    std::int64_t ledger_rows() {
        const std::lock_guard lock(app.state->db->mutex);
        return database::query_one(app.state->db->connection, "SELECT COUNT(*) FROM privacy_events",
                                   [](database::Statement& row) { return row.column_int64(0); })
            .value();
    }
};

TEST_F(AiPlan, GatesAndInstructionLimitsRefuseBeforeAnythingIsSent) {
    // With a loose file present there would be something to send, so the missing request is due to
    // the refusal and not to an empty folder.
    file("a.pdf", 10, 1'700'000'000);
    // A null message means that only the kind is compared.
    struct Refusal {
        const char* name;
        PrivacyMode mode;
        AiProvider provider;
        std::string instruction;
        const char* kind;
        const char* message;
    };
    // The blank row mixes in an ideographic space, so trimming has to know more than ASCII white
    // space. The last row is one character past the limit; the next test shows 500 of the same
    // two-byte character accepted.
    const std::vector<Refusal> refusals{
        {"offline_only", PrivacyMode::OfflineOnly, AiProvider::Velmor, "by year", "AIDisabledByPrivacy", nullptr},
        {"own_key_provider", PrivacyMode::EnhancedAi, AiProvider::Anthropic, "by year", "AIUnavailable",
         "Velmor AI is unavailable: AI organization plans use Velmor AI \u2014 choose it in Settings \u2192 AI"},
        {"blank", PrivacyMode::MetadataAi, AiProvider::Velmor, " \u3000\n", "InvalidArgument",
         "Invalid request: describe how to organize in 1\u2013500 characters"},
        {"501_characters", PrivacyMode::MetadataAi, AiProvider::Velmor, repeat("\u00e9", 501), "InvalidArgument",
         "Invalid request: describe how to organize in 1\u2013500 characters"},
    };
    for (const Refusal& row : refusals) {
        SCOPED_TRACE(row.name);
        configure(row.mode, row.provider);
        const auto [ok, reply] = plan(row.instruction);
        ASSERT_FALSE(ok);
        EXPECT_EQ(reply["kind"], row.kind) << reply;
        if (row.message != nullptr) {
            EXPECT_EQ(reply["message"], row.message);
        }
    }
    // Checked once after all rows: no refusal may have sent a request, written a ledger entry or
    // stored a plan.
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(ledger_rows(), 0);
    EXPECT_EQ(app.state->organizer_plans->size(), 0u);
}

TEST_F(AiPlan, AnEmptyFolderGivesACachedPlanAndSendsNothing) {
    // A subfolder is not a loose file, so the folder still counts as empty.
    std::filesystem::create_directories(downloads / "Old");
    // The outer spaces are trimmed before counting, so these 503 characters are within the limit,
    // and the reply shows the trimmed text.
    const auto [ok, reply] = plan("  " + repeat("\u00e9", 500) + " ");
    ASSERT_TRUE(ok) << reply;
    EXPECT_EQ(reply["origin"], "ai");
    EXPECT_EQ(reply["instruction"], repeat("\u00e9", 500));
    EXPECT_EQ(reply["summary"], "There are no loose files to organize.");
    EXPECT_EQ(reply["operations"], json::array());
    EXPECT_EQ(reply["dataSent"], json::array());
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(ledger_rows(), 0);
    // An empty plan is stored under its id like any other, so it can be looked up later.
    EXPECT_TRUE(app.state->organizer_plans->find(reply["id"].get<std::string>()));
}

TEST_F(AiPlan, SendsFileMetadataByIdAndRecordsIt) {
    // Files and folders are created out of order. Ids follow the sorted names, so a.pdf becomes f0
    // even though c.txt was made first.
    file("c.txt", 3, 1'700'000'300);
    file("a.pdf", 1, 1'700'000'100);
    file("b", 2, 1'700'000'200);
    std::filesystem::create_directories(downloads / "Zeta");
    std::filesystem::create_directories(downloads / "Alpha");
    gateway.enqueue(answer(R"({"summary":null,"operations":[]})"));
    const auto [ok, reply] = plan(" Put invoices into Finance ");
    ASSERT_TRUE(ok) << reply;

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/organizer/plan");
    // Parsing sorts the keys, so the first comparison is about content alone. The order as sent is
    // checked afterwards on the raw body.
    json body = json::parse(requests[0].body);
    for (json& entry : body["files"]) {
        // Not every file system records a birth time, so null is allowed; the member is then
        // removed to leave a text that can be compared exactly.
        EXPECT_TRUE(entry["createdAt"].is_null() || entry["createdAt"].is_number_unsigned());
        entry.erase("createdAt");  // the birth time is the file system's
    }
    EXPECT_EQ(body.dump(),
              R"({"existingSubfolders":["Alpha","Zeta"],"files":[)"
              R"({"extension":"pdf","fileId":"f0","kind":"document","modifiedAt":1700000100,"name":"a.pdf","sizeBytes":1},)"
              R"({"extension":null,"fileId":"f1","kind":"other","modifiedAt":1700000200,"name":"b","sizeBytes":2},)"
              R"({"extension":"txt","fileId":"f2","kind":"document","modifiedAt":1700000300,"name":"c.txt","sizeBytes":3}],)"
              R"("folder":"~/Downloads","instruction":"Put invoices into Finance"})");
    // The instruction comes first and the files last, unlike the sorted text above.
    EXPECT_TRUE(requests[0].body.starts_with(R"({"instruction":"Put invoices into Finance","folder":"~/Downloads",)"
                                             R"("existingSubfolders":["Alpha","Zeta"],"files":[{"fileId":"f0","name":)"))
        << requests[0].body;
    // The folder is sent as "~/Downloads"; the real home path could contain a user name.
    EXPECT_EQ(requests[0].body.find(app.home.path()), std::string::npos);

    // One path for each kind of member that was sent, in sorted order; "[]" stands for the entries
    // of an array.
    const std::vector<std::string> paths{"existingSubfolders", "files",          "files[].createdAt", "files[].extension",
                                         "files[].fileId",     "files[].kind",   "files[].modifiedAt", "files[].name",
                                         "files[].sizeBytes",  "folder",         "instruction"};
    EXPECT_EQ(reply["dataSent"], json(paths));
    EXPECT_EQ(reply["summary"], nullptr);
    const std::lock_guard lock(app.state->db->mutex);
    const auto event = database::query_one(
        app.state->db->connection, "SELECT kind, destination, fields_json, byte_count, purpose FROM privacy_events",
        [](database::Statement& row) -> error::Result<json> {
            return json{*row.column_text(0), *row.column_text(1), json::parse(*row.column_text(2)),
                        *row.column_int64(3), *row.column_text(4)};
        });
    ASSERT_TRUE(event);
    // The ledger lists one item more than the reply's dataSent: the header with the install id,
    // which is sent outside the body.
    json fields = paths;
    fields.push_back("header:X-Velmor-Install-Id (anonymous)");
    // The destination is the host without its port, and the byte count is that of the body without
    // headers.
    EXPECT_EQ(*event, (json{"ai_request", "127.0.0.1", fields, requests[0].body.size(),
                            "AI file organization plan (file metadata only)"}));
}

// Confidence is passed as json so that a test can send numbers outside the usual range.
json operation(const std::string& id, const std::string& destination, json confidence = 0.5,
               const std::string& reason = "because") {
    return {{"fileId", id}, {"destinationFolder", destination}, {"reason", reason}, {"confidence", confidence}};
}

TEST_F(AiPlan, MapsEveryReplyMoveToAValidOrRejectedOperation) {
    // The names sort in the order of their numbers, so fileN.pdf gets the id fN. There is no f9.
    for (int i = 0; i < 8; ++i) file(std::string("file").append(std::to_string(i)).append(".pdf"), 5, 1'700'000'000);
    // 1e39 is finite as a double but too large for a 32-bit float, which ends near 3.4e38; that is
    // how it becomes infinite.
    json operations = json::array({
        operation("f0", "~/Documents/Invoices", 1.7),             // 0: valid, confidence shown as 1
        operation("f1", "~/Library/Archive"),                     // 1: Library
        operation("f2", "~/Downloads"),                           // 2: already in place
        operation("f3", "~//tmp"),                                // 3: outside home
        operation("f4", "~/../Shared"),                           // 4: not absolute
        operation("f5", "~/Documents/Other", 1e39),               // 5: valid, infinite → 0
        operation("f5", "~/Documents/Again"),                     // 6: repeated file
        operation("f9", "~/Documents", 0.9, std::string(400, 'r')),  // direct: unknown file
        operation("f6", "Documents/Invoices"),                    // direct: not under "~/"
    });
    // Nine moves above and 2491 here make 2500, which is past the number that is kept.
    for (int i = 0; i < 2491; ++i) operations.push_back(operation("f7", "~/Documents/Late"));
    gateway.enqueue(answer(json{{"summary", repeat("s\u00e9", 300)}, {"operations", operations}}.dump()));
    const auto [ok, reply] = plan("sort");
    ASSERT_TRUE(ok) << reply.dump().substr(0, 300);
    const json& ops = reply["operations"];
    // The cut comes before the mapping: the nine special moves and 1991 of the late ones remain.
    // Two of the nine are rejected while mapping, which leaves places 0 to 1997 for the others.
    ASSERT_EQ(ops.size(), 2000u);  // the first 2000 of 2500
    const std::string home = app.home.path();

    EXPECT_EQ(ops[0]["valid"], true) << ops[0];
    EXPECT_EQ(ops[0]["destination"], home + "/Documents/Invoices/file0.pdf");
    // A confidence of 1.7 is limited to 1 and does not make the move invalid.
    EXPECT_EQ(ops[0]["confidence"], 1);
    // get<std::string> throws on null, so a move without a rejection cannot slip through these
    // checks.
    auto rejection = [&](std::size_t i) { return ops[i]["rejection"].get<std::string>(); };
    EXPECT_NE(rejection(1).find("destination is inside a folder that applications manage"), std::string::npos);
    EXPECT_NE(rejection(2).find("file is already in place"), std::string::npos);
    EXPECT_NE(rejection(3).find("destination must be inside your home folder"), std::string::npos);
    // After "~/" the rest is "/tmp", an absolute path, and it takes the place of the home folder
    // instead of being appended to it.
    EXPECT_EQ(ops[3]["destination"], "/tmp/file3.pdf");
    // A ".." in the destination is refused with the message for paths that are not absolute.
    EXPECT_NE(rejection(4).find("destination must be absolute"), std::string::npos);
    EXPECT_EQ(ops[5]["valid"], true) << ops[5];
    EXPECT_EQ(ops[5]["confidence"], 0);
    // The first move of f5 stays valid; only the repeat is rejected.
    EXPECT_NE(rejection(6).find("file appears more than once in the plan"), std::string::npos);
    // The late moves keep their order and close the gap left by the two rejected ones.
    for (std::size_t i = 7; i < 1998; ++i) EXPECT_EQ(ops[i]["source"], (std::filesystem::path(downloads) / "file7.pdf").string());

    // The two rejected in the mapping come last, in reply order, exactly worded.
    const json& unknown = ops[1998];
    // The index is the place in the finished plan, not in the reply, where this move was number 7.
    EXPECT_EQ(unknown["index"], 1998);
    // No file is known for this id, so the id itself stands in as the source, and the destination
    // stays as the reply wrote it.
    EXPECT_EQ(unknown["source"], "f9");
    EXPECT_EQ(unknown["destination"], "~/Documents");
    EXPECT_EQ(unknown["rejection"], "AI referenced a file that was not in the request");
    // Cut from 400 characters to 300.
    EXPECT_EQ(unknown["reason"], std::string(300, 'r'));
    // The reply said 0.9; a move rejected in the mapping does not keep its confidence.
    EXPECT_EQ(unknown["confidence"], 0);
    EXPECT_EQ(unknown["safety"], "blocked");
    EXPECT_EQ(unknown["valid"], false);
    const json& outside = ops[1999];
    // Here the id is known, so the full path of the file is shown.
    EXPECT_EQ(outside["source"], (downloads / "file6.pdf").string());
    EXPECT_EQ(outside["rejection"], "destination must be inside your home folder");

    // 600 characters are cut to 500, which is 250 of the pairs. Counting bytes would end earlier,
    // as each pair takes three.
    EXPECT_EQ(reply["summary"], repeat("s\u00e9", 250));
}

TEST_F(AiPlan, AFailedOrUnreadableReplyLeavesNoPlanAndNoLedgerEntry) {
    file("a.pdf", 1, 1'700'000'000);
    // A 404 is not retried, so one queued reply is enough.
    gateway.enqueue(answer("{}", 404));
    auto [ok, reply] = plan("sort");
    ASSERT_FALSE(ok);
    EXPECT_EQ(reply["message"], "Velmor AI is unavailable: the request was rejected (404)");
    // The move has no confidence. One incomplete move makes the whole reply unreadable instead of
    // being left out.
    gateway.enqueue(answer(R"({"operations":[{"fileId":"f0","destinationFolder":"~/x","reason":"r"}]})"));
    std::tie(ok, reply) = plan("sort");
    ASSERT_FALSE(ok);
    EXPECT_EQ(reply["kind"], "AIInvalidResponse");
    // Covers both failures: the ledger entry and the stored plan depend on a readable reply, not
    // just on a request having been sent.
    EXPECT_EQ(ledger_rows(), 0);
    EXPECT_EQ(app.state->organizer_plans->size(), 0u);
}

// Each plan waits five seconds on the gateway; the status's health request
// still gets its answer while all four are waiting.
TEST_F(AiPlan, WaitingPlansDoNotHoldUpTheAiStatus) {
    file("a.pdf", 1, 1'700'000'000);
    for (int i = 0; i < 4; ++i) gateway.enqueue(answer(R"({"operations":[]})", 200, 5s));
    // The callbacks hold a reference to this counter, so the loop at the end must see all four
    // replies before the test returns.
    std::atomic<int> plans_done{0};
    for (int i = 0; i < 4; ++i) {
        // Handed to the dispatcher directly because app.invoke gives back a finished reply and
        // would take the plans one after another. Here the call returns once the command is taken,
        // and the reply comes through the callback.
        commands::CommandCall call{"create_ai_organization_plan",
                                   json{{"folder", "downloads"}, {"instruction", "sort"}}, app.app,
                                   [&](commands::Reply) { ++plans_done; }};
        ASSERT_TRUE(command_table::invoke_handler(app.state, std::move(call)));
    }
    while (gateway.requests().size() < 4) std::this_thread::sleep_for(10ms);
    // Asked only after the gateway has seen four requests, so every plan is already waiting and
    // the health request cannot be mistaken for one of them.
    const auto status = app.invoke("ai_status");
    ASSERT_TRUE(status && status->ok);
    EXPECT_EQ(json::parse(status->json)["reachable"], true) << status->json;
    // Shows that the status was answered during the wait: had it queued behind a plan, the counter
    // would have moved.
    EXPECT_EQ(plans_done.load(), 0);  // all four still waiting on the gateway
    while (plans_done.load() < 4) std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace velmor::testing
