/*
 * Tests for the record kept of each privacy event: the list of JSON field paths, the timestamp and
 * the database row that holds both. The first tests call the path collector and the time formatter
 * alone with fixed input. The last one stores two events in a test application's database and
 * reads the columns back with SQL, which shows the path list saved as JSON text and the time with
 * the same +00:00 ending. Paths are built from keys, so the field values do not show up in them.
 */
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ledger/field_paths.hpp"
#include "support/time.hpp"

namespace velmor::ledger {
namespace {

// A nested key follows a dot and an array adds []. Only object members give an entry, so
// [{"id":1}] yields [].id but no [] alone, and a scalar at the top yields nothing.
TEST(FieldPaths, CollectsSortedUniquePaths) {
    struct Row { const char* json; std::vector<std::string> paths; };
    // The two messages share role and content, so each path appears once. Capitals sort before
    // small letters. Dots and brackets inside a key are not escaped, so in the last row the key
    // a.b falls together with b inside a, and three paths remain.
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

// The fraction has 3, 6 or 9 digits, the fewest that hold the value exactly. 500 ms fits in 3,
// while 1500 us is 0.0015 s, needs four digits and so gets 6.
TEST(Timestamps, FractionOnlyWhenNeededWithShortestOfThreeForms) {
    using namespace std::chrono;
    const support::SystemTime minute{seconds(1741003200)};  // 2025-03-03T12:00:00Z
    EXPECT_EQ(support::format_rfc3339(minute), "2025-03-03T12:00:00+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + milliseconds(500)), "2025-03-03T12:00:00.500+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + microseconds(1)), "2025-03-03T12:00:00.000001+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + nanoseconds(7)), "2025-03-03T12:00:00.000000007+00:00");
    EXPECT_EQ(support::format_rfc3339(minute + microseconds(1500)), "2025-03-03T12:00:00.001500+00:00");
    const std::string now = support::now_rfc3339();
    // The current time is not known in advance, so only the last six characters, the UTC offset,
    // are checked.
    EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
}

// The calendar fields against the C library's own UTC conversion, around
// leap days, month and year ends, and before 1970 (nanoseconds since 1970
// in 64 bits reach from 1677 to 2262).
TEST(Timestamps, CalendarFieldsAgreeWithTheCLibrary) {
    using namespace std::chrono;
    // Several values sit on either side of a boundary: 951'782'399 is the last second of 28
    // February 2000, and 951'782'400 is the first of the leap day after it.
    const std::vector<std::int64_t> instants{
        0,           -1,          -86'400,     951'782'399,  951'782'400, 951'868'799, 951'868'800,
        1'078'012'800, 1'709'164'799, 1'709'251'199, 1'735'689'599, 1'735'689'600, -2'208'988'800,
        -8'000'000'000, 9'000'000'000, 4'102'444'800};
    std::vector<std::int64_t> spread = instants;
    // The step is about 88.6 days, not a whole number of days, so both the date and the time of
    // day shift from one instant to the next.
    for (std::int64_t t = -2'000'000'000; t < 4'000'000'000; t += 7'654'321) spread.push_back(t);
    for (const std::int64_t t : spread) {
        const std::time_t whole = t;
        std::tm utc{};
        ASSERT_NE(::gmtime_r(&whole, &utc), nullptr);
        char expected[64];
        // gmtime_r works in whole seconds, so the .250 is fixed text here and is added to the
        // instant below. tm_year counts from 1900 and tm_mon from 0.
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.250+00:00", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        // For t = -1 the sum is -0.75 s, which must read as 23:59:59.250 on 31 December 1969, so
        // the seconds have to round down and not towards zero.
        EXPECT_EQ(support::format_rfc3339(support::SystemTime{seconds(t)} + milliseconds(250)), expected) << t;
    }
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
    // Ordering by kind fixes the row positions, with ai_request first. The numbers are turned into
    // text so that a whole row fits in one vector of strings.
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
    // An empty path list is stored as an empty JSON array, not as NULL or empty text.
    EXPECT_EQ((*rows)[1][2], "[]");
    EXPECT_TRUE((*rows)[1][5].ends_with("+00:00"));
}

}  // namespace
}  // namespace velmor::ledger
