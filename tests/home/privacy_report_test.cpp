/*
 * Builds the privacy report from rows written straight into the database and compares counts, sums
 * and listed entries with figures worked out by hand. Stored rows and report are mostly measured
 * from one fixed time, so the 30-day edge can be hit to the second. Some tests go through the app
 * command instead. The last one unlocks a vault and lets a real breach check write its own entry,
 * with a local TLS server answering.
 */
#include "home/privacy_report.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/time.hpp"
#include "support/tls_server.hpp"
#include "vault/unlocked_vault_app.hpp"

namespace velmor::home {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kDay = std::chrono::hours(24);

class PrivacyReport : public velmor::testing::UnlockedVaultApp {
protected:
    // The report's clock: whole seconds, so stored times compare as the real ones do.
    const support::SystemTime now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());

    // The empty body skips the base set-up, so a test that needs the vault calls
    // UnlockedVaultApp::SetUp() itself before any vault command.
    void SetUp() override {}  // most reports need no vault

    // The values bind to ?1, ?2 and so on in the order given. A failed ASSERT_TRUE leaves just
    // exec, not the calling test, which goes on with the row missing.
    void exec(const std::string& sql_text, const auto&... params) {
        const std::lock_guard lock(app.state->db->mutex);
        auto done = app.state->db->connection.run(sql_text, params...);
        ASSERT_TRUE(done) << error::format_app_error(done.error());
    }
    void event(const std::string& id, const std::string& kind, support::SystemTime at, std::int64_t bytes,
               const std::string& fields = R"(["a.b"])") {
        exec("INSERT INTO privacy_events(id, kind, destination, fields_json, byte_count, purpose, created_at) "
             "VALUES (?1, ?2, 'example.org', ?3, ?4, 'why', ?5)",
             id, kind, fields, bytes, support::format_rfc3339(at));
    }
    void scan(const std::string& id, const std::string& status, support::SystemTime started, std::int64_t files) {
        exec("INSERT INTO scan_history(id, kind, roots_json, status, started_at, files_scanned) "
             "VALUES (?1, 'large_files', '[]', ?2, ?3, ?4)",
             id, status, support::format_rfc3339(started), files);
    }
    // Uses EXPECT because ASSERT does not compile in a function that returns a value. On failure
    // the caller gets a null json, so its own comparisons fail as well.
    ordered_json report() {
        auto built = privacy_report(*app.state, now);
        EXPECT_TRUE(built) << error::format_app_error(built.error());
        return built ? *built : ordered_json();
    }
};

TEST_F(PrivacyReport, EmptyLedgerGivesZerosAndTheLiveStatuses) {
    const ordered_json empty = report();
    std::vector<std::string> keys;
    for (const auto& item : empty.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"privacyMode", "aiRequests30d", "bytesSent30d", "breachChecks30d",
                                              "events", "filesAnalyzedLocally", "vault", "security"}));
    const auto security = app.invoke("security_status");
    const auto vault = app.invoke("vault_status");
    ASSERT_TRUE(security && security->ok && vault && vault->ok);
    // The two status replies are pasted in as raw text and the whole dump is compared, which pins
    // key order as well as values.
    EXPECT_EQ(empty.dump(), R"({"privacyMode":"offline_only","aiRequests30d":0,"bytesSent30d":0,"breachChecks30d":0,)"
                            R"("events":[],"filesAnalyzedLocally":0,"vault":)" +
                                vault->json + R"(,"security":)" + security->json + "}");
    // The command replies the same record.
    const auto reply = app.invoke("get_privacy_report");
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "");
    EXPECT_EQ(json::parse(reply->json)["events"], json::array());
}

TEST_F(PrivacyReport, ListsTheNewest200AndCountsTheLast30DaysOfAll250) {
    for (int i = 0; i < 250; ++i) {
        // One a minute back from now; every third is a breach check, the rest AI requests.
        std::string id = "e";
        id += std::to_string(i);  // not "e" + …: g++ 12 warns falsely on that (-Wrestrict)
        // i divisible by 3 holds for 0, 3 and so on up to 249, which makes 84 breach checks; the
        // other 166 are AI requests. 250 rows of 10 bytes give 2500.
        event(id, i % 3 == 0 ? "breach_check" : "ai_request", now - std::chrono::minutes(i), 10);
    }
    const ordered_json full = report();
    // The list stops at 200 while the totals below come from all 250 rows, so the cap must not be
    // applied before counting.
    ASSERT_EQ(full["events"].size(), 200u);
    EXPECT_EQ(full["events"][0]["id"], "e0");
    EXPECT_EQ(full["events"][199]["id"], "e199");
    EXPECT_EQ(full["aiRequests30d"], 166);
    EXPECT_EQ(full["breachChecks30d"], 84);
    EXPECT_EQ(full["bytesSent30d"], 2500);
}

