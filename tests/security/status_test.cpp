// The security status: its level rules on an injected clock, the counts it
// reads from stored scans, definitions and quarantine records, and the
// command's reply through the real dispatcher.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "security/status.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"
#include "support/test_state.hpp"
#include "support/time.hpp"

namespace velmor::security {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::seconds;

// 2026-03-01T00:00:00Z: the clock every case is judged on.
const support::SystemTime kNow{seconds(1'772'323'200)};

// Writes a moment as the RFC 3339 text that finished_at holds, so each case can give its scan time
// as a distance from kNow.
std::string at(support::SystemTime time) { return support::format_rfc3339(time); }

// Every test gets its own app. The helpers write rows straight into that app's database, then
// load() judges them on kNow, so no result depends on the machine's clock.
class SecurityStatusTest : public ::testing::Test {
protected:
    // Holds the state whose database the helpers fill. The same app also answers invoke(), so a
    // test can compare the direct call with the command's reply on the same data.
    testing::TestApp app;

    // Runs raw SQL, several statements at a time if need be, under the database mutex. The lock
    // ends with the helper, so load() is called with the mutex free. ASSERT_TRUE leaves only this
    // helper on failure; the calling test goes on with its next line.
    void run(std::string_view sql) {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        const auto done = db.connection.execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }
    // The values are bound in the order ?1 to ?5: id, status, finished_at, files, summary.
    // started_at is the same fixed day in each row, so finished_at is the only time that tells two
    // scans apart.
    void insert_scan(const std::string& id, const std::string& status, const std::optional<std::string>& finished_at,
                     const std::optional<std::string>& summary, int files = 12) {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        const auto inserted = db.connection.run(
            "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
            "bytes_scanned, errors, summary_json) VALUES (?1, 'security', '[\"Quick\"]', ?2, '2026-01-01', ?3, ?4, "
            "0, 0, ?5)",
            id, status, finished_at, files, summary);
        ASSERT_TRUE(inserted) << inserted.error().message;
    }
    // Passes true for Full Disk Access, which the first test expects back as fullDiskAccess. A
    // failure is recorded with EXPECT_TRUE, because ASSERT_TRUE cannot be used in a function that
    // returns a value; an empty status is then returned so that the failed result is not
    // dereferenced.
    SecurityStatus load() {
        auto status = load_security_status(*app.state->db, true, kNow);
        EXPECT_TRUE(status) << status.error().message;
        return status ? *status : SecurityStatus{};
    }
};

// With no scans stored, the level is scan_recommended, the counts taken from a scan are 0 and its
// time is null. The definitions count starts at 1, not 0, and the counting test further down
// builds on that.
TEST_F(SecurityStatusTest, AFreshInstallationRecommendsAScanInTheComputersWords) {
    const SecurityStatus status = load();
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
        "level": "scan_recommended", "headline": "Run a scan to check your computer",
        "onDemandEngine": "active", "realtimeProtection": "not_yet_available",
        "definitionsCount": 1, "definitionsVersion": null, "lastScanAt": null,
        "filesScanned": 0, "threatsDetected": 0, "suspiciousItems": 0, "unresolvedThreats": 0,
        "quarantinedItems": 0, "fullDiskAccess": true,
        "reputationService": "not_yet_available", "yaraEngine": "not_yet_available"})");
    // ordered_json keeps keys in the order they were written, where plain json would sort them.
    // Comparing the dumped text therefore fails on a moved key as well as on a changed value.
    nlohmann::ordered_json ordered;
    serialize_security_status(status, ordered);
    EXPECT_EQ(ordered.dump(), expected.dump()) << "15 keys, in declared order";
}

// Unresolved threats outrank age: a scan 90 days old with one unresolved threat is AtRisk, not
// ScanRecommended. Without such threats, a scan stays good for less than eight days.
TEST_F(SecurityStatusTest, TheLevelFollowsUnresolvedThreatsThenTheAgeOfTheNewestCompletedScan) {
    struct Case {
        const char* name;
        std::optional<std::string> finished_at;
        std::optional<std::string> summary;
        SecurityLevel level;
    };
    const std::string clean = R"({"threats":0,"suspicious":1,"unresolvedThreats":0})";
    // The limit is 8 * 86,400 = 691,200 seconds: an age of 691,199 is still Protected, 691,200 is
    // not. A finish time in the future counts as recent, while a missing or unreadable one counts
    // as no recent scan. A summary that is null, broken or holds "3" as text for unresolvedThreats
    // does not raise the level to AtRisk.
    const std::vector<Case> cases{
        {"seven_days_23_hours", at(kNow - hours(191)), clean, SecurityLevel::Protected},
        {"eight_days_less_a_second", at(kNow - seconds(691'199)), clean, SecurityLevel::Protected},
        {"exactly_eight_days", at(kNow - seconds(691'200)), clean, SecurityLevel::ScanRecommended},
        {"in_the_future", at(kNow + hours(48)), clean, SecurityLevel::Protected},
        {"unparsable_time", "yesterday", clean, SecurityLevel::ScanRecommended},
        {"no_time", std::nullopt, clean, SecurityLevel::ScanRecommended},
        {"at_risk_even_when_old", at(kNow - hours(24 * 90)), R"({"threats":2,"unresolvedThreats":1})",
         SecurityLevel::AtRisk},
        {"bad_json_counts_zero", at(kNow - hours(1)), "{not json", SecurityLevel::Protected},
        {"null_summary", at(kNow - hours(1)), std::nullopt, SecurityLevel::Protected},
        {"negative_or_fractional", at(kNow - hours(1)), R"({"threats":-2,"suspicious":1.5,"unresolvedThreats":"3"})",
         SecurityLevel::Protected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the row of the case before, which could otherwise be picked as the newest
        // completed scan.
        run("DELETE FROM scan_history;");
        insert_scan(c.name, "completed", c.finished_at, c.summary);
        const SecurityStatus status = load();
        EXPECT_EQ(status.level, c.level);
        // The stored time is handed back as it is, even "yesterday", which is no use for working
        // out an age.
        EXPECT_EQ(status.last_scan_at, c.finished_at);
        // The file count has its own column, so it survives a summary that cannot be read.
        EXPECT_EQ(status.files_scanned, 12U);
    }
}

// Each source holds rows that must not be counted: an older scan, a cancelled one, an older bundle
// and a restored quarantine item. The numbers differ between scans, so reading the wrong row shows
// up.
TEST_F(SecurityStatusTest, CountsComeFromTheNewestCompletedScanDefinitionsAndQuarantine) {
    insert_scan("older", "completed", at(kNow - hours(30)), R"({"threats":9,"suspicious":9,"unresolvedThreats":0})");
    insert_scan("newest", "completed", at(kNow - hours(2)),
                R"({"detections":[],"threats":2,"suspicious":3,"unresolvedThreats":1})", 40);
    // Finished an hour after the newest completed scan. If status were ignored, the result would
    // show 1 file and no unresolved threats in place of 40 and 1.
    insert_scan("cancelled", "cancelled", at(kNow - hours(1)), R"({"threats":0,"unresolvedThreats":0})", 1);
    run("INSERT INTO threat_definitions(kind, value, name, severity, source_version) VALUES "
        "('sha256', 'a', 'A', 'high', '1'), ('sha256', 'b', 'B', 'high', '1'), ('sha256', 'c', 'C', 'low', '2');"
        "INSERT INTO threat_definition_bundles(version, published_at, installed_at, signature_key_id, entry_count) "
        "VALUES ('2026.02.01', '2026-02-01', '2026-02-02T00:00:00+00:00', 'k', 3), "
        "('2026.01.01', '2026-01-01', '2026-01-02T00:00:00+00:00', 'k', 3);"
        "INSERT INTO quarantine_items VALUES ('q1', '/a', '/q/1', 'h', 1, 33188, 'n', 'r', 'signature', 'low', "
        "'quarantined', '2026-01-01', '2026-01-01'), ('q2', '/b', '/q/2', 'h', 1, 33188, 'n', 'r', 'signature', "
        "'low', 'restored', '2026-01-01', '2026-01-01');");

    SecurityStatus status = load();
    EXPECT_EQ(status.level, SecurityLevel::AtRisk);
    EXPECT_EQ(status.headline, "Threats need your attention");
    EXPECT_EQ(status.last_scan_at, at(kNow - hours(2))) << "a newer cancelled scan is not the last scan";
    EXPECT_EQ(status.files_scanned, 40U);
    EXPECT_EQ(status.threats_detected, 2U);
    EXPECT_EQ(status.suspicious_items, 3U);
    EXPECT_EQ(status.unresolved_threats, 1U);
    // The three rows inserted above plus the one a fresh installation already counts.
    EXPECT_EQ(status.definitions_count, 4U);
    // The version comes from the bundle with the later dates, though it was inserted first; the
    // source_version of single definitions plays no part.
    EXPECT_EQ(status.definitions_version, "2026.02.01");
    EXPECT_EQ(status.quarantined_items, 1U);

    // Only the summary changes. Two threats are still recorded but none is unresolved, which is
    // enough to bring the level down from AtRisk to Protected.
    run(R"(UPDATE scan_history SET summary_json = '{"threats":2,"unresolvedThreats":0}' WHERE id = 'newest';)");
    status = load();
    EXPECT_EQ(status.level, SecurityLevel::Protected);
    EXPECT_EQ(status.headline, "No threats found in your last scan");
}

// Losing one of the tables must make the whole status fail, rather than pass as a count of zero.
// The direct call and the command are both checked, since the command has to carry the error kind
// into its JSON.
TEST_F(SecurityStatusTest, ADatabaseFailureIsTheCommandsError) {
    run("DROP TABLE threat_definitions;");
    EXPECT_EQ(load_security_status(*app.state->db, true, kNow).error().kind, error::ErrorKind::Database);
    const auto reply = app.invoke("security_status");
    ASSERT_TRUE(reply && !reply->ok);
    EXPECT_EQ(json::parse(reply->json)["kind"], "Database");
}

// On Linux the home folder stands for Full Disk Access: an account that
// cannot read its own home folder is reported without it. The program runs
// as an unprivileged user, its data kept outside the home folder.
TEST(SecurityStatusCommand, ReportsFullDiskAccessAsTheHomeFolderCanBeRead) {
    // Giving folders to another user and starting a process under that user's id both need root.
    // Root itself could not serve as the test user, since permission bits do not stop it from
    // reading.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user";
    constexpr unsigned kNobody = 65534;
    test_support::TempTree tree;
    std::vector<std::string> env;
    // Data, state, cache and config get folders of their own beside HOME, so closing HOME later
    // does not stop the program from reaching its own files.
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        const std::string folder = tree.make_dir(variable);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        env.push_back(std::string(variable) + "=" + folder);
    }
    const std::string home = tree.path("HOME");
    std::string answers;
    // Mode 0 shuts out even the folder's owner. The open folder is tried first, so the two answers
    // are gathered in the order true, false.
    for (const mode_t home_mode : {0700, 0}) {
        ASSERT_EQ(::chmod(home.c_str(), home_mode), 0);
        const auto result = testing::run_process({testing::program_path("velmor-invoke"), "security_status"},
                                                 {.env_set = env, .uid = kNobody});
        // The program must succeed in both rounds: an unreadable home is something to report, not
        // an error.
        ASSERT_EQ(result.exit_status, 0) << result.err;
        answers += json::parse(result.out)["fullDiskAccess"].dump() + " ";
    }
    ::chmod(home.c_str(), 0700);
    EXPECT_EQ(answers, "true false ");
}

}  // namespace
}  // namespace velmor::security
