// The rule scan engine on a fake home folder: claims, the nested pass, the
// root kinds, risk and confidence, the sort, and the one transaction that
// records a scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"
#include "cleanup/rule_scan.hpp"
#include "cleanup/rules.hpp"
#include "database/connection.hpp"
#include "filesystem/safety.hpp"
#include "jobs/progress.hpp"
#include "jobs/table.hpp"
#include "support/blake3.hpp"
#include "support/test_state.hpp"
#include "support/time.hpp"

namespace velmor::cleanup {
namespace {

using filesystem::Exclusion;
using filesystem::ExclusionKind;
using filesystem::SafetyLevel;

// Seconds in a day. age() subtracts multiples of it from the current Unix time, so an age of 8
// days means a timestamp 691'200 seconds in the past.
constexpr std::int64_t kDay = 86'400;

// Points TMPDIR at a folder of the fake home for the test, so the
// temporary-files rule never looks at the machine's real /tmp.
class ScopedTmpdir {
public:
    // mkdir creates only the last component, so the parent must already exist. In the fixture the
    // parent is the fake home.
    explicit ScopedTmpdir(const std::string& folder) : env_("TMPDIR", folder) { ::mkdir(folder.c_str(), 0700); }

private:
    testing::ScopedEnv env_;
};

// Filled by position in history_row(), so the fields must stay in the order of that SELECT. A
// column added to one has to be added at the same place in the other.
struct HistoryRow {
    std::string kind;
    std::string roots_json;
    std::string status;
    std::string started_at;
    std::string finished_at;
    std::int64_t files_scanned;
    std::int64_t bytes_scanned;
    std::int64_t errors;
    std::string summary_json;
};

// Also filled by position, from the SELECT in result_rows(). The confidence is a double because
// SQLite keeps real numbers in eight bytes, whereas the rules and findings hold a float.
struct ResultRow {
    std::string rule_id, name, path;
    std::int64_t size_bytes, item_count;
    std::string reason, risk;
    double confidence;
    std::string action, category;
};

// Members are built in the order they are declared, and that order matters: home reads app, tmpdir
// needs home, and progress takes control. GoogleTest builds a new fixture for each test, but all
// scans within one test share a single progress object and therefore a single job id.
class RuleScan : public ::testing::Test {
protected:
    testing::TestApp app;
    const std::string home = app.home.path();
    ScopedTmpdir tmpdir{home + "/tmp"};
    // Shared with progress, which is how a test can cancel a scan through this pointer without the
    // scan function taking a separate argument for it.
    std::shared_ptr<jobs::JobControl> control = std::make_shared<jobs::JobControl>();
    // The job id given here doubles as the scan id, so history_row() and result_rows() look up
    // their rows with progress.job_id().
    jobs::JobProgress progress{"3b0c6f5e-0000-4000-8000-000000000001", "smart_clean", nullptr, control};

    [[nodiscard]] std::string at(const std::string& relative) const { return home + "/" + relative; }

    // The default content is one byte because an item that measures zero bytes gives no finding
    // under an ordinary rule. Pass an empty string to test exactly that case.
    std::string file(const std::string& relative, const std::string& content = "x") {
        testing::write_file(at(relative), content);
        return at(relative);
    }

