/*
 * Stores scans, findings and settings in a test application's database, asks for the home summary
 * and compares the JSON that comes back. Most of the cases sit in one table: a row fills a fresh
 * fixture, the get_home_summary command runs, and the row's check reads the parsed reply. Two
 * tests skip the command and call rank_recommendations and load_last_scan_summary directly, where
 * the number and parsing rules are easier to pin down. Replies are parsed as ordered_json, so the
 * order of keys is part of what is tested.
 */
#include "home/summary.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/test_state.hpp"

namespace velmor::home {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Decimal gigabyte in 64 bits, so that products such as 100 * kGB do not overflow an int.
constexpr std::uint64_t kGB = 1'000'000'000;

// A real application state whose database the scenarios fill with stored scans and findings.
class HomeFixture {
public:
    testing::TestApp app;

    // Holds the database mutex for one statement and releases it on return. ASSERT_TRUE in a void
    // function leaves only this function, so after a failed insert the caller runs on with
    // incomplete data unless it asks HasFatalFailure itself.
    void exec(const std::string& sql, const auto&... params) {
        const std::lock_guard lock(app.state->db->mutex);
        auto done = app.state->db->connection.run(sql, params...);
        ASSERT_TRUE(done) << error::format_app_error(done.error());
    }
    // started_at is the same for every scan, so scans of one kind can be told apart in time only
    // by finished_at.
    void scan(const std::string& id, const std::string& kind, const std::string& status,
              const std::optional<std::string>& finished_at, const std::optional<std::string>& summary) {
        exec("INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, summary_json) "
             "VALUES (?1, ?2, '[]', ?3, '2026-01-01T00:00:00+00:00', ?4, ?5)",
             id, kind, status, finished_at, summary);
    }
    // A completed Smart Clean scan with the usual totals.
    void smart_clean(const std::string& id = "sc", const std::string& summary = kTotals) {
        // The fixed finish time matters where a second smart_clean scan is stored: that one has to
        // be dated later to count as the newest.
        scan(id, "smart_clean", "completed", "2026-02-01T00:00:00+00:00", summary);
    }
    // Hangs the finding on scan "sc" by default, the id smart_clean() gives its scan, so the two
    // calls belong together. The parameters run in order of how often tests change them, not in
    // column order; exec gets them rearranged to match ?1 to ?7.
    void finding(const std::string& rule_id, std::uint64_t size, const std::string& risk = "safe",
                 const std::string& category = "browser", const std::string& reason = "cache",
                 const std::string& action = "move_to_trash", const std::string& scan_id = "sc") {
        exec("INSERT INTO scan_results(scan_id, rule_id, name, path, size_bytes, reason, risk, confidence, action, "
             "category) VALUES (?1, ?2, 'n', '/p', ?3, ?4, ?5, 1.0, ?6, ?7)",
             scan_id, rule_id, static_cast<std::int64_t>(size), reason, risk, action, category);
    }
    void threats(int unresolved) {
        scan("sec", "security", "completed", "2026-02-01T00:00:00+00:00",
             R"({"unresolvedThreats":)" + std::to_string(unresolved) + "}");
    }
    // `weak_or_reused`: the logins to update, each once; absent as in a summary of an older build.
    void passwords(int weak, int reused, std::optional<int> weak_or_reused = std::nullopt) {
        // Starts with its own comma so that it can be spliced between "reused" and "old"; the
        // empty string leaves valid JSON without the key.
        const std::string counted =
            weak_or_reused ? R"(,"weakOrReused":)" + std::to_string(*weak_or_reused) : std::string();
        // Password counts live in a settings row, not in scan_history, so they need no scan to be
        // stored first.
        exec("INSERT INTO settings(key, value_json, updated_at) VALUES ('password_health_summary', ?1, 'x')",
             R"({"score":50,"totalLogins":9,"weak":)" + std::to_string(weak) + R"(,"reused":)" +
                 std::to_string(reused) + counted + R"(,"old":0,"withoutMfa":0,"analyzedAt":"2026-01-01T00:00:00+00:00"})");
    }

