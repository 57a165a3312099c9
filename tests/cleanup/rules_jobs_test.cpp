// Smart Clean and developer scans as jobs: the project walk, the commands,
// progress, pause, resume, cancel and the notification.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "cleanup/smart_clean.hpp"
#include "database/connection.hpp"
#include "jobs/progress.hpp"
#include "jobs/table.hpp"
#include "settings/settings.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"
#include "support/test_state.hpp"

namespace velmor::cleanup {
namespace {

using nlohmann::json;

// These are the values the project walk is expected to put in RuleCandidate::rule_index. They are
// positions, so a change to that numbering has to be repeated here or the walk tests fail.
constexpr std::size_t kCargoTarget = 24;
constexpr std::size_t kNodeModules = 25;
constexpr std::size_t kGradleBuild = 26;
constexpr std::size_t kGradleCache = 27;
constexpr std::size_t kPycache = 28;
constexpr std::size_t kNext = 29;

// Points TMPDIR at a folder of the fake home for the test, so the
// temporary-files rule never looks at the machine's real /tmp.
class ScopedTmpdir {
public:
    // TMPDIR is set first, then the folder is made. mkdir creates just the last path component, so
    // the parent, here the fake home, must exist already.
    explicit ScopedTmpdir(const std::string& folder) : env_("TMPDIR", folder) { ::mkdir(folder.c_str(), 0700); }

private:
    testing::ScopedEnv env_;
};

// Builds a chain of numbered folders: nested("d", 2) gives "d1/d2/". The trailing slash lets
// callers append a file name directly.
std::string nested(std::string_view prefix, int levels) {
    std::string path;
    for (int i = 1; i <= levels; ++i) path += std::string(prefix) + std::to_string(i) + "/";
    return path;
}

// Runs find_project_folders directly on a temporary tree, without the app or a job thread. The
// fixture keeps its own handle on the job control, so a test can cancel the walk through the same
// object that progress holds.
class ProjectWalkTest : public ::testing::Test {
protected:
    test_support::TempTree tree;
    // Must stay declared before progress, whose initializer takes this pointer; members are
    // initialized in declaration order.
    std::shared_ptr<jobs::JobControl> control = std::make_shared<jobs::JobControl>();
    jobs::JobProgress progress{"job", "developer", nullptr, control};

