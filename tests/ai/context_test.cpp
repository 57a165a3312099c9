// The metadata context over a real database: the exact text of a fresh
// install, the Smart Clean section and its top rules, the copied summaries,
// the null rules, and that stored names and paths never reach it.
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "ai/context.hpp"
#include "database/connection.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "storage/breakdown.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

// Handed to the builder as an argument, so a test can expect it back unchanged as the "security"
// section. nlohmann::json keeps object keys sorted, so the dumped text has them in byte order
// however they are listed here.
const json kSecurity{{"lastScanAt", nullptr}, {"level", "scan_recommended"}, {"quarantinedItems", 0},
                     {"realtimeProtection", "off"}, {"suspiciousItems", 0}, {"threatsDetected", 0}};

// The four figures differ so that a mix-up shows: the fresh-install text expects 1000 as total,
// 300 as available and 600 as used, and the 400 appears nowhere in it.
error::Result<storage::VolumeUsage> fixed_volume() {
    return storage::VolumeUsage{"/home", 1000, 400, 300, 600};
}

class MetadataContext : public ::testing::Test {
protected:
    TestApp app;

    // Holds the database mutex for one statement and lets it go on return. ASSERT_TRUE in a void
    // helper leaves just the helper: the test is marked failed but goes on to its next line.
    void exec(const std::string& sql) {
        const std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.execute(sql)) << sql;
    }
    // The pieces are joined straight into the SQL, so a single quote inside an argument would
    // break the statement. summary_sql is an SQL expression and brings its own quotes. One time
    // stamp serves as both start and finish.
    void scan(const std::string& id, const std::string& kind, const std::string& status, const std::string& finished,
              const std::string& summary_sql) {
        exec("INSERT INTO scan_history (id, kind, roots_json, status, started_at, finished_at, summary_json) VALUES ('" +
             id + "', '" + kind + "', '[]', '" + status + "', '" + finished + "', '" + finished + "', " + summary_sql +
             ")");
    }
    // Name, path and reason carry marker text that the context must not repeat. Rule, size and
    // risk are what the tests vary, because topRules is built from them.
    void finding(const std::string& scan_id, const std::string& rule, std::int64_t size, const std::string& risk) {
        exec("INSERT INTO scan_results (scan_id, rule_id, name, path, size_bytes, reason, risk, confidence, action, "
             "category) VALUES ('" + scan_id + "', '" + rule + "', 'CANARY-RULE-NAME', '/home/u/CANARY-PATH/file.log', " +
             std::to_string(size) + ", 'CANARY-REASON', '" + risk + "', 1.0, 'trash', 'logs')");
    }
    // An error is recorded as a test failure and a null json comes back, so this helper suits
    // builds that should succeed.
    json build(settings::PrivacyMode mode = settings::PrivacyMode::MetadataAi,
               const ai::VolumeReader& volume = fixed_volume) {
        auto context = ai::build_metadata_context(*app.state->db, mode, kSecurity, volume);
        EXPECT_TRUE(context) << (context ? "" : context.error().message);
        return context ? *context : json();
    }
};

// The outer single quotes belong to the SQL that scan() assembles. Only the bytes of each group
// reach the context (100, 50 and 7), not the counts.
const std::string kSmartSummary =
    R"('{"safe":{"bytes":100,"count":2},"review":{"bytes":50,"count":1},"protected":{"bytes":7,"count":1}}')";

TEST_F(MetadataContext, AFreshInstallGivesNullSectionsWithKeysInByteOrder) {
    // Comparing the whole dump catches an extra member or a changed key order as well as a wrong
    // value. No scan is stored, so the scan sections are null, while storage is filled from the
    // volume reader.
    EXPECT_EQ(build().dump(),
              R"({"applications":null,"duplicates":null,"passwords":null,"privacyMode":"metadata_ai",)"
              R"("security":{"lastScanAt":null,"level":"scan_recommended","quarantinedItems":0,)"
              R"("realtimeProtection":"off","suspiciousItems":0,"threatsDetected":0},"smartClean":null,)"
              R"("storage":{"availableBytes":300,"totalBytes":1000,"usedBytes":600},"storageCategories":null})");
    // Offline mode does not stop the builder; the result just reports the mode.
    EXPECT_EQ(build(settings::PrivacyMode::OfflineOnly)["privacyMode"], "offline_only");
}