    // Goes through the command as a caller would. On a failed or missing reply it records the
    // failure and returns a null value, so callers that index into the result have to check it
    // first.
    ordered_json reply() {
        const auto answer = app.invoke("get_home_summary");
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->json : "no reply");
        return answer && answer->ok ? ordered_json::parse(answer->json) : ordered_json();
    }

    // Six figures of which each risk class has its own value, so swapped classes would show up in
    // a comparison.
    static constexpr const char* kTotals =
        R"({"safe":{"bytes":1,"count":1},"review":{"bytes":2,"count":2},"protected":{"bytes":3,"count":3}})";
};

// Builds a complete expected entry. ordered_json compares objects with their key order, so the
// keys here must stand in the order in which the reply sends them.
ordered_json highlight(const std::string& id, const std::string& title, const std::string& detail,
                       std::uint64_t size, const std::string& risk, const std::string& route) {
    return ordered_json{{"id", id}, {"title", title}, {"detail", detail}, {"sizeBytes", size}, {"risk", risk},
                        {"route", route}};
}

// Keeps the order of the list, which is the ranking under test.
std::vector<std::string> ids_of(const ordered_json& recommendations) {
    std::vector<std::string> ids;
    for (const auto& entry : recommendations) ids.push_back(entry["id"]);
    return ids;
}

// Gives the keys in the order of the reply's text, since ordered_json does not sort them.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// With nothing stored, sections that depend on a scan are present as null instead of being left
// out, and the recommendations are an empty list.
TEST(HomeSummary, FreshInstallHasTheLiveRecordsAndNothingElse) {
    HomeFixture home;
    const ordered_json summary = home.reply();
    EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"volume", "smartClean", "duplicates", "applications",
                                                          "security", "vault", "recommendations"}));
    EXPECT_EQ(keys_of(summary["volume"]),
              (std::vector<std::string>{"mountPoint", "totalBytes", "freeBytes", "availableBytes", "usedBytes"}));
    // The figures come from the machine running the test, so only a lower bound can be stated.
    EXPECT_GT(summary["volume"]["totalBytes"].get<std::uint64_t>(), 0u);
    // Everything but the live volume figures, as the page receives it.
    ordered_json rest = summary;
    // The live figures can change from run to run; without them the rest can be compared as exact
    // text.
    rest.erase("volume");
    // The expected security section is taken from its own command, so the test requires both
    // commands to send the same text without repeating its content here.
    const auto security = home.app.invoke("security_status");
    ASSERT_TRUE(security && security->ok);
    EXPECT_EQ(rest.dump(), R"({"smartClean":null,"duplicates":null,"applications":null,"security":)" +
                               security->json +
                               R"(,"vault":{"initialized":false,"locked":true,"itemCount":0,"retryAfterSeconds":0,)"
                               R"("integrityFailures":0},"recommendations":[]})");
}

TEST(HomeSummary, SmartCleanTotalsComeInThePageKeyOrder) {
    HomeFixture home;
    home.smart_clean();
    // Compares text, so key order counts: scannedAt first, then safe, review and protected.
    // kTotals holds no scannedAt; the value is the finished_at that smart_clean() stored.
    EXPECT_EQ(home.reply()["smartClean"].dump(),
              R"({"scannedAt":"2026-02-01T00:00:00+00:00","safe":{"bytes":1,"count":1},)"
              R"("review":{"bytes":2,"count":2},"protected":{"bytes":3,"count":3}})");
}

// One row of the ranking table. fill runs before the command and check gets the parsed reply; name
// appears in the trace of a failure.
struct Scenario {
    const char* name;
    std::function<void(HomeFixture&)> fill;
    std::function<void(const ordered_json& summary)> check;
};

