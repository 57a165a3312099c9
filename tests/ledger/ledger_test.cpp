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