    // Walks the roots and returns rule indexes keyed by path relative to the tree. A failed walk
    // is recorded as a test failure and gives an empty map; EXPECT is used because the ASSERT
    // macros return void and do not compile in a function with a result.
    std::map<std::string, std::size_t> find(const std::vector<std::string>& roots) {
        auto found = find_project_folders(roots, progress);
        EXPECT_TRUE(found);
        std::map<std::string, std::size_t> by_path;
        if (!found) return by_path;
        for (const RuleCandidate& candidate : *found) {
            // The substr drops the tree root and its slash: with root "/t/ab", "/t/ab/code/x"
            // becomes "code/x". emplace reports false for a path already in the map, so a folder
            // found twice fails here instead of being silently merged.
            EXPECT_TRUE(by_path.emplace(candidate.path.substr(tree.root().size() + 1), candidate.rule_index).second)
                << candidate.path;
        }
        return by_path;
    }
};

// One tree holds matches, near misses and folders that must be left alone, and the result is
// compared as a whole map. An extra match therefore fails the test just as a missing one does.
TEST_F(ProjectWalkTest, FindsBuildOutputBesideItsMarkersAndNothingItMustNotEnter) {
    tree.write_file("code/web/package.json", "{}");
    tree.write_file("code/web/node_modules/react/index.js", "x");
    tree.write_file("code/web/node_modules/react/node_modules/inner/index.js", "x");  // inside a match: not entered
    tree.write_file("code/web/.next/cache/x", "x");
    tree.write_file("code/rust/target/debug/app", "x");  // no Cargo.toml beside "target": walked into
    // This marker sits beside the inner target, which can be found only if the walk went through
    // the unmarked outer one.
    tree.write_file("code/rust/target/inner/Cargo.toml", "");
    tree.write_file("code/rust/target/inner/target/debug/app", "x");
    tree.write_file("code/py/pkg/__pycache__/mod.cpython-312.pyc", "x");  // no marker needed
    tree.write_file("code/android/build.gradle.kts", "");
    tree.write_file("code/android/build/outputs/app.apk", "x");
    tree.write_file("code/android/.gradle/8.5/checksums", "x");
    // Each of these folders gets a complete marker and node_modules pair, so its absence from the
    // expected map can only come from the folder being skipped, not from a missing marker.
    for (const char* skipped : {"code/repo/.git", "code/Tool.app", "code/Library"}) {
        tree.write_file(std::string(skipped) + "/package.json", "{}");
        tree.write_file(std::string(skipped) + "/node_modules/x/index.js", "x");
    }
    // Depth 8 is the deepest level looked at: d7's node_modules is there, e8's is one level too deep.
    tree.write_file("code/" + nested("d", 7) + "package.json", "{}");
    // The root "code" counts as depth 0 and d1 to d7 as depths 1 to 7, which puts this
    // node_modules at 8. The one below e8 is at 9 and is left out of the expected map.
    tree.write_file("code/" + nested("d", 7) + "node_modules/x.js", "x");
    tree.write_file("code/" + nested("e", 8) + "package.json", "{}");
    tree.write_file("code/" + nested("e", 8) + "node_modules/x.js", "x");

    const std::map<std::string, std::size_t> expected = {
        {"code/web/node_modules", kNodeModules},
        {"code/web/.next", kNext},
        {"code/rust/target/inner/target", kCargoTarget},
        {"code/py/pkg/__pycache__", kPycache},
        {"code/android/build", kGradleBuild},
        {"code/android/.gradle", kGradleCache},
        {"code/" + nested("d", 7) + "node_modules", kNodeModules},
    };
    EXPECT_EQ(find({tree.path("code")}), expected);
    // The walk counts a finding for each match but adds no bytes, since it locates folders without
    // measuring them. The scanned count must exceed the matches because folders that did not match
    // were visited too.
    EXPECT_EQ(progress.findings.load(), expected.size());
    EXPECT_EQ(progress.bytes_scanned.load(), 0u);
    EXPECT_GT(progress.files_scanned.load(), expected.size());
    EXPECT_EQ(progress.errors.load(), 0u);
}

// Covers three kinds of root: one that is itself a match, one whose name is skipped when met below
// a root, and one that is a symbolic link.
TEST_F(ProjectWalkTest, TheRootItselfIsJudgedButNeverSkipped) {
    tree.write_file("a/package.json", "{}");
    // This folder is passed as a root, so its marker lies in the parent, outside the area being
    // walked, and still has to be seen.
    tree.write_file("a/node_modules/x.js", "x");
    tree.write_file("Library/package.json", "{}");
    tree.write_file("Library/node_modules/x.js", "x");
    tree.write_file("linked/target/debug/app", "x");
    tree.write_file("linked/Cargo.toml", "");
    // As a root the link is followed, and the result keeps the link's name:
    // "link-to-project/target" is expected, not "linked/target".
    tree.make_symlink(tree.path("linked"), "link-to-project");
    const std::map<std::string, std::size_t> expected = {
        {"a/node_modules", kNodeModules},
        {"Library/node_modules", kNodeModules},
        {"link-to-project/target", kCargoTarget},
    };
    EXPECT_EQ(find({tree.path("a/node_modules"), tree.path("Library"), tree.path("link-to-project")}), expected);
}

// Cancelling before the call makes the outcome independent of timing. The tree contains a match,
// yet the walk must return the ScanCancelled error and not an empty or partial list.
TEST_F(ProjectWalkTest, CancelStopsTheWalk) {
    tree.write_file("code/py/__pycache__/m.pyc", "x");
    control->cancel();
    const auto found = find_project_folders({tree.path("code")}, progress);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, error::ErrorKind::ScanCancelled);
}

// Drives scans through the app's commands, as a client would: a start command gives a job id,
// wait_finished blocks until the job ends, and the result, history and notifications are then read
// back. Files and the on_emit hook must be in place before the start command, because the job runs
// on another thread.
class ScanJobs : public ::testing::Test {
protected:
    testing::TestApp app;
    // Declaration order matters: home is read from app, and tmpdir is built from home.
    const std::string home = app.home.path();
    ScopedTmpdir tmpdir{home + "/tmp"};