TEST_F(MetadataContext, DescribesTheNewestCompletedSmartCleanScanByRule) {
    // A completed scan without findings still gives a section, with an empty rule list instead of
    // null.
    scan("empty", "smart_clean", "completed", "2026-03-01T00:00:00Z", kSmartSummary);
    json smart = build()["smartClean"];
    EXPECT_EQ(smart, (json{{"protectedBytes", 7}, {"reviewBytes", 50}, {"safeBytes", 100},
                           {"scannedAt", "2026-03-01T00:00:00Z"}, {"topRules", json::array()}}));

    scan("full", "smart_clean", "completed", "2026-03-02T00:00:00Z", kSmartSummary);
    // Sizes run from 1000 for rule.0 to 1190 for rule.19, so the order by size is the reverse of
    // the order of insertion.
    for (int rule = 0; rule < 20; ++rule) finding("full", "rule." + std::to_string(rule), 1000 + rule * 10, "safe");
    // Brings rule.5 to 1050 + 1000 = 2050 bytes, which lifts it above rule.19 and shows that
    // findings are summed per rule before sorting.
    finding("full", "rule.5", 1000, "review");                   // safe and review: "safe"
    finding("full", "rule.mixed", 50'000, "protected");
    finding("full", "rule.mixed", 1, "blocked");                 // protected and blocked: "protected"
    // Newer than "full" and with the largest finding, so it would win both the section and the
    // first place if the status were ignored.
    scan("later-cancelled", "smart_clean", "cancelled", "2026-03-03T00:00:00Z", kSmartSummary);
    finding("later-cancelled", "rule.cancelled", 999'999, "safe");

    const json context = build();
    smart = context["smartClean"];
    EXPECT_EQ(smart["scannedAt"], "2026-03-02T00:00:00Z");
    const json& rules = smart["topRules"];
    // 21 rules have findings and the list stops at 12: rule.mixed, rule.5 and the next ten by
    // size.
    ASSERT_EQ(rules.size(), 12u);
    EXPECT_EQ(rules[0], (json{{"items", 2}, {"risk", "protected"}, {"ruleId", "rule.mixed"}, {"sizeBytes", 50'001}}));
    EXPECT_EQ(rules[1], (json{{"items", 2}, {"risk", "safe"}, {"ruleId", "rule.5"}, {"sizeBytes", 2050}}));
    for (std::size_t i = 2; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i]["ruleId"], "rule." + std::to_string(21 - i)) << i;  // 19, 18, ... 10
    }
    const std::string text = context.dump();
    for (const char* canary : {"CANARY", "/home/u", "file.log"}) EXPECT_EQ(text.find(canary), std::string::npos);
}

TEST_F(MetadataContext, CopiesTheNamedMembersOfStoredSummaries) {
    // Older than the next scan, whose values must be the ones shown.
    scan("apps-old", "applications", "completed", "2026-01-01T00:00:00Z",
         R"('{"count":1,"largest":[],"unusedCount":0}')");
    scan("apps", "applications", "completed", "2026-02-01T00:00:00Z",
         R"('{"unusedCount":2,"count":3,"unusedBytes":9,"largest":[{"sizeBytes":5,"name":"Editor","lastOpened":null}]}')");
    scan("dups", "duplicates", "completed", "2026-02-01T00:00:00Z", R"('{"reclaimableBytes":4096,"groups":2,"x":1}')");
    // This summary lives in the settings table, not in the scan history. Its members are renamed
    // on the way (weak becomes weakCount), and totalLogins and analyzedAt are dropped.
    exec(R"(INSERT INTO settings (key, value_json, updated_at) VALUES ('password_health_summary', )"
         R"('{"score":71,"totalLogins":9,"weak":1,"reused":2,"old":3,"withoutMfa":4,"analyzedAt":"2026-01-01T00:00:00Z"}', 'x'))");
    storage::StorageBreakdown breakdown;
    // Only the id and the bytes of a category may pass; the label, the paths and the last member
    // stay out, and the marker sits in a path.
    breakdown.categories = {{"developer", "Developer", 500, {"/home/u/CANARY-DEV"}, "measured"},
                            {"applications", "Applications", 200, {}, "derived"}};
    // The summary text comes from the storage module's own serializer, so the test follows the
    // stored format instead of a handwritten copy.
    exec("INSERT INTO scan_history (id, kind, roots_json, status, started_at, finished_at, summary_json) VALUES "
         "('st', 'storage', '[]', 'completed', '2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z', '" +
         storage::storage_breakdown_json(breakdown).dump() + "')");

    const json context = build();
    EXPECT_EQ(context["applications"].dump(),
              R"({"count":3,"largest":[{"lastOpened":null,"name":"Editor","sizeBytes":5}],"unusedCount":2})");
    EXPECT_EQ(context["duplicates"].dump(), R"({"groups":2,"reclaimableBytes":4096})");
    EXPECT_EQ(context["passwords"].dump(),
              R"({"oldCount":3,"reusedCount":2,"score":71,"weakCount":1,"withoutMfaCount":4})");
    EXPECT_EQ(context["storageCategories"].dump(),
              R"([{"bytes":500,"category":"developer"},{"bytes":200,"category":"applications"}])");
    EXPECT_EQ(context.dump().find("CANARY"), std::string::npos);
}

// Damage is contained at the smallest level: text that is not JSON nulls its whole section, a
// missing member nulls just that member, and a failing volume reader nulls just storage.
TEST_F(MetadataContext, UnreadableOrPartialDataGivesNullsNotFailures) {
    scan("apps", "applications", "completed", "2026-02-01T00:00:00Z", "'{not json'");
    scan("dups", "duplicates", "completed", "2026-02-01T00:00:00Z", R"('{"groups":2}')");
    const json context = build(settings::PrivacyMode::MetadataAi, [] {
        return error::Result<storage::VolumeUsage>(
            error::fail(error::make_path_error(error::ErrorKind::PermissionDenied, "/home/u")));
    });
    EXPECT_EQ(context["applications"], nullptr);
    EXPECT_EQ(context["duplicates"], (json{{"groups", 2}, {"reclaimableBytes", nullptr}}));
    EXPECT_EQ(context["storage"], nullptr);

    // Valid JSON of the wrong shape counts as a summary whose members are all missing, so the
    // section stays with null members. A NULL column, below, gives no section at all.
    exec("UPDATE scan_history SET summary_json = '[1,2]' WHERE id = 'apps'");
    EXPECT_EQ(build()["applications"], (json{{"count", nullptr}, {"largest", nullptr}, {"unusedCount", nullptr}}));
    exec("UPDATE scan_history SET summary_json = NULL WHERE id = 'apps'");
    EXPECT_EQ(build()["applications"], nullptr);
}

TEST_F(MetadataContext, ADatabaseFailureEndsTheBuild) {
    // Unlike a bad summary, a failing query must not turn into a null section. The completed scan
    // gives the builder a Smart Clean result whose rules it has to read from the dropped table.
    exec("DROP TABLE scan_results");
    scan("full", "smart_clean", "completed", "2026-03-02T00:00:00Z", kSmartSummary);
    const auto context = ai::build_metadata_context(*app.state->db, settings::PrivacyMode::MetadataAi, kSecurity,
                                                    fixed_volume);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, error::ErrorKind::Database);
}

// The preview command replies what a request would attach, in every privacy
// mode: the stored results, the security status and the live volume figures.
TEST_F(MetadataContext, ThePreviewCommandRepliesTheContextAlsoWhenAiIsOff) {
    scan("full", "smart_clean", "completed", "2026-03-02T00:00:00Z", kSmartSummary);
    finding("full", "rule.a", 10, "safe");
    {
        // The block ends the exclusive lock before the command is invoked.
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->privacy_mode = settings::PrivacyMode::OfflineOnly;
    }
    const auto reply = app.invoke("ai_preview_context");
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "not taken");
    const json preview = json::parse(reply->json);
    EXPECT_EQ(preview["privacyMode"], "offline_only");
    // The command works out the security status itself; on this state it differs from kSecurity in
    // one member.
    json security = kSecurity;
    security["realtimeProtection"] = "not_yet_available";
    EXPECT_EQ(preview["security"], security);
    EXPECT_EQ(preview["smartClean"]["topRules"][0]["ruleId"], "rule.a");
    // The figures are those of the real volume, so only their type can be checked.
    EXPECT_TRUE(preview["storage"]["totalBytes"].is_number_unsigned()) << reply->json;

    // The same object as the chat's builder gives, written with its keys sorted.
    auto built = ai::build_ai_context_preview(*app.state);
    ASSERT_TRUE(built);
    (*built)["storage"] = preview["storage"];  // the volume's free space moves between the two reads
    // A comparison of text, not of values, so the key order has to agree too.
    EXPECT_EQ(reply->json, built->dump());

    // The same failure through the command: the reply is taken but not ok, and carries the error
    // kind.
    exec("DROP TABLE scan_results");
    const auto failed = app.invoke("ai_preview_context");
    ASSERT_TRUE(failed && !failed->ok);
    EXPECT_EQ(json::parse(failed->json)["kind"], "Database") << failed->json;
}

}  // namespace
}  // namespace velmor::testing