TEST_F(PrivacyReport, CountsOnlyTheSlidingWindowAndEachKindInItsOwnNumber) {
    // Sizes differ from row to row, so a wrong sum points to its cause: 1000 too many would mean
    // this row, 5000 the one just outside.
    event("old", "ai_request", now - 31 * kDay, 1000);
    event("edge", "breach_check", now - 30 * kDay, 7);      // exactly at the cutoff: counted
    event("justout", "ai_request", now - 30 * kDay - 1s, 5000);
    // A kind with no counter of its own: its 30 bytes enter the sum and neither request number
    // rises. The unreadable fields text is listed as an empty array.
    event("other", "organizer_plan", now - 1 * kDay, 30, "not json");
    event("empty", "ai_request", now - 2 * kDay, 1, "[]");
    // One element that is not a string empties the whole list; the "a" beside it is not kept.
    event("mixed", "ai_request", now - 3 * kDay, 2, R"(["a", 1])");
    // Unfinished scans count with the files they got through: 40 and 2 make the 42 expected below.
    // The 900 of 40 days ago stay out.
    scan("cancelled", "cancelled", now - 10 * kDay, 40);
    scan("failed", "failed", now - 9 * kDay, 2);
    scan("ancient", "completed", now - 40 * kDay, 900);
    const ordered_json window = report();
    EXPECT_EQ(window["aiRequests30d"], 2);
    EXPECT_EQ(window["breachChecks30d"], 1);
    EXPECT_EQ(window["bytesSent30d"], 7 + 30 + 1 + 2);
    EXPECT_EQ(window["filesAnalyzedLocally"], 42);
    std::vector<std::string> ids;
    for (const auto& listed : window["events"]) ids.push_back(listed["id"]);
    // Newest first and not cut at 30 days: justout and old are listed though no total includes
    // them.
    EXPECT_EQ(ids, (std::vector<std::string>{"other", "empty", "mixed", "edge", "justout", "old"}));
    EXPECT_EQ(window["events"][0].dump(),
              R"({"id":"other","kind":"organizer_plan","destination":"example.org","fields":[],"byteCount":30,)"
              R"("purpose":"why","createdAt":")" +
                  support::format_rfc3339(now - 1 * kDay) + R"("})");
    EXPECT_EQ(window["events"][2]["fields"], json::array());
    EXPECT_EQ(window["events"][5]["fields"], json::array({"a.b"}));
}

TEST_F(PrivacyReport, ShowsAPrivacyModeChangeAtOnce) {
    EXPECT_EQ(report()["privacyMode"], "offline_only");
    {
        // The inner block ends the exclusive lock before report() reads the mode.
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = settings::PrivacyMode::EnhancedAi;
    }
    EXPECT_EQ(report()["privacyMode"], "enhanced_ai");
}

TEST_F(PrivacyReport, AStoredValueOfTheWrongTypeFailsTheWholeReport) {
    // exec checks that the insert is accepted, so the failure comes from reading the word back as
    // a number. The row is neither skipped nor counted as 0.
    exec("INSERT INTO privacy_events(id, kind, destination, fields_json, byte_count, purpose, created_at) "
         "VALUES ('x', 'ai_request', 'd', '[]', 'many', 'p', ?1)",
         support::format_rfc3339(now));
    const auto reply = app.invoke("get_privacy_report");
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->ok);
    EXPECT_EQ(json::parse(reply->json)["kind"], "Database");
}

// The entry a real breach check leaves, against a loopback range service
// that knows no password.
TEST_F(PrivacyReport, ListsTheEntryARealBreachCheckLeft) {
    UnlockedVaultApp::SetUp();
    velmor::testing::TlsTestServer range_service;
    range_service.server().Get(R"(/range/(.*))", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("0018A45C4D1DEF81644B54AB7F969B88D65:0\r\n", "text/plain");
    });
    range_service.start();
    app.state->breach_check = {range_service.url(""), range_service.ca_path()};
    {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->breach_check_enabled = true;
    }
    saved({{"kind", "login"}, {"title", "mail"}, {"password", "password"}});
    ASSERT_TRUE(call("vault_breach_check").contains("ok"));

    // Takes a new time instead of now, which dates from before the check, so the entry's own time
    // may lie after it.
    const ordered_json after = privacy_report(*app.state, support::SystemTime(std::chrono::system_clock::now())).value();
    ASSERT_EQ(after["events"].size(), 1u);
    const ordered_json& entry = after["events"][0];
    EXPECT_EQ(entry["kind"], "breach_check");
    EXPECT_EQ(entry["destination"], "127.0.0.1");
    EXPECT_EQ(entry["fields"], json::array({"sha1Prefix5"}));
    EXPECT_GT(entry["byteCount"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(after["breachChecks30d"], 1);
    EXPECT_EQ(after["bytesSent30d"], entry["byteCount"]);
    EXPECT_EQ(after["vault"]["initialized"], true);
}

}  // namespace
}  // namespace velmor::home