    [[nodiscard]] std::string at(const std::string& relative) const { return home + "/" + relative; }
    void file(const std::string& relative, const std::string& content = "x") {
        testing::write_file(at(relative), content);
    }

    // Starts a job command; gives the job id.
    std::string start(const std::string& command, json arguments = json::object()) {
        const auto reply = app.invoke(command, std::move(arguments));
        EXPECT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
        return reply ? json::parse(reply->json).get<std::string>() : std::string();
    }

    // Gives a null JSON value both when there is no reply and when the reply itself is null, which
    // is what the cancel test looks for.
    json result_of(const std::string& job_id) {
        const auto reply = app.invoke("get_job_result", json{{"jobId", job_id}});
        return reply ? json::parse(reply->json) : json();
    }

    std::vector<std::string> active_jobs() {
        const auto reply = app.invoke("list_active_jobs");
        return reply ? json::parse(reply->json).get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    std::int64_t history_rows(const std::string& job_id) {
        // The connection belongs to the running app, so the query holds the same mutex that guards
        // it.
        std::lock_guard lock(app.state->db->mutex);
        auto count = database::query_one(
            app.state->db->connection, "SELECT count(*) FROM scan_history WHERE id = ?1",
            [](database::Statement& s) { return s.column_int64(0); }, job_id);
        // A failed query gives -1, so it cannot pass for the 0 rows that some tests expect.
        return count ? *count : -1;
    }

    // Runs `act` on the job thread when the job reports `phase`, once.
    void on_phase(const std::string& phase, std::function<void(jobs::JobControl&)> act) {
        // Install this before starting the job, or the phase may already have passed. The done
        // flag is set before act runs and keeps later events of the same phase from triggering it
        // again; without it, a resumed job that reported the phase once more would be paused
        // again.
        app.app->on_emit = [this, phase, act, done = false](std::string_view event, const nlohmann::ordered_json& payload) mutable {
            if (done || event != "velmor://job-progress" || payload["phase"] != phase) return;
            done = true;
            auto control = app.state->jobs.find_job(payload["jobId"].get<std::string>());
            if (control) act(**control);
        };
    }

    // Maps each finding's path, relative to home, to its rule id, so "<home>/.npm/_cacache"
    // becomes ".npm/_cacache". Every finding must lie below home for the cut to be right.
    static std::map<std::string, std::string> rules_by_path(const json& result, const std::string& home) {
        std::map<std::string, std::string> found;
        for (const json& finding : result["findings"]) {
            found[finding["path"].get<std::string>().substr(home.size() + 1)] = finding["ruleId"];
        }
        return found;
    }
};

TEST_F(ScanJobs, SmartScanReportsItsPhasesStoresItsResultAndNotifies) {
    {
        // A threshold of 0 lets a scan of one tiny file notify. The inner block releases the
        // exclusive lock before the job starts, so the test does not hold up a scan that needs the
        // settings.
        std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->notifications.reclaimable_threshold_gb = 0;
    }
    file("Library/Caches/com.example.app/Cache.db");
    const std::string id = start("start_smart_scan");
    const auto finished = app.app->wait_finished(id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "completed");

    const json result = result_of(id);
    EXPECT_EQ(result["scanId"], id);
    EXPECT_EQ(result["kind"], "smart_clean");
    EXPECT_EQ(result["errors"], 0);
    ASSERT_EQ(result["findings"].size(), 1u);
    EXPECT_EQ(result["findings"][0]["ruleId"], "system.user_caches");
    EXPECT_EQ(result["safe"]["count"], 1);
    EXPECT_EQ(history_rows(id), 1);

    std::vector<std::string> phases;
    for (const auto& event : app.app->events()) {
        if (event.name != "velmor://job-progress") continue;
        const std::string phase = event.payload["phase"];
        // Repeated reports of one phase are folded together: discovering, discovering, measuring
        // gives two entries. Going back to an earlier phase would add a third and fail the
        // comparison.
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"discovering", "measuring"}));

