// Findings and the threat history: the severity vocabulary, the detection
// record as a job result writes it, and list_threat_history through the real
// dispatcher.
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "security/findings.hpp"
#include "security/threat_history.hpp"
#include "support/process.hpp"
#include "support/test_state.hpp"

namespace velmor::security {
namespace {

using nlohmann::json;

// The match is exact: a capital letter or a trailing blank is enough to miss. Unknown text falls
// back to Info instead of failing, which the history relies on when it reads stored rows.
TEST(ParseSeverity, AcceptsExactlyTheFourLowerCaseNamesAndElseInfo) {
    const std::vector<std::pair<std::string_view, Severity>> rows{
        {"low", Severity::Low},     {"medium", Severity::Medium}, {"high", Severity::High},
        {"critical", Severity::Critical}, {"info", Severity::Info}, {"High", Severity::Info},
        {"severe", Severity::Info}, {"", Severity::Info},         {"critical ", Severity::Info}};
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(parse_severity(text), expected);
    }
}

TEST(Detection, IsWrittenWithSortedKeysANullHashAndAFreshIdEachTime) {
    // The path ends in the byte 0xff, which is not UTF-8. The dump below would throw on it by
    // default, so detection_json has to replace it first, here with U+FFFD, the bytes ef bf bd.
    const Detection first = new_detection("/home/u/Downloads/tool\xff", DetectionClass::Suspicious,
                                          "Unsigned downloaded executable", "reason", "heuristic", Severity::Low,
                                          std::nullopt, 4096);
    const Detection second = new_detection("/x", DetectionClass::Threat, "n", "r", "signature", Severity::High,
                                           std::string(64, 'a'), 0);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.id.size(), 36U);
    const std::string text = detection_json(first).dump();
    // The replacement bytes sit in an ordinary literal between the raw ones, because a raw string
    // would keep the backslashes as text. The id differs on each run and is therefore spliced in.
    EXPECT_EQ(text, R"({"class":"suspicious","engine":"heuristic","id":")" + first.id +
                        R"(","name":"Unsigned downloaded executable","package":null,"path":"/home/u/Downloads/tool)"
                        "\xef\xbf\xbd"
                        R"(","reason":"reason","severity":"low","sha256":null,"sizeBytes":4096})");
    EXPECT_EQ(detection_json(second)["sha256"], std::string(64, 'a'));
    EXPECT_EQ(detection_json(second)["class"], "threat");
}

class ThreatHistory : public ::testing::Test {
protected:
    testing::TestApp app;

    // For calls that are expected to succeed. Tests of refusals call app.invoke themselves, since
    // this helper reports a reply that is not ok as a failure.
    json list(const json& arguments) {
        const auto reply = app.invoke("list_threat_history", arguments);
        EXPECT_TRUE(reply.has_value());
        EXPECT_TRUE(reply->ok) << reply->json;
        return json::parse(reply->json);
    }
    // `count` rows whose times count up by one second from 2026-01-01.
    void insert_rows(int count) {
        database::Db& db = *app.state->db;
        // The lock is held until the function returns, so the rows are in place before a test asks
        // the dispatcher for them.
        const std::lock_guard lock(db.mutex);
        // One transaction around the loop spares a commit per row, which matters for the test that
        // inserts 1005.
        auto transaction = database::Transaction::begin(db.connection);
        ASSERT_TRUE(transaction);
        for (int index = 0; index < count; ++index) {
            // SQLite adds the index as a modifier: index 6 becomes '6 seconds' and gives
            // 2026-01-01T00:00:06+00:00. No two rows share a time, so newest first has one
            // possible order and the highest index leads.
            const auto inserted = db.connection.run(
                "INSERT INTO security_events(id, kind, severity, title, detail, path, created_at) "
                "VALUES (?1, 'detection', 'high', ?2, NULL, NULL, strftime('%Y-%m-%dT%H:%M:%S+00:00', "
                "'2026-01-01', ?3 || ' seconds'))",
                "row-" + std::to_string(index), "Detected " + std::to_string(index), index);
            ASSERT_TRUE(inserted) << inserted.error().message;
        }
        ASSERT_TRUE(transaction->commit());
    }
};