// Compares the whole list, so an extra entry fails as well as a missing or misplaced one.
void expect_ids(const ordered_json& summary, const std::vector<std::string>& ids) {
    EXPECT_EQ(ids_of(summary["recommendations"]), ids);
}

// Together the rows fix the order: threats, safe groups, duplicates, passwords, review groups,
// unused applications. Size ranks only groups of the same risk against each other. At most five
// groups are kept, and at most six entries in all. The table is built on the first call and then
// shared, so the lambdas must not keep state between runs.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> rows{
        {"three threats come first with their texts",
         [](HomeFixture& home) {
             home.smart_clean();
             home.finding("browser.chrome", 5 * kGB);
             home.threats(3);
         },
         [](const ordered_json& summary) {
             // The threat entry has 0 bytes and still precedes a group of 5 GB, so its place does
             // not come from size.
             EXPECT_EQ(summary["recommendations"][0],
                       highlight("security.threats", "Review 3 detected threat(s)",
                                 "Quarantine files that matched malware signatures", 0, "review", "/protect/scan"));
             // The title differs from both the rule id and the stored name "n": it belongs to the
             // rule, not to the finding.
             EXPECT_EQ(summary["recommendations"][1],
                       highlight("browser.chrome", "Chrome Cache", "1 item(s) \u00b7 cache", 5 * kGB, "safe",
                                 "/clean/smart"));
         }},
        {"safe groups of 5 GB and 2 GB before 9 GB of duplicates",
         [](HomeFixture& home) {
             // The smaller group is stored first, so insertion order cannot produce the expected
             // result. The two Chrome findings add up to 3 + 2 = 5 GB, and the reason shown is the
             // smaller string, "aaa first by bytes" before "cache", although it was stored second.
             home.smart_clean();
             home.finding("system.user_logs", 2 * kGB, "safe", "logs", "old logs");
             home.finding("browser.chrome", 3 * kGB);
             home.finding("browser.chrome", 2 * kGB, "safe", "browser", "aaa first by bytes");
             home.scan("d", "duplicates", "completed", "2026-02-01T00:00:00+00:00",
                       R"({"groups":4,"reclaimableBytes":9000000000})");
         },
         [](const ordered_json& summary) {
             // Duplicates come last with 9 GB, because they carry the risk "review" and rank after
             // the safe groups.
             EXPECT_EQ(summary["recommendations"],
                       ordered_json({highlight("browser.chrome", "Chrome Cache", "2 item(s) \u00b7 aaa first by bytes",
                                               5 * kGB, "safe", "/clean/smart"),
                                     highlight("system.user_logs", "User Logs", "1 item(s) \u00b7 old logs", 2 * kGB,
                                               "safe", "/clean/smart"),
                                     highlight("duplicates", "Duplicate Files", "4 group(s) of identical files",
                                               9 * kGB, "review", "/clean/duplicates")}));
         }},
        {"a mixed group comes after duplicates and passwords",
         [](HomeFixture& home) {
             home.smart_clean();
             // A single review finding of 1 byte turns the whole group of 20 GB into a review
             // group, which moves it behind duplicates and passwords. Its size still counts both
             // findings.
             home.finding("system.temp", 20 * kGB, "safe", "system_junk");
             home.finding("system.temp", 1, "review", "system_junk");
             home.scan("d", "duplicates", "completed", "2026-02-01T00:00:00+00:00", R"({"reclaimableBytes":5})");
             // No weakOrReused is stored, so the title falls back to the sum, 2 + 1 = 3.
             home.passwords(2, 1);
         },
         [](const ordered_json& summary) {
             expect_ids(summary, {"duplicates", "passwords", "system.temp"});
             // The stored summary has no "groups" key; the count is then shown as 0 and the entry
             // is kept.
             EXPECT_EQ(summary["recommendations"][0]["detail"], "0 group(s) of identical files");
             EXPECT_EQ(summary["recommendations"][1],
                       highlight("passwords", "Update 3 weak or reused password(s)", "Analyzed locally in Velmor Vault",
                                 0, "review", "/vault/health"));
             EXPECT_EQ(summary["recommendations"][2]["risk"], "review");
             EXPECT_EQ(summary["recommendations"][2]["sizeBytes"], 20 * kGB + 1);
         }},
        {"a login both weak and reused is one password to update",
         [](HomeFixture& home) { home.passwords(2, 2, 2); },
         [](const ordered_json& summary) {
             EXPECT_EQ(summary["recommendations"][0]["title"], "Update 2 weak or reused password(s)");
         }},
        {"only the exact category developer routes to developer clean",
         [](HomeFixture& home) {
             // Sizes 3, 2 and 1 fix the order of the entries, so the routes can be compared by
             // position. A capital letter or a trailing space is enough to miss the developer
             // route.
             home.smart_clean();
             home.finding("dev.a", 3, "safe", "developer");
             home.finding("dev.b", 2, "safe", "Developer");
             home.finding("dev.c", 1, "safe", "developer ");
         },
         [](const ordered_json& summary) {
             std::vector<std::string> routes;
             for (const auto& entry : summary["recommendations"]) routes.push_back(entry["route"]);
             EXPECT_EQ(routes, (std::vector<std::string>{"/clean/developer", "/clean/smart", "/clean/smart"}));
             EXPECT_EQ(summary["recommendations"][0]["title"], "dev.a");  // no such rule in the catalogue
         }},
        {"seven groups give the five largest; findings without action are left out",
         [](HomeFixture& home) {
             home.smart_clean();
             // Rules r1 to r7 get 1 to 7 GB, so the limit of five groups drops r2 and r1.
             for (int rule = 1; rule <= 7; ++rule) {
                 std::string id = "r";
                 id += std::to_string(rule);  // not "r" + …: g++ 12 warns falsely on that (-Wrestrict)
                 home.finding(id, rule * kGB);
             }
             // If this finding counted, r1 would reach 101 GB and lead the list.
             home.finding("r1", 100 * kGB, "safe", "browser", "kept", "none");
         },
         [](const ordered_json& summary) { expect_ids(summary, {"r7", "r6", "r5", "r4", "r3"}); }},
        {"a group of 0 bytes is last among its risk; categories and reasons take their smallest",
         [](HomeFixture& home) {
             // Both "zero" findings are empty, yet the group is listed with 2 items and the
             // smaller reason, "y". An unfamiliar risk is treated as review, which is why "rev"
             // with 1 byte comes after "zero" with none.
             home.smart_clean();
             home.finding("zero", 0, "safe", "b", "z");
             home.finding("zero", 0, "safe", "a", "y");
             home.finding("some", 1);
             home.finding("rev", 1, "unknown-risk");
         },
         [](const ordered_json& summary) {
             expect_ids(summary, {"some", "zero", "rev"});
             EXPECT_EQ(summary["recommendations"][1]["detail"], "2 item(s) \u00b7 y");
             EXPECT_EQ(summary["recommendations"][2]["risk"], "review");
         }},
        {"unusable totals still give groups",
         [](HomeFixture& home) {
             // The totals cannot be parsed, but the groups are made from the stored findings and
             // do not depend on them.
             home.smart_clean("sc", "not json");
             home.finding("browser.chrome", 1);
         },
         [](const ordered_json& summary) {
             EXPECT_TRUE(summary["smartClean"].is_null());
             expect_ids(summary, {"browser.chrome"});
         }},
        {"all nine candidates give six, the unused applications first cut",
         [](HomeFixture& home) {
             // One threat, two safe groups, duplicates, passwords, three review groups and the
             // unused applications make nine candidates. The limit of six keeps the list up to v1
             // and cuts v2, v3 and the applications, whose 999 bytes do not lift them over smaller
             // entries.
             home.smart_clean();
             home.threats(1);
             home.finding("s1", 50, "safe");
             home.finding("s2", 40, "safe");
             home.finding("v1", 30, "review");
             home.finding("v2", 20, "review");
             home.finding("v3", 10, "review");
             home.scan("d", "duplicates", "completed", "2026-02-01T00:00:00+00:00", R"({"reclaimableBytes":5})");
             home.scan("a", "applications", "completed", "2026-02-01T00:00:00+00:00",
                       R"({"unusedCount":2,"unusedBytes":999})");
             home.passwords(1, 0);
         },
         [](const ordered_json& summary) {
             expect_ids(summary, {"security.threats", "s1", "s2", "duplicates", "passwords", "v1"});
         }},
        {"no reclaimable bytes: no duplicates entry, yet the summary is sent",
         [](HomeFixture& home) {
             home.scan("d", "duplicates", "completed", "2026-02-01T00:00:00+00:00",
                       R"({"groups":4,"reclaimableBytes":0})");
         },
         [](const ordered_json& summary) {
             // Zero reclaimable bytes suppress only the recommendation; the section itself still
             // carries the stored figures.
             expect_ids(summary, {});
             EXPECT_EQ(summary["duplicates"]["groups"], 4);
         }},
        {"two unused applications without a size",
         [](HomeFixture& home) {
             // Unlike duplicates, unused applications are listed even without bytes: the count
             // alone is enough, and the missing size becomes 0.
             home.scan("a", "applications", "completed", "2026-02-01T00:00:00+00:00", R"({"unusedCount":2})");
         },
         [](const ordered_json& summary) {
             EXPECT_EQ(summary["recommendations"],
                       ordered_json({highlight("apps.unused", "2 unused application(s)", "Not opened in the last 90 days",
                                               0, "review", "/clean/applications")}));
         }},
        {"only completed scans count, the newest by finished_at",
         [](HomeFixture& home) {
             // "old" finished in February and "new" in March, so only the findings of "new" may
             // appear.
             home.smart_clean("old");
             home.finding("old.rule", 1, "safe", "browser", "r", "move_to_trash", "old");
             home.scan("new", "smart_clean", "completed", "2026-03-01T00:00:00+00:00", HomeFixture::kTotals);
             home.finding("new.rule", 1, "safe", "browser", "r", "move_to_trash", "new");
             for (const char* status : {"running", "cancelled", "failed"}) {
                 // The status doubles as the scan id, which keeps the ids distinct. These scans
                 // have the latest finish time of all, so they would win if the status were not
                 // checked.
                 home.scan(status, "smart_clean", status, "2026-04-01T00:00:00+00:00", HomeFixture::kTotals);
                 home.finding("bad.rule", 1, "safe", "browser", "r", "move_to_trash", status);
                 home.scan(std::string("d") + status, "duplicates", status, "2026-04-01T00:00:00+00:00",
                           R"({"reclaimableBytes":5})");
             }
             // Older than the unfinished duplicate scans and with nothing to reclaim: a
             // "duplicates" entry in the result could only come from one of those.
             home.scan("d", "duplicates", "completed", "2026-01-01T00:00:00+00:00", R"({"reclaimableBytes":0})");
         },
         [](const ordered_json& summary) {
             expect_ids(summary, {"new.rule"});
             EXPECT_EQ(summary["smartClean"]["scannedAt"], "2026-03-01T00:00:00+00:00");
             EXPECT_EQ(summary["duplicates"]["scannedAt"], "2026-01-01T00:00:00+00:00");
         }},
    };
    return rows;
}