    const auto notifications = app.app->notifications();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].first, "Smart Clean finished");
    // The cache file holds a single byte, which rounds to 0.0 GB in the text.
    EXPECT_EQ(notifications[0].second,
              fmt::format("Your computer has {:.1f} GB of safe-to-clean data.", 0.0));
}

TEST_F(ScanJobs, APausedScanWaitsUntilResumed) {
    file("Library/Caches/com.example.app/Cache.db");
    // The pause is requested on the job thread during the first phase, so the job cannot run to
    // its end before the test gets to it.
    on_phase("discovering", [](jobs::JobControl& control) { control.pause(); });
    const std::string id = start("start_smart_scan");
    // Gives a job that ignored the pause time to finish. The job must still be active afterwards,
    // with no history row written.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(active_jobs(), std::vector<std::string>{id});
    EXPECT_EQ(history_rows(id), 0);

    ASSERT_TRUE(app.invoke("resume_job", json{{"jobId", id}}));
    const auto finished = app.app->wait_finished(id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "completed");
    EXPECT_EQ(history_rows(id), 1);
}

TEST_F(ScanJobs, ACancelledScanStoresNothing) {
    file("Library/Caches/com.example.app/Cache.db");
    // Cancelling in the second phase means discovery has already run, so the test shows that work
    // done up to then is dropped: no history row, no result and no notification.
    on_phase("measuring", [](jobs::JobControl& control) { control.cancel(); });
    const std::string id = start("start_smart_scan");
    const auto finished = app.app->wait_finished(id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "cancelled");
    EXPECT_EQ(history_rows(id), 0);
    EXPECT_TRUE(result_of(id).is_null());
    EXPECT_TRUE(app.app->notifications().empty());
}

