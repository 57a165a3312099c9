/*
 * Tests the readers behind a summary: risk totals from JSON, the totals of the latest completed
 * smart_clean scan from the database, and probes that tell whether a folder can be read. The scan
 * tests put rows straight into scan_history with insert_scan and then call
 * load_smart_clean_totals, which can fail, succeed with nothing, or succeed with totals. The probe
 * tests prepare a temporary home, change its mode or the HOME variable, and compare the answer.
 * The mode cases run in a forked child, because the probe has to run there as another user.
 */
#include "state/summary_readers.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "support/forked_child.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::state {
namespace {

using state::RiskTotals;
using nlohmann::json;


struct RiskTotalsCase {
    const char* name;
    const char* text;
    std::optional<RiskTotals> expected;  // nullopt: refused
};

class DeserializeRiskTotals : public ::testing::TestWithParam<RiskTotalsCase> {};

TEST_P(DeserializeRiskTotals, AcceptsAnObjectOrAPairOfWholeNumbers) {
    const RiskTotalsCase& c = GetParam();
    const auto read = deserialize_risk_totals(json::parse(c.text));
    // The optional decides which branch is tested: a value must be read exactly, while nullopt
    // means that the reader must return an error.
    if (c.expected) {
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, *c.expected);
    } else {
        EXPECT_FALSE(read);
    }
}