    // Last access and last modification, in days before now.
    void age(const std::string& relative, std::int64_t accessed_days, std::int64_t modified_days) {
        const std::int64_t now = ::time(nullptr);
        // utimensat reads the first entry as the access time and the second as the modification
        // time, the same order as the parameters.
        const timespec times[2] = {{static_cast<time_t>(now - accessed_days * kDay), 0},
                                   {static_cast<time_t>(now - modified_days * kDay), 0}};
        // Stamps a symbolic link itself. If links were followed, ageing tmp/link would change
        // old.log and leave the link looking new, so it would be left out for its age and not for
        // being a link. A failed assertion here ends only this helper; the calling test carries
        // on.
        ASSERT_EQ(::utimensat(AT_FDCWD, at(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << relative;
    }

    // Runs the whole scan on the calling thread, so its rows and counters can be checked as soon
    // as it returns. The counters live in the shared progress object, which is why the test that
    // checks them scans only once.
    error::Result<RuleScanSummary> scan(const std::vector<CleanupRule>& rules,
                                        std::vector<RuleCandidate> extra = {}) {
        return run_rule_scan(*app.state->db, *app.state->safety, "smart_clean", rules, std::move(extra), progress);
    }

    // Every finding as path relative to the home folder -> rule id.
    std::map<std::string, std::string> rules_by_path(const RuleScanSummary& summary) const {
        std::map<std::string, std::string> found;
        for (const CleanupFinding& finding : summary.findings) {
            // Cuts the home prefix by length without comparing it, so each finding has to lie
            // under home: with home "/h", "/h/tmp/a" becomes "tmp/a". Two findings for one path
            // would collapse into a single entry here.
            found[finding.path.substr(home.size() + 1)] = finding.rule_id;
        }
        return found;
    }

    // The pointer refers into the summary's own vector, so the summary must outlive it. A null
    // result means that no finding has exactly this path.
    const CleanupFinding* finding_at(const RuleScanSummary& summary, const std::string& relative) const {
        for (const CleanupFinding& finding : summary.findings) {
            if (finding.path == at(relative)) return &finding;
        }
        return nullptr;
    }

    // Gives nullopt both when there is no row and when the query fails, but a failed query also
    // fails the test through the EXPECT. The row reader dereferences each column, so it relies on
    // none of them being NULL. The mutex guards the connection, so don't call this while already
    // holding it.
    std::optional<HistoryRow> history_row() {
        std::lock_guard lock(app.state->db->mutex);
        auto row = database::query_optional(
            app.state->db->connection,
            "SELECT kind, roots_json, status, started_at, finished_at, files_scanned, bytes_scanned, errors, "
            "summary_json FROM scan_history WHERE id = ?1",
            [](database::Statement& s) -> error::Result<HistoryRow> {
                return HistoryRow{*s.column_text(0),  *s.column_text(1),  *s.column_text(2),
                                  *s.column_text(3),  *s.column_text(4),  *s.column_int64(5),
                                  *s.column_int64(6), *s.column_int64(7), *s.column_text(8)};
            },
            progress.job_id());
        EXPECT_TRUE(row) << row.error().message;
        return row ? *row : std::nullopt;
    }

    // The order by id lets the sort test compare row i with finding i. A failed query marks the
    // test as failed and then yields an empty list, so a later check for emptiness can't hide it.
    std::vector<ResultRow> result_rows() {
        std::lock_guard lock(app.state->db->mutex);
        auto rows = database::query_all(
            app.state->db->connection,
            "SELECT rule_id, name, path, size_bytes, item_count, reason, risk, confidence, action, category "
            "FROM scan_results WHERE scan_id = ?1 ORDER BY id",
            [](database::Statement& s) -> error::Result<ResultRow> {
                return ResultRow{*s.column_text(0),  *s.column_text(1), *s.column_text(2),   *s.column_int64(3),
                                 *s.column_int64(4), *s.column_text(5), *s.column_text(6),   *s.column_double(7),
                                 *s.column_text(8),  *s.column_text(9)};
            },
            progress.job_id());
        EXPECT_TRUE(rows) << rows.error().message;
        return rows ? *rows : std::vector<ResultRow>{};
    }
};

// A rule of the test's own with one Children root.
CleanupRule children_rule(std::string_view id, const std::string& folder, float confidence, SafetyLevel minimum,
                          bool report_only = false) {
    // A Children root offers the direct entries of its folder, not what lies deeper: for "stuff"
    // these are stuff/notes.txt and stuff/kept, but not stuff/kept/file. The folder may be
    // missing, in which case the rule simply contributes nothing, and some tests use this to
    // supply candidates by hand.
    return CleanupRule{.id = id,
                       .title = "Test rule",
                       .category = "system_junk",
                       .description = "Test items.",
                       .impact = "None.",
                       .recovery = "Automatically.",
                       .roots = {ChildrenRoot{folder}},
                       .confidence = confidence,
                       .report_only = report_only,
                       .minimum_risk = minimum};
}

// Apart from what the test app itself sets up, the home holds only the empty tmp folder, which
// must not become a finding. Even a scan that finds nothing has to leave a completed history row.
TEST_F(RuleScan, EmptyHomeRecordsACompletedScanWithZeroTotals) {
    const auto summary = scan(build_smart_clean_rules(home));
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_TRUE(summary->findings.empty());
    EXPECT_EQ(summary->scan_id, progress.job_id());
    // Compared as text, which pins the key order as well as the values. The stored summary_json
    // below has to match the same string.
    EXPECT_EQ(rule_scan_summary_text(*summary),
              R"({"findings":0,"protected":{"bytes":0,"count":0},"review":{"bytes":0,"count":0},"safe":{"bytes":0,"count":0}})");

    const auto row = history_row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, "smart_clean");
    EXPECT_EQ(row->roots_json, "[]");
    EXPECT_EQ(row->status, "completed");
    EXPECT_EQ(row->started_at, summary->started_at);
    EXPECT_EQ(row->finished_at, summary->finished_at);
    EXPECT_TRUE(support::parse_rfc3339_seconds(row->finished_at));
    EXPECT_EQ(row->files_scanned, 0);
    EXPECT_EQ(row->bytes_scanned, 0);
    EXPECT_EQ(row->errors, 0);
    EXPECT_EQ(row->summary_json,
              R"({"findings":0,"protected":{"bytes":0,"count":0},"review":{"bytes":0,"count":0},"safe":{"bytes":0,"count":0}})");
    EXPECT_TRUE(result_rows().empty());
    // The phase is not reset at the end, so the last one stays readable after the scan has
    // returned.
    EXPECT_EQ(progress.phase(), "measuring");
}

TEST_F(RuleScan, CatalogueClaimsFirstDropsContainersAndKeepsIgnoredNamesOut) {
    // Google and Homebrew are themselves entries of Library/Caches, but they contain items claimed
    // by more specific rules. Offering the parent too would count those items twice, so the parent
    // gives way. AndroidStudioNotes therefore appears nowhere: no specific rule takes it, and its
    // parent folder is no longer offered.
    file("Library/Caches/Google/Chrome/Cache/data_0");
    file("Library/Caches/Google/AndroidStudio2024.1/caches/index");
    file("Library/Caches/Google/AndroidStudioNotes");  // a file: not an Android Studio folder
    file("Library/Caches/Arc/Cache/a");
    file("Library/Caches/company.thebrowser.Browser/b");
    file("Library/Caches/Homebrew/wget--1.24.tar.gz");
    file("Library/Caches/CloudKit/records");
    // This pair needs a case-sensitive file system; elsewhere both names would lead to one folder.
    file("Library/Caches/cloudkit/records");  // differs only in case: offered
    file("Library/Caches/com.example.app/Cache.db");
    file("Library/Caches/.DS_Store");
    file("Library/Logs/app.log");
    file("Library/Logs/Velmor One/velmor.log.2024-05-01");
    file("Library/Logs/DiagnosticReports/App-2024.ips");
    file(".ollama/models/blobs/sha256-1");
    file("Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", "");
    ASSERT_EQ(::mkdir(at(".Trash").c_str(), 0700), 0);

    const auto summary = scan(build_smart_clean_rules(home));
    ASSERT_TRUE(summary) << summary.error().message;
    // The whole map is compared, so an unexpected extra finding fails the test just as a missing
    // one does. That is what proves that CloudKit, .DS_Store and the Velmor One log folder stay
    // out.
    const std::map<std::string, std::string> expected = {
        {"Library/Caches/Google/Chrome", "browser.chrome"},
        {"Library/Caches/Arc", "browser.arc"},
        {"Library/Caches/company.thebrowser.Browser", "browser.arc"},
        {"Library/Caches/Google/AndroidStudio2024.1", "dev.android_studio"},
        {"Library/Caches/Homebrew/wget--1.24.tar.gz", "dev.homebrew"},
        {".ollama/models", "ai.ollama.models"},
        {"Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", "dev.docker.disk"},
        {"Library/Caches/cloudkit", "system.user_caches"},
        {"Library/Caches/com.example.app", "system.user_caches"},
        {"Library/Logs/app.log", "system.user_logs"},
        {"Library/Logs/DiagnosticReports/App-2024.ips", "system.crash_reports"},
        {".Trash", "system.trash"},
    };
    EXPECT_EQ(rules_by_path(*summary), expected);

    // A whole root names its items after the rule; the others by file name.
    EXPECT_EQ(finding_at(*summary, "Library/Caches/company.thebrowser.Browser")->name, "Arc Cache");
    EXPECT_EQ(finding_at(*summary, "Library/Caches/com.example.app")->name, "com.example.app");

    // Report-only items are shown, never offered, and count as protected.
    const CleanupFinding* docker = finding_at(*summary, "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw");
    EXPECT_EQ(docker->size_bytes, 0u);
    EXPECT_EQ(docker->item_count, 1u);
    EXPECT_EQ(docker->action, CleanupAction::None);
    EXPECT_EQ(docker->risk, SafetyLevel::Protected);
    const CleanupFinding* trash = finding_at(*summary, ".Trash");
    EXPECT_EQ(trash->action, CleanupAction::None);
    // Relies on the safety levels being declared in rising order, with Review below Protected.
    EXPECT_GE(trash->risk, SafetyLevel::Review);
    EXPECT_EQ(finding_at(*summary, ".ollama/models")->action, CleanupAction::None);
    // The three are Docker.raw, .Trash and .ollama/models. Report-only items go into this total
    // whatever their own risk is, so for .Trash a risk of Review would be enough.
    EXPECT_EQ(summary->protected_.count, 3u);

    // A finding carries its rule's texts.
    const auto rules = build_smart_clean_rules(home);
    // The id must exist in the catalogue, since the search result is dereferenced without a check.
    // The lambda returns a copy of the rule.
    const auto rule_named = [&](std::string_view id) {
        return *std::find_if(rules.begin(), rules.end(), [&](const CleanupRule& rule) { return rule.id == id; });
    };
    EXPECT_EQ(trash->reason, rule_named("system.trash").description);
    EXPECT_EQ(trash->recovery, rule_named("system.trash").recovery);
    EXPECT_EQ(docker->impact, rule_named("dev.docker.disk").impact);

    // A regenerable cache: safe, offered for the Trash, the rule's own confidence.
    const CleanupFinding* cache = finding_at(*summary, "Library/Caches/com.example.app");
    EXPECT_EQ(cache->risk, SafetyLevel::Safe);
    EXPECT_EQ(cache->action, CleanupAction::MoveToTrash);
    // The float 0.9f is slightly below 0.9, and widening it to double for JSON makes the
    // difference visible, hence 0.8999999761581421.
    EXPECT_EQ(nlohmann::json(*cache).dump().find(R"("confidence":0.8999999761581421)") != std::string::npos, true);
    // Each finding falls into exactly one of the three totals.
    EXPECT_EQ(summary->safe.count + summary->review.count + summary->protected_.count, summary->findings.size());
}

TEST_F(RuleScan, ExtensionAndAgeRootsOfferOnlyOldEnoughMatches) {
    struct Item {
        const char* path;
        std::int64_t accessed_days;
        std::int64_t modified_days;
        const char* rule;  // nullptr: never offered
    };
    // Pairs of items fix each limit from both sides. Installers go by modification time alone: 8
    // days is enough though the file was read today, 6 days is not, and the extension matches in
    // any case. "dmg" and ".pkg" fail because neither has a name followed by an extension. Old
    // downloads and temporary files need both times to be old, so a file modified 200 days ago but
    // read yesterday stays, and so does half-used.log at 1 and 5 days. For Whisper, large.bin is
    // old enough but has the wrong extension.
    const std::vector<Item> items = {
        {"Downloads/Setup.DMG", 0, 8, "downloads.installers"},
        {"Downloads/fresh.dmg", 0, 6, nullptr},
        {"Downloads/ancient.pkg", 200, 200, "downloads.installers"},  // the earlier rule claims it
        {"Downloads/report.pdf", 200, 200, "downloads.old"},
        {"Downloads/read-lately.pdf", 1, 200, nullptr},
        {"Downloads/.DS_Store", 200, 200, nullptr},
        {"Desktop/Tool.xip", 0, 10, "downloads.installers"},
        {"Desktop/dmg", 0, 10, nullptr},
        {"Desktop/.pkg", 0, 10, nullptr},
        {".cache/whisper/base.pt", 0, 2, "ai.whisper"},
        {".cache/whisper/tiny.pt", 0, 0, nullptr},
        {".cache/whisper/large.bin", 0, 5, nullptr},
        {"tmp/build.log", 4, 4, "system.temp"},
        {"tmp/today.log", 0, 0, nullptr},
        {"tmp/half-used.log", 1, 5, nullptr},
    };
    for (const Item& item : items) {
        file(item.path);
        // Ageing has to follow the write, because writing stamps the file with the current time.
        age(item.path, item.accessed_days, item.modified_days);
    }
    const auto summary = scan(build_smart_clean_rules(home));
    ASSERT_TRUE(summary) << summary.error().message;
    const auto found = rules_by_path(*summary);
    for (const Item& item : items) {
        SCOPED_TRACE(item.path);
        const auto it = found.find(item.path);
        if (item.rule == nullptr) {
            EXPECT_EQ(it, found.end());
        } else {
            ASSERT_NE(it, found.end());
            EXPECT_EQ(it->second, item.rule);
        }
    }
}

// The temporary folder is shared on a multi-user system: only the user's own
// files and folders are offered, never sockets, pipes, links or dot-names, and
// never another user's files.
TEST_F(RuleScan, TemporaryFilesAreOnlyTheUsersOwnPlainEntries) {
    // Only root may give a file away with chown, so the test fails at once with a clear message
    // instead of later at the chown.
    ASSERT_EQ(::geteuid(), 0u) << "run as root to give a file to another user";
    file("tmp/old.log");
    // The file inside is never aged, yet old-folder is expected among the findings: for a folder
    // the rule goes by the folder's own times.
    file("tmp/old-folder/part");
    file("tmp/.X11-unix/X0");
    file("tmp/theirs.log");
    ASSERT_EQ(::chown(at("tmp/theirs.log").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkfifo(at("tmp/pipe").c_str(), 0600), 0);
    // The target is an old file of the user's own that is itself offered, so only being a link can
    // keep this entry out.
    ASSERT_EQ(::symlink("old.log", at("tmp/link").c_str()), 0);
    // All six entries get the same age once everything exists, because creating a file in a folder
    // renews the folder's modification time. With age ruled out, the four that are missing from
    // the result are missing for their owner, type or name.
    for (const char* name : {"tmp/old.log", "tmp/old-folder", "tmp/.X11-unix", "tmp/theirs.log", "tmp/pipe",
                             "tmp/link"}) {
        age(name, 5, 5);
    }
    const auto summary = scan(build_smart_clean_rules(home));
    ASSERT_TRUE(summary) << summary.error().message;
    const std::map<std::string, std::string> expected = {{"tmp/old.log", "system.temp"},
                                                         {"tmp/old-folder", "system.temp"}};
    EXPECT_EQ(rules_by_path(*summary), expected);
}

TEST_F(RuleScan, PolicyRaisedRiskCapsConfidenceAndDecidesTheAction) {
    file("stuff/notes.txt");             // not regenerable: the policy asks for review
    file("stuff/kept/file");             // under a path exclusion: protected
    file("Library/Caches/tool/cache");   // regenerable: safe
    app.state->safety->set_exclusions({Exclusion{.id = "e1",
                                                  .kind = ExclusionKind::Path,
                                                  .value = at("stuff/kept"),
                                                  .note = std::nullopt,
                                                  .created_at = "2024-01-01T00:00:00+00:00"}});

    // The expected risk is the stricter of the rule's minimum and the policy's verdict on the
    // item.
    struct Case {
        const char* name;
        CleanupRule rule;
        const char* item;
        SafetyLevel risk;
        CleanupAction action;
        float confidence;
    };
    // When the policy raises the risk above the rule's minimum, confidence is capped at 0.5: a
    // Safe rule at 0.98 meeting a Review verdict drops to 0.5, while a Review rule meeting the
    // same verdict keeps 0.98. The cap never lifts a value, so 0.4 stays 0.4. The action follows
    // the final risk: Safe goes to the Trash, Review asks, and Protected does nothing. A
    // report-only rule gives None even for a Safe item.
    const std::vector<Case> cases = {
        {"safe rule, review verdict", children_rule("t.safe", at("stuff"), 0.98f, SafetyLevel::Safe), "stuff/notes.txt",
         SafetyLevel::Review, CleanupAction::Review, 0.5f},
        {"review rule, review verdict", children_rule("t.review", at("stuff"), 0.98f, SafetyLevel::Review),
         "stuff/notes.txt", SafetyLevel::Review, CleanupAction::Review, 0.98f},
        {"review rule, excluded item", children_rule("t.review", at("stuff"), 0.98f, SafetyLevel::Review), "stuff/kept",
         SafetyLevel::Protected, CleanupAction::None, 0.5f},
        {"low confidence stays low", children_rule("t.low", at("stuff"), 0.4f, SafetyLevel::Safe), "stuff/notes.txt",
         SafetyLevel::Review, CleanupAction::Review, 0.4f},
        {"safe rule, safe verdict", children_rule("t.cache", at("Library/Caches/tool"), 0.9f, SafetyLevel::Safe),
         "Library/Caches/tool/cache", SafetyLevel::Safe, CleanupAction::MoveToTrash, 0.9f},
        {"report-only rule, safe verdict",
         children_rule("t.report", at("Library/Caches/tool"), 0.9f, SafetyLevel::Safe, /*report_only=*/true),
         "Library/Caches/tool/cache", SafetyLevel::Safe, CleanupAction::None, 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases run under the same job id, so storing a scan must also work when that id
        // already has rows.
        const auto summary = scan({c.rule});
        ASSERT_TRUE(summary) << summary.error().message;
        const CleanupFinding* finding = finding_at(*summary, c.item);
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ(finding->risk, c.risk);
        EXPECT_EQ(finding->action, c.action);
        EXPECT_EQ(finding->confidence, c.confidence);
        EXPECT_FALSE(finding->safety_reasons.empty());
    }
}

TEST_F(RuleScan, CallerCandidatesComeFirstAndZeroByteItemsOnlyShowUnderReportOnlyRules) {
    file("projects/app/node_modules/index.js");
    file("projects/empty.txt", "");
    // The number in each candidate below is an index into this list: 0 is t.normal and 1 is
    // t.report. Reordering the rules would silently change what the candidates mean.
    const std::vector<CleanupRule> rules = {
        children_rule("t.normal", at("projects"), 0.9f, SafetyLevel::Review),
        children_rule("t.report", at("nowhere"), 1.0f, SafetyLevel::Protected, /*report_only=*/true),
    };
    const std::vector<RuleCandidate> extra = {
        {at("projects/app/node_modules"), 1},
        {at("projects/app/node_modules"), 0},  // the same path again: dropped
        {at("projects/other"), 7},             // no such rule: dropped
        {at("projects/vanished"), 1},          // report-only and missing: shown with nothing known
        {at("projects/gone"), 0},              // missing: measured 0 bytes, no finding
    };
    const auto summary = scan(rules, extra);
    ASSERT_TRUE(summary) << summary.error().message;

    // "projects/app" (from the Children root) contains a claimed item and gives way.
    const std::map<std::string, std::string> expected = {{"projects/app/node_modules", "t.report"},
                                                         {"projects/vanished", "t.report"}};
    EXPECT_EQ(rules_by_path(*summary), expected);
    const CleanupFinding* vanished = finding_at(*summary, "projects/vanished");
    EXPECT_EQ(vanished->size_bytes, 0u);
    EXPECT_EQ(vanished->item_count, 1u);
    EXPECT_FALSE(vanished->modified_at);
    EXPECT_EQ(vanished->action, CleanupAction::None);
    EXPECT_TRUE(finding_at(*summary, "projects/app/node_modules")->modified_at);
    // Every measured candidate counts as scanned: node_modules, vanished, gone, empty.txt.
    EXPECT_EQ(progress.total.load(), 4u);
    EXPECT_EQ(progress.files_scanned.load(), 4u);
    // Of the four measured items, gone and empty.txt came to zero bytes under t.normal, an
    // ordinary rule, so they count as scanned but not as findings.
    EXPECT_EQ(progress.findings.load(), 2u);
}

TEST_F(RuleScan, SortsLargestFirstStablyAndStoresRowsInThatOrder) {
    const std::vector<std::string> names = {"a", "b", "big", "c"};
    for (const std::string& name : names) file("items/" + name, name == "big" ? std::string(20'000, 'x') : "x");
    // The root folder does not exist, so the candidates come only from the caller, in a known
    // order.
    const std::vector<CleanupRule> rules = {children_rule("t.items", at("nowhere"), 0.9f, SafetyLevel::Review)};
    std::vector<RuleCandidate> extra;
    for (const std::string& name : names) extra.push_back({at("items/" + name), 0});

    const auto first = scan(rules, extra);
    ASSERT_TRUE(first) << first.error().message;
    std::vector<std::string> order;
    for (const CleanupFinding& finding : first->findings) order.push_back(finding.name);
    // The files a, b and c are the same size, so they keep the order in which they were supplied,
    // and only big moves, from third place to first.
    EXPECT_EQ(order, (std::vector<std::string>{"big", "a", "b", "c"}));

    const std::vector<ResultRow> rows = result_rows();
    ASSERT_EQ(rows.size(), first->findings.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CleanupFinding& finding = first->findings[i];
        SCOPED_TRACE(finding.path);
        EXPECT_EQ(rows[i].rule_id, "t.items");
        EXPECT_EQ(rows[i].name, finding.name);
        EXPECT_EQ(rows[i].path, finding.path);
        EXPECT_EQ(rows[i].size_bytes, static_cast<std::int64_t>(finding.size_bytes));
        EXPECT_EQ(rows[i].item_count, 1);
        EXPECT_EQ(rows[i].reason, "Test items.");
        EXPECT_EQ(rows[i].risk, "review");
        // The expected value must start from the float: the stored number is 0.9f widened to
        // double, which does not equal the double 0.9.
        EXPECT_EQ(rows[i].confidence, static_cast<double>(0.9f));
        EXPECT_EQ(rows[i].action, "review");
        EXPECT_EQ(rows[i].category, "system_junk");
    }
    const auto history = history_row();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->files_scanned, 4);
    // All four findings are rated Review, so the total of that group alone equals the bytes
    // scanned.
    EXPECT_EQ(history->bytes_scanned, static_cast<std::int64_t>(first->review.bytes));

    // The id is the path's BLAKE3, so a second scan gives the same ids.
    const auto second = scan(rules, extra);
    ASSERT_TRUE(second) << second.error().message;
    for (std::size_t i = 0; i < first->findings.size(); ++i) {
        // The id keeps the first 16 hex digits of the hash, which is 64 bits. It depends on the
        // path alone, not on the scan, the rule or the size.
        EXPECT_EQ(first->findings[i].id, support::blake3_hex(first->findings[i].path).substr(0, 16));
        EXPECT_EQ(second->findings[i].id, first->findings[i].id);
    }
}

TEST_F(RuleScan, AFailurePartWayThroughTheResultRowsLeavesNoTrace) {
    // More than a hundred items, so that the failure strikes in the middle of the rows, with some
    // before it and some after.
    for (int i = 0; i < 120; ++i) file("Library/Caches/Homebrew/bottle-" + std::to_string(i));
    {
        std::lock_guard lock(app.state->db->mutex);
        // Fires on the hundredth row: before that insert, 99 rows with the same scan id exist.
        // ABORT undoes only the failing statement and leaves the transaction open, so removing the
        // earlier 99 rows depends on the scan rolling back. A TEMP trigger exists only on the
        // connection that made it, so this must be the connection the scan writes through.
        ASSERT_TRUE(app.state->db->connection.execute(
            "CREATE TEMP TRIGGER fail_hundredth_row BEFORE INSERT ON main.scan_results "
            "WHEN (SELECT count(*) FROM main.scan_results WHERE scan_id = NEW.scan_id) >= 99 "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
    }
    const auto failed = scan(build_smart_clean_rules(home));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, error::ErrorKind::Database);
    EXPECT_FALSE(history_row());
    EXPECT_TRUE(result_rows().empty());

    {
        std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.execute("DROP TRIGGER fail_hundredth_row"));
    }
    // Repeats the scan under the same id on the same connection. It can succeed only if the failed
    // attempt left neither an open transaction nor conflicting rows behind.
    const auto stored = scan(build_smart_clean_rules(home));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(result_rows().size(), 120u);
}

TEST_F(RuleScan, ACancelledScanWritesNothing) {
    file("Library/Caches/Homebrew/bottle");
    // Cancelled before the scan starts, with one item waiting to be found. The scan must report
    // this as its own kind of error, and not as a completed scan without findings.
    control->cancel();
    const auto summary = scan(build_smart_clean_rules(home));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind, error::ErrorKind::ScanCancelled);
    EXPECT_FALSE(history_row());
}

}  // namespace
}  // namespace velmor::cleanup