TEST(HomeSummary, RanksTheRecommendationsOfEachStoredState) {
    for (const Scenario& row : scenarios()) {
        SCOPED_TRACE(row.name);
        // A new application per row, so that no row sees the data of another.
        HomeFixture home;
        row.fill(home);
        // A failed insert leaves only exec, so the failure has to be picked up here. The return
        // ends the test, including the rows still to come.
        if (::testing::Test::HasFatalFailure()) return;
        const ordered_json summary = home.reply();
        // reply() gives null on failure, and the checks index a const value, which requires the
        // keys to exist.
        ASSERT_TRUE(summary.is_object());
        row.check(summary);
    }
}

// Calls the ranking without a database. A value counts by its JSON type and not by its numeric
// value.
TEST(HomeSummary, OnlyANonNegativeIntegerCountsAsAWholeNumber) {
    struct Row {
        const char* reclaimable;  // JSON text of the value, or null for a missing key
        bool drawn;
    };
    // 2.0 and 1e3 are whole in value, but the parser stores them as floating point, so they do not
    // count. 0 does count as a number but leaves nothing to reclaim.
    const Row rows[] = {{"3", true},    {"0", false},   {"-1", false},  {"2.0", false},
                        {"2.5", false}, {"\"3\"", false}, {"1e3", false}, {nullptr, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reclaimable ? row.reclaimable : "missing");
        // The first row becomes {"groups":2.0,"reclaimableBytes":3}. The value must outlive the
        // ranking call, because the inputs take only its address.
        const json duplicates =
            json::parse(row.reclaimable ? std::string(R"({"groups":2.0,"reclaimableBytes":)") + row.reclaimable + "}"
                                        : std::string(R"({"groups":2})"));
        // The other inputs keep their defaults, so the list can hold at most the duplicates entry.
        RecommendationInputs inputs;
        inputs.duplicates = &duplicates;
        const ordered_json list = rank_recommendations(inputs);
        ASSERT_EQ(list.size(), row.drawn ? 1u : 0u);
        if (row.drawn) {
            EXPECT_TRUE(list[0]["sizeBytes"].is_number_unsigned());
            EXPECT_EQ(list[0]["detail"], "0 group(s) of identical files");  // groups 2.0 is no whole number
        }
    }
}

