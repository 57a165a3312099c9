#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ledger/field_paths.hpp"
#include "support/time.hpp"

namespace velmor::ledger {
namespace {

TEST(FieldPaths, CollectsSortedUniquePaths) {
    struct Row { const char* json; std::vector<std::string> paths; };
    const Row rows[] = {
        {"{}", {}},
        {"\"text\"", {}},
        {"12", {}},
        {"null", {}},
        {R"({"a":{"b":1}})", {"a", "a.b"}},
        {R"({"model":"m","messages":[{"role":"user","content":"c"},{"role":"assistant","content":"d"}]})",
         {"messages", "messages[].content", "messages[].role", "model"}},
        {R"([{"id":1}])", {"[].id"}},
        {R"({"a":[[{"b":1}]]})", {"a", "a[][].b"}},
        {R"({"a":[]})", {"a"}},
        {R"({"B":1,"a":1})", {"B", "a"}},
        {R"({"a":{"b":1},"a.b":2,"a[]":3})", {"a", "a.b", "a[]"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(collect_json_field_paths(nlohmann::json::parse(row.json)), row.paths);
    }
}

TEST(Timestamps, FractionOnlyWhenNeededWithShortestOfThreeForms) {
    using namespace std::chrono;
    const support::SystemTime minute{seconds(1741003200)};  // 2025-03-03T12:00:00Z
    EXPECT_EQ(support::format_rfc3339(minute), "2025-03-03T12:00:00+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + milliseconds(500)), "2025-03-03T12:00:00.500+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + microseconds(1)), "2025-03-03T12:00:00.000001+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + nanoseconds(7)), "2025-03-03T12:00:00.000000007+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + microseconds(1500)), "2025-03-03T12:00:00.001500+00:00");
    const std::string now = support::now_rfc3339();
    EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
}

}  // namespace
}  // namespace velmor::ledger

#include "database/connection.hpp"
#include "ledger/ledger.hpp"
#include "support/test_state.hpp"

namespace velmor::ledger {
namespace {

TEST(PrivacyLedger, RecordsOneRowWithCompactFieldList) {
    testing::TestApp app;
    ASSERT_TRUE(record_privacy_event(*app.state->db, "ai_request", "velmor-gateway",
                                     collect_json_field_paths(nlohmann::json::parse(R"({"model":"m","messages":[]})")),
                                     1234, "assistant chat"));
    ASSERT_TRUE(record_privacy_event(*app.state->db, "breach_check", "pwned", {}, 5, "breach check"));
    std::lock_guard lock(app.state->db->mutex);
    auto rows = database::query_all(
        app.state->db->connection,
        "SELECT kind, destination, fields_json, byte_count, purpose, created_at, length(id) FROM privacy_events "
        "ORDER BY kind",
        [](database::Statement& s) -> error::Result<std::vector<std::string>> {
            return std::vector<std::string>{s.column_text(0).value(), s.column_text(1).value(),
                                            s.column_text(2).value(), std::to_string(s.column_int64(3).value()),
                                            s.column_text(4).value(), s.column_text(5).value(),
                                            std::to_string(s.column_int64(6).value())};
        });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0][0], "ai_request");
    EXPECT_EQ((*rows)[0][2], R"(["messages","model"])");
    EXPECT_EQ((*rows)[0][3], "1234");
    EXPECT_EQ((*rows)[0][6], "36");
    EXPECT_EQ((*rows)[1][2], "[]");
    EXPECT_TRUE((*rows)[1][5].ends_with("+00:00"));
}

}  // namespace
}  // namespace velmor::ledger
