/*
 * Checks what get_storage_summary replies for given rows of scan_history. Tests write rows
 * directly with insert_row, so no job has to run, and read the answer through summary_reply as
 * ordered JSON, which lets them compare key order and exact text. The parameterized suite stores
 * one summary text per case and expects either the normalized breakdown or null. A breakdown that
 * cannot be read leaves the command successful, whereas a row without any text makes the whole
 * command fail.
 */
#include "storage/summary.hpp"

#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/test_state.hpp"

namespace velmor::storage {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Relies on ordered_json keeping keys in the order of the parsed text; plain json would return
// them sorted and hide a changed order.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// `started_at` is bound as ?4 and used twice, so finished_at gets the same value. A `summary` of
// nullopt stores a row without text. The lock is held only inside this helper and is released
// before the caller invokes a command.
void insert_row(testing::TestApp& app, const std::string& id, const std::string& kind, const std::string& status,
                const std::string& started_at, const std::optional<std::string>& summary) {
    const std::lock_guard lock(app.state->db->mutex);
    auto inserted = app.state->db->connection.run(
        "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, summary_json) "
        "VALUES (?1, ?2, '[]', ?3, ?4, ?4, ?5)",
        id, kind, status, started_at, summary);
    ASSERT_TRUE(inserted) << error::format_app_error(inserted.error());
}

// A failed command fails the test and gives a null value, so the checks that follow fail as well.
ordered_json summary_reply(testing::TestApp& app) {
    const auto reply = app.invoke("get_storage_summary");
    EXPECT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
    return reply && reply->ok ? ordered_json::parse(reply->json) : ordered_json();
}

const char* const kCategory =
    R"({"id":"music","label":"Music","bytes":4096,"locations":["/h/Music"],"method":"measured"})";

// Written without spaces and in the reply's key order, so the same text can be stored and then
// compared byte for byte with dump().
std::string breakdown_text(const std::string& measured_at) {
    return R"({"measuredAt":")" + measured_at + R"(","totalBytes":1000,"usedBytes":600,"availableBytes":300,)" +
           R"("categories":[)" + kCategory + R"(],"inaccessibleLocations":0,"notes":[]})";
}

TEST(GetStorageSummary, FreshInstallHasLiveVolumeFiguresOnly) {
    testing::TestApp app;
    const ordered_json reply = summary_reply(app);
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"volume", "breakdown", "smartClean"}));
    EXPECT_EQ(keys_of(reply["volume"]),
              (std::vector<std::string>{"mountPoint", "totalBytes", "freeBytes", "availableBytes", "usedBytes"}));
    EXPECT_GT(reply["volume"]["totalBytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(reply["breakdown"].is_null());
    EXPECT_TRUE(reply["smartClean"].is_null());
}

TEST(GetStorageSummary, RepliesTheNewestCompletedBreakdownAndSmartCleanTotals) {
    testing::TestApp app;
    // Row "a" must win. "b" is inserted later but is a month older, so insertion order does not
    // decide; "c" and "d" are newer, but one is running and the other failed.
    insert_row(app, "a", "storage", "completed", "2026-02-01T00:00:00+00:00",
               breakdown_text("2026-02-01T00:00:00+00:00"));
    insert_row(app, "b", "storage", "completed", "2026-01-01T00:00:00+00:00",
               breakdown_text("2026-01-01T00:00:00+00:00"));
    insert_row(app, "c", "storage", "running", "2026-03-01T00:00:00+00:00",
               breakdown_text("2026-03-01T00:00:00+00:00"));
    insert_row(app, "d", "storage", "failed", "2026-03-02T00:00:00+00:00", breakdown_text("2026-03-02T00:00:00+00:00"));
    // `review` is stored as the array [3,4] and comes back as an object with bytes 3 and count 4,
    // so both forms are read by position or by name. scannedAt is not in the stored text; it comes
    // from the row's time.
    insert_row(app, "e", "smart_clean", "completed", "2026-02-03T00:00:00+00:00",
               R"({"safe":{"bytes":1,"count":2},"review":[3,4],"protected":{"bytes":5,"count":6}})");

    const ordered_json reply = summary_reply(app);
    EXPECT_EQ(reply["breakdown"].dump(), breakdown_text("2026-02-01T00:00:00+00:00"));
    EXPECT_EQ(reply["smartClean"].dump(),
              R"({"protected":{"bytes":5,"count":6},"review":{"bytes":3,"count":4},"safe":{"bytes":1,"count":2},)"
              R"("scannedAt":"2026-02-03T00:00:00+00:00"})");
}

// One stored summary text and the breakdown expected for it. `name` becomes part of the test name,
// so it must be unique and consist of letters, digits and underscores.
struct StoredCase {
    const char* name;
    std::string stored;
    std::optional<std::string> replied;  // nullopt: "breakdown" is null
};

class StoredBreakdown : public ::testing::TestWithParam<StoredCase> {};

// summary_reply also requires the command to succeed, so the null cases show that an unreadable
// breakdown does not turn into an error.
TEST_P(StoredBreakdown, IsReadStrictly) {
    testing::TestApp app;
    insert_row(app, "row", "storage", "completed", "2026-02-01T00:00:00+00:00", GetParam().stored);
    const ordered_json reply = summary_reply(app);
    if (GetParam().replied) {
        EXPECT_EQ(reply["breakdown"].dump(), *GetParam().replied);
    } else {
        EXPECT_TRUE(reply["breakdown"].is_null()) << reply["breakdown"].dump();
    }
}

// "t" is no date, yet the text is expected back unchanged: measuredAt only has to be a string.
const std::string kStored = breakdown_text("t");
// The same values as kStored without keys, each identified by its position; the category is an
// array of five in turn. The reply must still be the object form.
const std::string kArrayForm =
    std::string(R"(["t",1000,600,300,[["music","Music",4096,["/h/Music"],"measured"]],0,[]])");

// Two cases are normalized: unknown keys are dropped at the top level and inside a category, and
// an array of exactly seven elements becomes an object. The rest must give null, including input a
// lenient parser would let through: a repeated measuredAt, which plain DOM parsing would resolve
// to one of the values, a fraction or a negative number for a byte count, and text after the
// closing brace.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredBreakdown,
    ::testing::Values(
        StoredCase{"as_written", kStored, kStored},
        StoredCase{
            "extra_keys_dropped",
            R"({"version":2,"measuredAt":"t","totalBytes":1000,"usedBytes":600,"availableBytes":300,"categories":[)"
            R"({"id":"music","label":"Music","bytes":4096,"locations":["/h/Music"],"method":"measured","x":1}],)"
            R"("inaccessibleLocations":0,"notes":[]})",
            kStored},
        StoredCase{"seven_element_array", kArrayForm, kStored},
        StoredCase{"six_element_array", R"(["t",1000,600,300,[],0])", std::nullopt},
        StoredCase{"eight_element_array", R"(["t",1000,600,300,[],0,[],1])", std::nullopt},
        StoredCase{"missing_notes",
                   R"({"measuredAt":"t","totalBytes":1000,"usedBytes":600,"availableBytes":300,"categories":[],)"
                   R"("inaccessibleLocations":0})",
                   std::nullopt},
        StoredCase{"negative_total",
                   R"({"measuredAt":"t","totalBytes":-1,"usedBytes":600,"availableBytes":300,"categories":[],)"
                   R"("inaccessibleLocations":0,"notes":[]})",
                   std::nullopt},
        StoredCase{"fractional_bytes",
                   R"({"measuredAt":"t","totalBytes":1000,"usedBytes":600,"availableBytes":300,"categories":[)"
                   R"({"id":"music","label":"Music","bytes":1.5,"locations":[],"method":"measured"}],)"
                   R"("inaccessibleLocations":0,"notes":[]})",
                   std::nullopt},
        StoredCase{"category_missing_method",
                   R"({"measuredAt":"t","totalBytes":1000,"usedBytes":600,"availableBytes":300,"categories":[)"
                   R"({"id":"music","label":"Music","bytes":1,"locations":[]}],"inaccessibleLocations":0,"notes":[]})",
                   std::nullopt},
        StoredCase{"duplicate_key",
                   R"({"measuredAt":"t","measuredAt":"u","totalBytes":1000,"usedBytes":600,"availableBytes":300,)"
                   R"("categories":[],"inaccessibleLocations":0,"notes":[]})",
                   std::nullopt},
        StoredCase{"trailing_text", kStored + " {}", std::nullopt},
        StoredCase{"not_json", "{\"measuredAt\"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A completed row without a summary text differs from one with unreadable text: the command itself
// fails with kind "Database" and does not reply a null breakdown.
TEST(GetStorageSummary, FailsWhenTheNewestRowHasNoText) {
    testing::TestApp app;
    insert_row(app, "row", "storage", "completed", "2026-02-01T00:00:00+00:00", std::nullopt);
    const auto reply = app.invoke("get_storage_summary");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(json::parse(reply->json)["kind"], "Database");
}

}  // namespace
}  // namespace velmor::storage