TEST(LoadLastScanSummary, PassesOtherKeysStripsListsAndStampsTheScanTime) {
    struct Row {
        const char* name;
        std::optional<std::string> stored;
        // nullopt means that the call succeeds but finds no usable summary.
        std::optional<json> expected;
    };
    const std::string at = "2026-05-05T10:00:00+00:00";
    // The first row loses the lists "largest" and "detections", keeps the nested "x", and has its
    // own scannedAt replaced by the scan's finish time. A stored JSON null is treated like an
    // empty object and gets the stamp; arrays and numbers are rejected as a summary.
    const Row rows[] = {
        {"stripped and restamped", R"({"groups":4,"largest":[1],"detections":[2],"scannedAt":"old","x":{"y":1}})",
         json{{"groups", 4}, {"scannedAt", at}, {"x", {{"y", 1}}}}},
        {"JSON null", "null", json{{"scannedAt", at}}},
        {"not JSON", "{oops", std::nullopt},
        {"an array", "[1,2]", std::nullopt},
        {"a number", "7", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HomeFixture home;
        home.scan("d", "duplicates", "completed", at, row.stored);
        // Two layers: the outer result tells whether the read worked, the inner optional whether
        // there was a usable summary.
        const auto loaded = load_last_scan_summary(*home.app.state->db, "duplicates");
        ASSERT_TRUE(loaded) << error::format_app_error(loaded.error());
        EXPECT_EQ(*loaded, row.expected);
        // An unusable summary must not fail the command: reply() expects success, and the section
        // is null.
        if (!row.expected) {
            EXPECT_TRUE(home.reply()["duplicates"].is_null());
        }
    }
}

TEST(HomeSummary, AStoredValueOfTheWrongTypeFailsTheWholeCommand) {
    HomeFixture home;
    // A completed scan stored without any summary. Text that is not JSON merely leaves its section
    // null, but here the command as a whole reports a database error.
    home.scan("a", "applications", "completed", "2026-01-01T00:00:00+00:00", std::nullopt);
    const auto answer = home.app.invoke("get_home_summary");
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok);
    EXPECT_EQ(json::parse(answer->json)["kind"], "Database");
}

}  // namespace
}  // namespace velmor::home