TEST_F(ThreatHistory, ListsRecordedEventsNewestFirstWithEveryKeyInOrder) {
    // An empty history is an empty array, not null.
    EXPECT_EQ(list(json::object()), json::array());
    ASSERT_TRUE(record_security_event(*app.state->db, "scan_started", Severity::Info, "Quick scan started",
                                      std::nullopt, std::nullopt));
    ASSERT_TRUE(record_security_event(*app.state->db, "quarantined", Severity::Critical, "Quarantined X",
                                      std::string_view("moved away"), std::string_view("/home/u/x")));
    const json events = list(json::object());
    ASSERT_EQ(events.size(), 2U);
    // nlohmann::json sorts keys when parsing, so the declared order is checked on the text.
    const std::string raw = app.invoke("list_threat_history", json::object())->json;
    const std::vector<std::string_view> order{"\"id\"", "\"kind\"", "\"severity\"", "\"title\"",
                                              "\"detail\"", "\"path\"", "\"createdAt\""};
    // find returns the first occurrence, so the comparison stays within the first record. The
    // quotes in the search text keep a key from matching inside a longer word.
    for (std::size_t index = 1; index < order.size(); ++index) {
        EXPECT_LT(raw.find(order[index - 1]), raw.find(order[index])) << order[index];
    }
    // Equal timestamps leave the order to the database; find each by kind.
    for (const json& event : events) {
        if (event["kind"] == "scan_started") {
            EXPECT_TRUE(event["detail"].is_null());
            EXPECT_TRUE(event["path"].is_null());
            EXPECT_EQ(event["severity"], "info");
        } else {
            EXPECT_EQ(event["detail"], "moved away");
            EXPECT_EQ(event["path"], "/home/u/x");
            EXPECT_EQ(event["severity"], "critical");
        }
        EXPECT_EQ(event["id"].get<std::string>().size(), 36U);
    }
    EXPECT_NE(events[0]["id"], events[1]["id"]);
}

TEST_F(ThreatHistory, AppliesTheLimitRules) {
    // More rows than the largest limit, so a result of 1000 shows the cap and not the end of the
    // table.
    insert_rows(1005);
    EXPECT_EQ(list(json::object()).size(), 200U);
    // An explicit null counts as no limit given, so both use the default of 200.
    EXPECT_EQ(list(json{{"limit", nullptr}}).size(), 200U);
    // Zero is raised to one rather than returning nothing, and 5000 is lowered to 1000 further
    // down. Out-of-range values are thus clamped, while a negative number, a fraction or a string
    // is refused.
    const json newest = list(json{{"limit", 0}});
    ASSERT_EQ(newest.size(), 1U);
    EXPECT_EQ(newest[0]["id"], "row-1004");
    EXPECT_EQ(list(json{{"limit", 5}}).size(), 5U);
    EXPECT_EQ(list(json{{"limit", 5000}}).size(), 1000U);
    for (const json& refused : {json(-1), json(2.5), json("5")}) {
        SCOPED_TRACE(refused.dump());
        const auto reply = app.invoke("list_threat_history", json{{"limit", refused}});
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->ok);
        EXPECT_TRUE(json::parse(reply->json).is_string()) << reply->json;  // the dispatcher's argument error
    }
}

TEST_F(ThreatHistory, ReadsAnUnknownSeverityAsInfoAndFailsWholeOnAnUnreadableRow) {
    database::Db& db = *app.state->db;
    {
        const std::lock_guard lock(db.mutex);
        // Without a column list the values go in by table order, so a new or moved column in
        // security_events breaks this statement and the one below. 'warning' is outside the
        // severity vocabulary.
        ASSERT_TRUE(db.connection.execute(
            "INSERT INTO security_events VALUES ('a', 'detection', 'warning', 'Detected a', NULL, NULL, "
            "'2026-01-01T00:00:00+00:00')"));
    }
    EXPECT_EQ(list(json::object())[0]["severity"], "info");
    {
        const std::lock_guard lock(db.mutex);
        // The title is a blob instead of text, which makes the row unreadable. Its date is older
        // than that of row 'a', so a good row comes first, and the call must still fail rather
        // than return the part it could read.
        ASSERT_TRUE(db.connection.execute(
            "INSERT INTO security_events VALUES ('b', 'detection', 'low', X'00FF', NULL, NULL, "
            "'2025-01-01T00:00:00+00:00')"));
    }
    const auto reply = app.invoke("list_threat_history", json::object());
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->ok);
    // A failure inside the command is an object with a `kind`, unlike the bare string that refused
    // arguments produce.
    EXPECT_EQ(json::parse(reply->json)["kind"], "Database");
}

TEST_F(ThreatHistory, IsServedToAnotherProcessThroughTheInvokeTool) {
    insert_rows(7);
    // The tool gets the test's home as HOME and so opens the same database. It is a separate
    // process and sees only what was committed, which insert_rows has done by the time it returns.
    const auto result = testing::run_process({testing::program_path("velmor-invoke"), "list_threat_history",
                                              R"({"limit":5})"},
                                             {.env_set = {"HOME=" + app.home.path()}});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const json events = json::parse(result.out);
    ASSERT_EQ(events.size(), 5U);
    // Of rows 0 to 6 the limit of five keeps 6 down to 2, which shows that the oldest are the ones
    // cut.
    EXPECT_EQ(events[0]["id"], "row-6");
    EXPECT_EQ(events[4]["id"], "row-2");
    EXPECT_EQ(events[0]["createdAt"], "2026-01-01T00:00:06+00:00");
}

}  // namespace
}  // namespace velmor::security