// The largest case is 2^64 - 1, the top of an unsigned 64-bit integer. One more no longer fits, so
// nlohmann parses it as a floating-point number, and it must be refused and not rounded. For the
// same reason 1.0 is refused although its value is whole. A pair is read as bytes first and count
// second, and must have exactly two elements.
INSTANTIATE_TEST_SUITE_P(Cases, DeserializeRiskTotals,
                         ::testing::Values(RiskTotalsCase{"object", R"({"bytes":10,"count":2})", RiskTotals{10, 2}},
                                           RiskTotalsCase{"other_order_extra_key",
                                                          R"({"count":2,"label":"x","bytes":10})", RiskTotals{10, 2}},
                                           RiskTotalsCase{"pair", "[2048,3]", RiskTotals{2048, 3}},
                                           RiskTotalsCase{"largest", R"({"bytes":18446744073709551615,"count":0})",
                                                          RiskTotals{18446744073709551615ull, 0}},
                                           RiskTotalsCase{"missing_count", R"({"bytes":10})", std::nullopt},
                                           RiskTotalsCase{"short_array", "[10]", std::nullopt},
                                           RiskTotalsCase{"long_array", "[10,2,1]", std::nullopt},
                                           RiskTotalsCase{"fraction", R"({"bytes":10,"count":1.0})", std::nullopt},
                                           RiskTotalsCase{"negative", R"({"bytes":10,"count":-1})", std::nullopt},
                                           RiskTotalsCase{"too_large", R"({"bytes":18446744073709551616,"count":1})",
                                                          std::nullopt},
                                           RiskTotalsCase{"null_value", R"({"bytes":null,"count":1})", std::nullopt},
                                           RiskTotalsCase{"null_record", "null", std::nullopt},
                                           RiskTotalsCase{"text_record", R"("10")", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Adds a scan row directly, so a test can choose states that a normal run would not leave behind.
// The start time is the same for each row, which leaves finished_at as the only time that tells
// them apart. A failed ASSERT ends this helper but not the test that called it.
void insert_scan(database::Db& db, const std::string& id, const std::string& kind, const std::string& status,
                 const std::optional<std::string>& finished_at, const std::optional<std::string>& summary) {
    // Held only until the helper returns, so it is free again when the test goes on to load the
    // totals.
    const std::lock_guard lock(db.mutex);
    auto inserted = db.connection.run(
        "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, summary_json) "
        "VALUES (?1, ?2, '[]', ?3, '2026-01-01T00:00:00+00:00', ?4, ?5)",
        id, kind, status, finished_at, summary);
    ASSERT_TRUE(inserted) << error::format_app_error(inserted.error());
}

// Mixes both accepted forms on purpose: review is the pair [2048,3], meaning 2048 bytes and a
// count of 3, while the other two levels are objects.
const std::string kTotals = R"({"safe":{"bytes":100,"count":1},"review":[2048,3],"protected":{"bytes":5,"count":6}})";

TEST(LoadSmartCleanTotals, ReadsOnlyTheNewestCompletedSmartCleanScan) {
    testing::TestApp app;
    // An empty history is not an error: the call succeeds and the optional inside is empty.
    auto none = load_smart_clean_totals(*app.state->db);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // The safe byte count marks the row it came from, so the value loaded at the end shows which
    // row was chosen: 2 is the right one, and 1, 8 or 9 would point to a wrong one.
    const auto totals_with_safe = [](int safe_bytes) {
        return R"({"safe":{"bytes":)" + std::to_string(safe_bytes) +
               R"(,"count":1},"review":{"bytes":0,"count":0},"protected":{"bytes":0,"count":0}})";
    };
    insert_scan(*app.state->db, "old", "smart_clean", "completed", "2026-03-01T10:00:00+00:00", totals_with_safe(1));
    insert_scan(*app.state->db, "new", "smart_clean", "completed", "2026-03-02T10:00:00+00:00", totals_with_safe(2));
    // The status doubles as the id, which keeps the ids distinct. These rows finish a week after
    // the row named new, so they would win if the status were not checked.
    for (const char* status : {"cancelled", "failed", "running"}) {
        insert_scan(*app.state->db, status, "smart_clean", status, "2026-03-09T10:00:00+00:00", totals_with_safe(9));
    }
    // Completed and later than the expected row, so only its kind rules it out.
    insert_scan(*app.state->db, "other-kind", "developer", "completed", "2026-03-09T10:00:00+00:00",
                totals_with_safe(8));

    const auto loaded = load_smart_clean_totals(*app.state->db);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->scanned_at, "2026-03-02T10:00:00+00:00");
    EXPECT_EQ((*loaded)->safe, (RiskTotals{2, 1}));
}

struct SummaryCase {
    const char* name;
    std::string summary;
    bool readable;
};

class LoadSmartCleanSummary : public ::testing::TestWithParam<SummaryCase> {};

// A summary that is text but cannot be read counts as no result: the call still succeeds, with an
// empty optional. A summary that is not text at all is an error instead, as the
// FailsOnAStoredSummaryThatIsNotText test shows.
TEST_P(LoadSmartCleanSummary, GivesNothingForASummaryThatDoesNotRead) {
    const SummaryCase& c = GetParam();
    testing::TestApp app;
    insert_scan(*app.state->db, "scan", "smart_clean", "completed", "2026-03-01T10:00:00+00:00", c.summary);
    const auto loaded = load_smart_clean_totals(*app.state->db);
    ASSERT_TRUE(loaded) << error::format_app_error(loaded.error());
    // An ASSERT, because the comparison below dereferences twice, first the result and then the
    // optional in it.
    ASSERT_EQ(loaded->has_value(), c.readable);
    if (c.readable) {
        EXPECT_EQ(**loaded, (SmartCleanTotals{"2026-03-01T10:00:00+00:00", {100, 1}, {2048, 3}, {5, 6}}));
    }
}

// Extra keys are allowed both beside the levels and inside one, but all three levels must be there
// and one bad number spoils the whole summary. In duplicate_key both values of bytes are valid
// numbers, so it is the repetition that must be refused. In trailing_text and array the good
// totals are present, but they are not the whole text.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSmartCleanSummary,
    ::testing::Values(
        SummaryCase{"all_three_levels", kTotals, true},
        SummaryCase{"further_keys",
                    R"({"findings":[],"safe":{"bytes":100,"count":1,"x":0},"review":[2048,3],)"
                    R"("protected":{"bytes":5,"count":6}})",
                    true},
        SummaryCase{"no_protected", R"({"safe":{"bytes":100,"count":1},"review":[2048,3]})", false},
        SummaryCase{"fractional_count",
                    R"({"safe":{"bytes":100,"count":1.0},"review":[2048,3],"protected":{"bytes":5,"count":6}})", false},
        SummaryCase{"negative_count",
                    R"({"safe":{"bytes":100,"count":1},"review":[2048,-3],"protected":{"bytes":5,"count":6}})", false},
        SummaryCase{"duplicate_key",
                    R"({"safe":{"bytes":100,"bytes":1,"count":1},"review":[2048,3],"protected":{"bytes":5,"count":6}})",
                    false},
        SummaryCase{"not_json", "{safe", false}, SummaryCase{"trailing_text", kTotals + " x", false},
        SummaryCase{"array", "[" + kTotals + "]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadSmartCleanTotals, FailsOnAStoredSummaryThatIsNotText) {
    testing::TestApp app;
    // The nullopt leaves summary_json without a text value, and this must surface as a database
    // error, not as an empty result.
    insert_scan(*app.state->db, "scan", "smart_clean", "completed", "2026-03-01T10:00:00+00:00", std::nullopt);
    const auto loaded = load_smart_clean_totals(*app.state->db);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, error::ErrorKind::Database);
}

// Each row runs the probe as nobody against a home folder owned by root with the given mode.
struct ProbeCase {
    const char* name;
    mode_t home_mode;
    FullDiskAccess expected;
};

class ProbeFullDiskAccessAsUser : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFullDiskAccessAsUser, AnswersWhetherTheHomeFolderCanBeListedAndEntered) {
    testing::TempHome home;
    testing::write_file(home.path() + "/notes.txt", "x");
    ASSERT_EQ(::chmod(home.path().c_str(), GetParam().home_mode), 0);
    // Privileges are dropped in the child only, so the test process keeps the rights it needs to
    // restore the mode. If dropping them fails, the child returns the failure text, which then
    // shows up in the comparison in place of an access name.
    const auto outcome = test_support::run_in_forked_child([] {
        if (auto failure = test_support::become_unprivileged_user(); !failure.empty()) return failure;
        return std::string(full_disk_access_name(probe_full_disk_access()));
    });
    ::chmod(home.path().c_str(), 0700);
    // The mode is already back at 0700 here, before an assertion can end the test.
    ASSERT_TRUE(outcome.exited_normally) << outcome.output;
    EXPECT_EQ(outcome.output, full_disk_access_name(GetParam().expected));
}

// The last two digits of each mode are equal, so it does not matter whether the child is matched
// by group or as other. Listing needs the read bit (4) and entering the execute bit (1): 5 has
// both and is granted, while 0, 1 and 4 lack at least one and are denied.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeFullDiskAccessAsUser,
                         ::testing::Values(ProbeCase{"readable", 0755, FullDiskAccess::Granted},
                                           ProbeCase{"private", 0700, FullDiskAccess::Denied},
                                           ProbeCase{"enter_only", 0711, FullDiskAccess::Denied},
                                           ProbeCase{"list_only", 0744, FullDiskAccess::Denied}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeFullDiskAccess, IsUnknownWithoutAHomeFolder) {
    testing::TempHome home;
    {
        // Lives in its own block so that HOME is restored before the second case sets it again.
        const testing::ScopedEnv missing("HOME", home.path() + "/missing");
        EXPECT_EQ(probe_full_disk_access(), FullDiskAccess::Unknown);
    }
    testing::write_file(home.path() + "/file", "x");
    // HOME exists here but is a regular file, which must also give Unknown and not Denied.
    const testing::ScopedEnv file("HOME", home.path() + "/file");
    EXPECT_EQ(probe_full_disk_access(), FullDiskAccess::Unknown);
}

// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. The
// probe must come back with no answer, while the folder that holds the FIFO is still reported as
// readable.
TEST(ProbeReadFolder, DoesNotHangOnAFifo) {
    testing::TempHome home;
    const std::string fifo = home.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(probe_read_folder(fifo), std::nullopt);
    EXPECT_EQ(probe_read_folder(home.path()), FullDiskAccess::Granted);
}

}  // namespace
}  // namespace velmor::state