TEST_F(ScanJobs, DeveloperScanRefusesBadRootsBeforeAnyJobStarts) {
    // Every entry is an existing folder, so the number of roots is the one thing that can be
    // refused.
    std::vector<std::string> too_many(33, home);
    auto reply = app.invoke("start_developer_scan", json{{"projectRoots", too_many}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(json::parse(reply->json)["kind"], "InvalidArgument");
    EXPECT_EQ(json::parse(reply->json)["message"], "Invalid request: too many scan locations");

    reply = app.invoke("start_developer_scan", json{{"projectRoots", {at("missing")}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->json)["kind"], "FileNotFound");

    // Leaving the argument out is reported differently from a bad value: the reply is a plain JSON
    // string, not an object with a kind.
    reply = app.invoke("start_developer_scan", json::object());
    ASSERT_TRUE(reply);
    EXPECT_TRUE(json::parse(reply->json).get<std::string>().starts_with(
        "invalid args `projectRoots` for command `start_developer_scan`: "));

    // All three refusals came back in the command's own reply, so there must be no active job and
    // no emitted event.
    EXPECT_TRUE(active_jobs().empty());
    EXPECT_TRUE(app.app->events().empty());
}

TEST_F(ScanJobs, DeveloperScanWithoutRootsUsesOnlyTheDeveloperRules) {
    file(".npm/_cacache/index-v5/00/aa");
    file("Library/Caches/com.example.app/Cache.db");  // a Smart Clean system rule's item
    // An empty list is a valid request, unlike the missing argument in the test above; the scan
    // then relies on the rules alone.
    const std::string id = start("start_developer_scan", json{{"projectRoots", json::array()}});
    const auto finished = app.app->wait_finished(id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "completed");
    const json result = result_of(id);
    EXPECT_EQ(result["kind"], "developer");
    EXPECT_EQ(rules_by_path(result, home), (std::map<std::string, std::string>{{".npm/_cacache", "dev.npm"}}));
    EXPECT_TRUE(app.app->notifications().empty());
}

// Checks how overlaps between the project walk and the developer rules are settled, so that no
// folder is reported under two rules and nothing is counted both alone and inside a larger item.
TEST_F(ScanJobs, FoundProjectFoldersWinOverTheRulesTheyMeet) {
    // A found folder that is also a developer rule's item is that project rule's item.
    file("Library/Developer/Xcode/DerivedData/__pycache__/m.pyc");
    file("Library/Developer/Xcode/DerivedData/App-abc/Build/app");
    // A found folder inside a developer rule's whole item: only the inner one is measured.
    file(".cache/uv/proj/package.json", "{}");
    file(".cache/uv/proj/node_modules/x.js");
    file(".cache/uv/wheels/w.whl");

    // The second root starts with "~/" and its match is expected under the fake home, so the scan
    // has to expand the tilde itself.
    const std::string id = start("start_developer_scan",
                                 json{{"projectRoots", {at("Library/Developer/Xcode/DerivedData"), "~/.cache/uv/proj"}}});
    const auto finished = app.app->wait_finished(id);
    ASSERT_TRUE(finished);
    ASSERT_EQ((*finished)["status"], "completed");
    const json result = result_of(id);
    // ".cache/uv" is absent on purpose: once node_modules inside it is found, the outer item is
    // dropped whole, and wheels/w.whl appears in no finding.
    const std::map<std::string, std::string> expected = {
        {"Library/Developer/Xcode/DerivedData/__pycache__", "dev.project.pycache"},
        {"Library/Developer/Xcode/DerivedData/App-abc", "dev.xcode.derived_data"},
        {".cache/uv/proj/node_modules", "dev.project.node_modules"},
    };
    EXPECT_EQ(rules_by_path(result, home), expected);
    // The map comparison above has already shown that a pycache finding exists, so this loop
    // cannot pass by matching nothing.
    for (const json& finding : result["findings"]) {
        if (finding["ruleId"] == "dev.project.pycache") {
            EXPECT_EQ(finding["risk"], "review");  // the project rules' floor
            EXPECT_EQ(finding["action"], "review");
            EXPECT_EQ(finding["name"], "__pycache__");
        }
    }
    EXPECT_EQ(history_rows(id), 1);
}

using Texts = std::pair<std::string, std::string>;

// One row of the table below. configure is a plain function pointer, so it accepts keep or a
// lambda without captures, and an empty expected means no notification may be posted.
struct SmartCleanNotificationCase {
    const char* name;
    void (*configure)(settings::NotificationSettings&);
    std::uint64_t safe_bytes;
    std::optional<Texts> expected;
};

class SmartCleanNotification : public ::testing::TestWithParam<SmartCleanNotificationCase> {};

// Calls smart_clean_notification directly, with no scan. Comparing optionals checks in one step
// both whether something is posted and its exact title and body.
TEST_P(SmartCleanNotification, PostsFromTheThresholdUpOrNothing) {
    const SmartCleanNotificationCase& c = GetParam();
    settings::NotificationSettings s;  // threshold 10 GB
    c.configure(s);
    const auto notification = smart_clean_notification(s, c.safe_bytes);
    std::optional<Texts> texts;
    if (notification) texts = Texts{notification->title, notification->body};
    EXPECT_EQ(texts, c.expected);
}

// Leaves the default settings untouched, for rows that test just the byte count.
void keep(settings::NotificationSettings&) {}
// The body as the user reads it.
std::string reclaimable_body(double gigabytes) {
    // Takes gigabytes of 10^9 bytes, rounded to one decimal: 12'345'678'901 bytes reads as 12.3.
    return fmt::format("Your computer has {:.1f} GB of safe-to-clean data.", gigabytes);
}

// The threshold is inclusive and compared in bytes: 10'000'000'000 posts, while 9'999'999'999 does
// not, although it would also print as 10.0. A threshold of 0 posts even for 0 bytes. The largest
// threshold equals 4'294'967'295'000'000'000 bytes, so the row one byte below it catches a
// conversion done in 32 bits, which would wrap to a smaller limit and post. The last rows show
// that either switch alone silences a large result.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartCleanNotification,
    ::testing::Values(
        SmartCleanNotificationCase{"above", keep, 12'345'678'901ull,
                                   Texts{"Smart Clean finished", reclaimable_body(12.3)}},
        SmartCleanNotificationCase{"at_threshold", keep, 10'000'000'000ull,
                                   Texts{"Smart Clean finished", reclaimable_body(10.0)}},
        SmartCleanNotificationCase{"below", keep, 9'999'999'999ull, std::nullopt},
        SmartCleanNotificationCase{"threshold_zero",
                                   [](settings::NotificationSettings& s) { s.reclaimable_threshold_gb = 0; }, 0,
                                   Texts{"Smart Clean finished", reclaimable_body(0.0)}},
        SmartCleanNotificationCase{"largest_threshold",
                                   [](settings::NotificationSettings& s) { s.reclaimable_threshold_gb = 4'294'967'295u; },
                                   4'294'967'294'999'999'999ull, std::nullopt},
        SmartCleanNotificationCase{"disabled", [](settings::NotificationSettings& s) { s.enabled = false; },
                                   12'345'678'901ull, std::nullopt},
        SmartCleanNotificationCase{"scan_completed_off",
                                   [](settings::NotificationSettings& s) { s.scan_completed = false; },
                                   12'345'678'901ull, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Unreadable folders in a project are counted as errors and reported, without
// failing the scan. Run as an unprivileged user, for whom mode 000 means something.
TEST(DeveloperScanProcess, CountsUnreadableProjectFoldersAsErrors) {
    // Root is needed twice: to give files to another user and to start the child process under
    // that user's id.
    ASSERT_EQ(::geteuid(), 0u) << "run as root to hand the tree to an unprivileged user";
    test_support::TempTree tree;
    const std::string home = tree.make_dir("home");
    tree.write_file("home/code/app/package.json", "{}");
    tree.write_file("home/code/app/node_modules/x.js", "x");
    tree.make_dir("home/code/locked/inside");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    // The recursive iterator yields what is below home but not home itself, so home is handed over
    // separately.
    ASSERT_EQ(::lchown(home.c_str(), 65534, 65534), 0);
    // Mode 000 shuts out the owner too, so the child cannot list this folder even though it now
    // owns it.
    ASSERT_EQ(::chmod(tree.path("home/code/locked").c_str(), 0), 0);

    // The scan runs in its own process, so the change of user does not affect the test, which
    // stays root. HOME points the child at the temporary tree.
    const auto run = testing::run_process(
        {testing::program_path("velmor-invoke"), "start_developer_scan",
         json{{"projectRoots", {home + "/code"}}}.dump()},
        {.env_set = {"HOME=" + home}, .uid = 65534});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const json result = json::parse(run.out);
    EXPECT_EQ(result["kind"], "developer");
    // The locked folder counts once. The folder inside it adds nothing, because the walk cannot
    // see that it exists, and the readable project beside it is still reported.
    EXPECT_EQ(result["errors"], 1);
    ASSERT_EQ(result["findings"].size(), 1u);
    EXPECT_EQ(result["findings"][0]["ruleId"], "dev.project.node_modules");
}

}  // namespace
}  // namespace velmor::cleanup
