// The malware scan as a job: the command's refusals, the scopes' folders, the
// walk's rules, the file checks, the stored row, the events and every ending.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "database/connection.hpp"
#include "fakes/replaying_runner.hpp"
#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"
#include "security/program_trust.hpp"
#include "security/scan.hpp"
#include "security/threat_history.hpp"
#include "support/hex.hpp"
#include "support/paths.hpp"
#include "support/scan_job.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"

namespace velmor::security {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Made here, never downloaded: the 68 bytes of the EICAR anti-malware test file.
const std::string kEicar = R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

// Gives lower-case hex, the form in which a definition's value is stored. Tests use it both to
// seed definitions and to work out the hash a detection should carry.
std::string sha256_hex(std::string_view content) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest.data());
    return support::lower_hex(digest);
}

// One scan_history row as read back after a job. The roots stay as raw JSON text so that a test
// can compare them exactly, while the summary is parsed so that its fields can be checked singly.
struct ScanRow {
    std::string status;
    std::string roots_json;
    std::int64_t files_scanned = 0;
    std::int64_t bytes_scanned = 0;
    std::int64_t errors = 0;
    json summary;
};

// Runs whole scans against a throwaway home, database and system tree. A test writes files and
// definitions, calls scan(), which plans, starts and waits for the job, and then compares the
// job's result with what row() and events() read from the database. The optional hook lets a test
// act in the middle of a run, at a phase it picks by name.
class SecurityScanJob : public ::testing::Test {
protected:
    // TempHome follows TMPDIR: the home must not lie in /tmp, where every
    // startup item would run "from a temporary location".
    testing::ScopedEnv tmpdir{"TMPDIR", testing::non_temporary_test_base()};
    // Has to follow tmpdir: members are built in declaration order, and the home folder is placed
    // according to TMPDIR as it stands when this one is built. The strings below read the home
    // path from it in turn.
    testing::TestApp app;
    std::string home = app.home.path();
    std::string downloads = home + "/Downloads";
    test_support::TempTree system_tree;  // beside the home: the system folders of quick and full scans
    std::string system_root = system_tree.root();

    std::string write(const std::string& path, std::string_view content) {
        testing::write_file(path, std::string(content));
        return path;
    }

    // Stores the hash of the content, so a file written with the same bytes becomes a known
    // threat. The source version '7' is what the detection's reason later quotes as "definitions
    // 7".
    void add_definition(std::string_view content, const std::string& name, const std::string& severity) {
        std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.run(
            "INSERT INTO threat_definitions(kind, value, name, severity, source_version) VALUES ('sha256', ?1, ?2, ?3, '7')",
            sha256_hex(content), name, severity));
    }

    // Starts from the environment for this home and redirects only the startup root to the
    // temporary tree, so quick and full scans look for system folders there and not on the machine
    // running the tests.
    SecurityScanEnvironment environment(std::function<void(std::string_view, jobs::JobProgress&)> hook = {}) {
        SecurityScanEnvironment made = security_scan_environment(home, app.state->process_runner);
        made.startup.root = system_root;
        made.after_phase = std::move(hook);
        return made;
    }

    // Plans and starts a scan, then collects the job's run. It returns a value, so it cannot use
    // ASSERT macros; a refusal is recorded with ADD_FAILURE and an empty run comes back, whose
    // fields the caller's own checks then find unset.
    testing::JobRun scan(ScanScope scope, std::vector<std::string> roots, bool hidden_setting = false,
                         std::function<void(std::string_view, jobs::JobProgress&)> hook = {}) {
        SecurityScanEnvironment made = environment(std::move(hook));
        // Planning reads made.startup, so it has to come before made is moved into the job below.
        auto request = plan_security_scan(scope, std::move(roots), hidden_setting, made.startup);
        if (!request) {
            ADD_FAILURE() << request.error().message;
            return {};
        }
        auto id = start_security_scan(app.state, app.app, std::move(*request), std::move(made));
        if (!id) {
            ADD_FAILURE() << id.error().message;
            return {};
        }
        return testing::collect_job_run(app, *id);
    }

    // Reads the stored row under the database mutex. An empty result means that no row has this id
    // or that the query failed; the failure is also recorded as a test failure.
    std::optional<ScanRow> row(const std::string& id) {
        std::lock_guard lock(app.state->db->mutex);
        auto found = database::query_optional(
            app.state->db->connection,
            "SELECT status, roots_json, files_scanned, bytes_scanned, errors, summary_json, kind FROM scan_history "
            "WHERE id = ?1",
            [](database::Statement& r) -> error::Result<ScanRow> {
                // Checked inside the row reader, so every stored scan a test looks at is also
                // confirmed to be filed under this kind.
                EXPECT_EQ(*r.column_text(6), "security");
                return ScanRow{*r.column_text(0), *r.column_text(1), *r.column_int64(2), *r.column_int64(3),
                               *r.column_int64(4), json::parse(*r.column_text(5))};
            },
            id);
        // This tests the outer result, that is, whether the query worked. A row that does not
        // exist is a successful query holding an empty optional, which callers check for
        // themselves.
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }

    // kind and title of every event, oldest first.
    std::vector<std::pair<std::string, std::string>> events() {
        // The history is listed newest first, hence the reverse walk below. The limit of 1000 is
        // far above the handful of events that a test here produces.
        auto listed = list_threat_history(*app.state->db, 1000);
        EXPECT_TRUE(listed);
        std::vector<std::pair<std::string, std::string>> out;
        for (auto it = listed->rbegin(); it != listed->rend(); ++it) out.emplace_back(it->kind, it->title);
        return out;
    }
};

// A multiset keeps duplicates, so a file reported twice shows up as two entries, and the order in
// which findings arrive does not matter.
std::multiset<std::string> detection_paths(const json& detections) {
    std::multiset<std::string> paths;
    for (const json& detection : detections) paths.insert(detection["path"].get<std::string>());
    return paths;
}

// ---- the command ----

struct RefusalCase {
    const char* name;
    // A "roots" value of "FILE" is a placeholder that the test replaces with the path of a real
    // file.
    json payload;
    json expected;  // the error record, or the argument error's text
};

class StartSecurityScanRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StartSecurityScanRefusal, RepliesTheRefusalAndStartsNoJob) {
    testing::TestApp app;
    json payload = GetParam().payload;
    // The table is built before any home folder exists, so the path of a regular file can be
    // filled in only here. The same word in the expected message is replaced further down.
    if (payload.contains("roots") && payload["roots"] == "FILE") {
        const std::string file = app.home.path() + "/notes.txt";
        testing::write_file(file, "x");
        payload["roots"] = json::array({file});
    }
    const auto reply = app.invoke("start_security_scan", payload);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    json expected = GetParam().expected;
    // The unknown scope expects a plain string, and looking up a key in a JSON string throws, so
    // the type is tested first.
    if (expected.is_object() && expected["message"] == "FILE") {
        expected["message"] = "Invalid path: " + app.home.path() + "/notes.txt is not a folder";
    }
    EXPECT_EQ(json::parse(reply->json), expected);
    // A refusal must come before a job is registered; otherwise the caller would get an error
    // while a scan ran on.
    EXPECT_TRUE(app.state->jobs.list_active_jobs().empty());
}

// The record for a request refused because of its arguments. The path is null because the fault
// lies in the request as a whole and not in one file.
json invalid_argument(const std::string& message) {
    return json{{"kind", "InvalidArgument"}, {"message", "Invalid request: " + message}, {"path", nullptr}};
}

// Every entry is an absolute folder that exists, so the count is the one thing left to refuse.
json thirty_three_roots() {
    json roots = json::array();
    for (int i = 0; i < 33; ++i) roots.push_back("/");
    return roots;
}

// A scope is accepted both as a plain word and as an object with a null value, and roots that are
// absent, null or empty get the same refusal. An unknown scope fails earlier, while the arguments
// are decoded, which is why its reply is a text and not an error record.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartSecurityScanRefusal,
    ::testing::Values(
        RefusalCase{"roots_missing", json{{"scope", "custom"}}, invalid_argument("select at least one folder to scan")},
        RefusalCase{"roots_null", json{{"scope", json{{"custom", nullptr}}}, {"roots", nullptr}},
                    invalid_argument("select at least one folder to scan")},
        RefusalCase{"roots_empty", json{{"scope", "custom"}, {"roots", json::array()}},
                    invalid_argument("select at least one folder to scan")},
        RefusalCase{"thirty_three_roots", json{{"scope", "custom"}, {"roots", thirty_three_roots()}},
                    invalid_argument("too many scan locations")},
        RefusalCase{"relative_root", json{{"scope", "custom"}, {"roots", json::array({"Documents"})}},
                    json{{"kind", "InvalidPath"}, {"message", "Invalid path: Documents is not an absolute path"},
                         {"path", nullptr}}},
        RefusalCase{"file_root", json{{"scope", "custom"}, {"roots", "FILE"}},
                    json{{"kind", "InvalidPath"}, {"message", "FILE"}, {"path", nullptr}}},
        RefusalCase{"unknown_scope", json{{"scope", "weekly"}},
                    "invalid args `scope` for command `start_security_scan`: unknown variant `weekly`, expected one "
                    "of `quick`, `full`, `custom`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the startup context by hand, with each folder below one temporary home, so the expected
// lists depend on nothing installed on the machine.
TEST(ScanScopes, QuickAndFullListTheLinuxFoldersThatExistInTableOrder) {
    testing::ScopedEnv tmpdir{"TMPDIR", testing::non_temporary_test_base()};
    testing::TempHome home;
    StartupContext context;
    context.root = home.path() + "/system";
    context.home = home.path();
    context.config_home = home.path() + "/.config";
    context.data_home = home.path() + "/.local/share";
    // Moves the download folder to Fetched. The desktop has no entry in this file, so it is
    // expected at its default place, ~/Desktop.
    testing::write_file(context.config_home + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    // Created in a different order from the one expected below, so the lists cannot pass by
    // following creation order. Candidates that are not created, such as /usr/local, have to be
    // left out.
    for (const std::string folder : {"/Fetched", "/Desktop", "/.config/autostart", "/.local/share/applications",
                                     "/system/etc/systemd/system", "/system/usr/share/applications", "/system/opt"}) {
        fs::create_directories(home.path() + folder);
    }
    const std::string h = home.path();
    EXPECT_EQ(scope_folders(ScanScope::Quick, context),
              (std::vector<std::string>{h + "/Fetched", h + "/Desktop", h + "/.config/autostart",
                                        h + "/system/etc/systemd/system", h + "/system/usr/share/applications",
                                        h + "/.local/share/applications"}));
    // The home folder stands for everything below it, so the download, desktop and autostart
    // folders are not listed again. /opt appears here but not in the quick list.
    EXPECT_EQ(scope_folders(ScanScope::Full, context),
              (std::vector<std::string>{h, h + "/system/usr/share/applications", h + "/system/opt",
                                        h + "/system/etc/systemd/system"}));
    // A custom scan has no folders of its own; they come from the request.
    EXPECT_TRUE(scope_folders(ScanScope::Custom, context).empty());

    // A folder switched off in user-dirs.dirs (pointed at the home folder) is
    // left out rather than read as the whole home.
    testing::write_file(context.config_home + "/user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME\"\n");
    // Desktop still exists on disk, yet it is gone from the list: the entry in user-dirs.dirs
    // decides, and there is no return to the default. The startup folders are unaffected.
    EXPECT_EQ(scope_folders(ScanScope::Quick, context),
              (std::vector<std::string>{h + "/.config/autostart", h + "/system/etc/systemd/system",
                                        h + "/system/usr/share/applications", h + "/.local/share/applications"}));
}

// Through the real dispatcher and the machine's own system folders.
TEST_F(SecurityScanJob, QuickScanReportsAnOwnAutostartEntryRunningAnUnsignedProgramFromTmp) {
    // The finding depends on the program lying in /tmp, so this folder is made there and not in
    // the test home. mkdtemp replaces the X characters in place, which is why it is given the
    // string's own buffer.
    std::string folder = "/tmp/velmor-scan-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string program = folder + "/updater";
    fs::copy_file("/usr/bin/true", program);
    write(home + "/.config/autostart/updater.desktop", "[Desktop Entry]\nType=Application\nExec=" + program + "\n");

    // The root does not exist and the request still succeeds: a quick scan takes its folders from
    // the scope and does not look at the roots sent along.
    const auto reply = app.invoke("start_security_scan", json{{"scope", "quick"}, {"roots", json::array({"/nowhere"})}});
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "");
    const auto run = testing::collect_job_run(app, json::parse(reply->json).get<std::string>());
    // Removed before the checks below, since a failed ASSERT would leave the test and the folder
    // behind.
    fs::remove_all(folder);
    EXPECT_EQ(run.finished["status"], "completed");
    // A quick scan has this fourth phase; a custom scan ends after verifying applications.
    EXPECT_EQ(testing::phases(run), (std::vector<std::string>{"indexing", "checking signatures",
                                                               "verifying applications",
                                                               "checking what starts by itself"}));
    ASSERT_TRUE(run.result.is_object());
    EXPECT_EQ(run.result["scope"], "Quick");
    const json* found = nullptr;
    // Looks for the one entry and does not compare the whole list, because the machine's real
    // system folders are scanned too and may add findings of their own.
    for (const json& detection : run.result["detections"]) {
        if (detection["path"] == home + "/.config/autostart/updater.desktop") found = &detection;
    }
    ASSERT_NE(found, nullptr) << run.result["detections"].dump();
    EXPECT_EQ((*found)["name"], "Autostart entry runs from a hidden or temporary location");
    EXPECT_EQ((*found)["severity"], "high");
    EXPECT_EQ((*found)["engine"], "persistence");
    EXPECT_EQ((*found)["class"], "suspicious");
}

// ---- the job ----

// A finding on a file an installed package owns names the package, which
// the page shows instead of offering quarantine; one question to the
// package system covers every finding.
TEST_F(SecurityScanJob, AFindingNamesThePackageThatOwnsItsFile) {
    const std::string owned = write(downloads + "/owned.bin", "shipped by a package");
    const std::string own = write(downloads + "/own.bin", "written by the user");
    add_definition("shipped by a package", "Trojan.Shipped", "high");
    add_definition("written by the user", "Trojan.Own", "high");
    // The package system is asked about resolved paths, so the recording uses them, while the
    // detection keeps the path as it was walked.
    const std::string owned_real = support::real_path(owned).value();
    std::vector<std::string> asked{owned_real, support::real_path(own).value()};
    // The paths go into the single recorded command in sorted order, so the recording does not
    // depend on which file was found first.
    std::sort(asked.begin(), asked.end());
    // dpkg-query ends with status 1 when one of several paths has no owner, although it still
    // prints the owners it did find. The printed line for owned.bin must therefore count despite
    // the status.
    testing::RecordedRun search{{"/usr/bin/dpkg-query", "--search", "--"}, 1, "velmor-fixture: " + owned_real + "\n", ""};
    search.argv.insert(search.argv.end(), asked.begin(), asked.end());
    auto runner = std::make_shared<testing::ReplayingRunner>();
    runner->add(search);
    app.state->process_runner = runner;
    PackageToolOptions replayed_dpkg;
    // With the database files left unread, ownership has to be asked through the runner, where the
    // replayed answer waits and the calls are counted.
    replayed_dpkg.read_dpkg_database = false;
    set_shared_program_trust_options(runner, replayed_dpkg);

    const testing::JobRun run = scan(ScanScope::Custom, {downloads});
    std::map<std::string, json> package_by_path;
    for (const json& found : run.result["detections"]) package_by_path[found["path"]] = found["package"];
    EXPECT_EQ(package_by_path, (std::map<std::string, json>{{owned, "velmor-fixture"}, {own, nullptr}}));
    // Two findings but one call: the paths are gathered first and asked about together.
    EXPECT_EQ(runner->calls_of("/usr/bin/dpkg-query"), 1U);
}

TEST_F(SecurityScanJob, SmallTreeGivesTheExactResultSummaryRowAndEvents) {
    const std::string known = "known malware body";
    const std::string flat_package = "a flat installer package";
    const std::string inside_bundle = "a file inside a bundle";
    add_definition(known, "Trojan.Known", "high");
    add_definition(flat_package, "Adware.Installer", "medium");
    // The name says what is expected: the bytes match a critical definition, but they lie inside a
    // bundle whose files are not hashed one by one.
    add_definition(inside_bundle, "Never.Reported", "critical");
    const std::string eicar = write(downloads + "/eicar.com", kEicar);
    const std::string known_path = write(downloads + "/tools/known.bin", known);
    const std::string pkg = write(downloads + "/setup.pkg", flat_package);  // a regular file, not a package folder
    write(downloads + "/clean.txt", "nothing to see");
    write(downloads + "/Viewer.app/Contents/payload", inside_bundle);  // one package item, never hashed
    write(downloads + "/.hidden.bin", known);  // hidden entries are off

    const auto run = scan(ScanScope::Custom, {downloads});
    ASSERT_EQ(run.finished["status"], "completed") << run.finished.dump();
    const json& result = run.result;
    std::vector<std::string> keys;
    for (const auto& item : result.items()) keys.push_back(item.key());
    // The JSON object keeps its keys sorted, so this list is alphabetical. Comparing it whole also
    // catches a field that was added by accident.
    EXPECT_EQ(keys, (std::vector<std::string>{"detections", "errors", "filesScanned", "finishedAt", "scanId", "scope",
                                              "skipped", "startedAt"}));
    EXPECT_EQ(result["scanId"], run.id);
    EXPECT_EQ(result["scope"], "Custom");
    EXPECT_EQ(result["skipped"], 0);
    EXPECT_EQ(result["errors"], 0);
    // Four visible files (eicar.com, known.bin, setup.pkg and clean.txt) plus Viewer.app as one
    // item make 5. The hidden file is not counted.
    EXPECT_EQ(result["filesScanned"], 5);
    EXPECT_EQ(testing::phases(run),
              (std::vector<std::string>{"indexing", "checking signatures", "verifying applications"}));

    std::map<std::string, json> by_path;
    for (const json& detection : result["detections"]) by_path[detection["path"]] = detection;
    ASSERT_EQ(by_path.size(), 3U) << result["detections"].dump();
    const json& eicar_found = by_path[eicar];
    EXPECT_EQ(eicar_found["name"], "EICAR-Test-File");
    EXPECT_EQ(eicar_found["severity"], "low");
    // The EICAR check compares content and needs no hash, so none is reported for this file,
    // unlike the two definition matches.
    EXPECT_TRUE(eicar_found["sha256"].is_null());
    EXPECT_EQ(eicar_found["sizeBytes"], kEicar.size());
    const json& known_found = by_path[known_path];
    // The id is new for each detection, so it is copied from the finding itself; all other fields
    // are compared exactly.
    EXPECT_EQ(known_found, (json{{"class", "threat"}, {"engine", "signature"}, {"id", known_found["id"]},
                                 {"name", "Trojan.Known"}, {"package", nullptr}, {"path", known_path},
                                 {"reason", "File hash matches a known malware definition (definitions 7)."},
                                 {"severity", "high"}, {"sha256", sha256_hex(known)}, {"sizeBytes", known.size()}}));
    EXPECT_EQ(by_path[pkg]["name"], "Adware.Installer");
    EXPECT_EQ(by_path[pkg]["sha256"], sha256_hex(flat_package));

    const auto stored = row(run.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "completed");
    EXPECT_EQ(stored->roots_json, R"(["Custom"])");
    // All three findings are threats and their files still exist at the end, so threats and
    // unresolvedThreats agree. The detections are stored just as the result returned them.
    EXPECT_EQ(stored->summary, (json{{"detections", result["detections"]}, {"scope", "Custom"}, {"suspicious", 0},
                                     {"threats", 3}, {"unresolvedThreats", 3}}));
    EXPECT_EQ(stored->files_scanned, 5);
    EXPECT_EQ(stored->errors, 0);
    // Indexing counts the regular files; the checks count them again with the bundle's measured size.
    const std::uint64_t regular = kEicar.size() + known.size() + flat_package.size() + std::string("nothing to see").size();
    // The bundle counts with the space it takes up on disk, which for a small file usually differs
    // from the length of its content.
    const std::uint64_t bundle = filesystem::measure_directory(downloads + "/Viewer.app").allocated_bytes;
    EXPECT_EQ(stored->bytes_scanned, static_cast<std::int64_t>(2 * regular + bundle));

    auto history = events();
    // One start, three detections and one completion.
    ASSERT_EQ(history.size(), 5U);
    EXPECT_EQ(history.front(), (std::pair<std::string, std::string>{"scan_started", "Custom scan started"}));
    std::multiset<std::string> detection_titles;
    // The order of the three detections is not fixed, so their titles are gathered in a multiset.
    // The start and the completion must stay first and last.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(history[i].first, "detection");
        detection_titles.insert(history[i].second);
    }
    EXPECT_EQ(detection_titles, (std::multiset<std::string>{"Detected EICAR-Test-File", "Detected Trojan.Known",
                                                             "Detected Adware.Installer"}));
    EXPECT_EQ(history.back(), (std::pair<std::string, std::string>{"scan_completed", "Custom scan completed"}));
    auto listed = list_threat_history(*app.state->db, 1);
    ASSERT_TRUE(listed && listed->size() == 1);
    EXPECT_EQ(listed->front().detail, "5 files checked, 3 threats, 0 suspicious items");

    // Reads the scan back through the query for the latest completed one, and expects the same id,
    // count and summary as in the row.
    const auto last = last_completed_security_scan(*app.state->db);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ((*last)->id, run.id);
    EXPECT_EQ((*last)->files_scanned, 5);
    EXPECT_EQ(json::parse((*last)->summary_json), stored->summary);
    EXPECT_EQ(app.app->notifications().size(), 1U);
}

// The field seen says whether the entries in and below hidden places of the download folder are
// expected among the findings.
struct HiddenCase {
    const char* name;
    ScanScope scope;
    bool hidden_setting;
    bool seen;
};

class HiddenEntries : public SecurityScanJob, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenEntries, AreCheckedByFullScansAndWhenTheSettingSaysSo) {
    const HiddenCase& c = GetParam();
    write(downloads + "/.hidden.com", kEicar);
    write(downloads + "/.cache/inner.com", kEicar);
    write(downloads + "/visible.com", kEicar);
    // Full scans walk /usr/local and /opt, never the rest of /usr.
    write(system_root + "/usr/local/bin/tool.com", kEicar);
    write(system_root + "/usr/lib/tool.com", kEicar);
    // No roots are passed, since quick and full scans get their folders from the scope.
    const auto run = scan(c.scope, {}, c.hidden_setting);
    ASSERT_EQ(run.finished["status"], "completed");
    std::multiset<std::string> expected{downloads + "/visible.com"};
    if (c.seen) expected.insert({downloads + "/.hidden.com", downloads + "/.cache/inner.com"});
    // The quick scope does not include /usr/local, so this file is expected from the full scan
    // alone.
    if (c.scope == ScanScope::Full) expected.insert(system_root + "/usr/local/bin/tool.com");
    std::multiset<std::string> found;
    for (const json& detection : run.result["detections"]) {
        // These scopes may also report findings from other engines, which have no bearing on the
        // hidden-file rule, so the comparison keeps to signature matches.
        if (detection["engine"] == "signature") found.insert(detection["path"].get<std::string>());
    }
    EXPECT_EQ(found, expected);
}

// The full scan is run with the setting off, which shows that it looks at hidden entries
// regardless of the setting.
INSTANTIATE_TEST_SUITE_P(Scopes, HiddenEntries,
                         ::testing::Values(HiddenCase{"quick_setting_off", ScanScope::Quick, false, false},
                                           HiddenCase{"quick_setting_on", ScanScope::Quick, true, true},
                                           HiddenCase{"full_setting_off", ScanScope::Full, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecurityScanJob, NeverReportsTheQuarantineAgainAndWalksOverlappingRootsTwice) {
    // Names the quarantine folder itself as the root below, so it is the exclusion that has to
    // keep the file out and not the choice of folders.
    write(app.state->quarantine_dir + "/held/eicar.com", kEicar);
    const auto quarantine = scan(ScanScope::Custom, {app.state->quarantine_dir});
    EXPECT_EQ(quarantine.finished["status"], "completed");
    EXPECT_EQ(quarantine.result["detections"], json::array());
    EXPECT_EQ(quarantine.result["filesScanned"], 0);

    const std::string threat = write(downloads + "/Sub/eicar.com", kEicar);
    // Sub is reached once through downloads and once as a root of its own. Roots are not merged,
    // so the single file gives two findings with separate ids and a file count of 2.
    const auto overlapping = scan(ScanScope::Custom, {downloads, downloads + "/Sub"});
    const json& detections = overlapping.result["detections"];
    EXPECT_EQ(detection_paths(detections), (std::multiset<std::string>{threat, threat}));
    ASSERT_EQ(detections.size(), 2U);
    EXPECT_NE(detections[0]["id"], detections[1]["id"]);
    EXPECT_EQ(overlapping.result["filesScanned"], 2);
}

// Describes a cancel request made at one phase and the ending it leads to, since a request that
// comes late no longer turns a scan into a cancelled one.
struct CancelCase {
    const char* name;
    const char* phase;
    const char* status;           // of the job and of the stored row
    std::size_t stored_threats;   // detections in the stored summary
};

class CancelInPhase : public SecurityScanJob, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelInPhase, EndsAsThePhaseAllows) {
    const CancelCase& c = GetParam();
    const std::string threat = write(downloads + "/eicar.com", kEicar);
    // The request comes from within the job, at a known phase, so the outcome does not depend on
    // timing as it would with a cancel sent from the test's own thread.
    const auto run = scan(ScanScope::Quick, {}, false, [&](std::string_view phase, jobs::JobProgress& progress) {
        if (phase == c.phase) progress.control().cancel();
    });
    const bool completed = std::string_view(c.status) == "completed";
    EXPECT_EQ(run.finished["status"], c.status);
    // A cancelled job hands back no result, but its row still exists with a summary, so the checks
    // below read the database for both endings.
    EXPECT_EQ(run.result.is_null(), !completed);
    const auto stored = row(run.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, c.status);
    EXPECT_EQ(stored->summary["threats"], c.stored_threats);
    // The path appears as often as the stored count says, 0 or 1, so the number and the list of
    // detections cannot drift apart.
    EXPECT_EQ(detection_paths(stored->summary["detections"]).count(threat), c.stored_threats);
    const auto history = events();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().first, "scan_started");
    EXPECT_EQ(history.back(), (std::pair<std::string, std::string>{
                                  completed ? "scan_completed" : "scan_cancelled",
                                  std::string("Quick scan ") + (completed ? "completed" : "cancelled")}));
}

// A cancel up to the signature check ends the job as cancelled with no stored threat. From
// verifying applications on, the file findings are already in hand, so the scan ends as completed
// and keeps its 1 threat.
INSTANTIATE_TEST_SUITE_P(
    Phases, CancelInPhase,
    ::testing::Values(CancelCase{"indexing", "indexing", "cancelled", 0},
                      CancelCase{"checking_signatures", "checking signatures", "cancelled", 0},
                      CancelCase{"verifying_applications", "verifying applications", "completed", 1},
                      CancelCase{"startup", "checking what starts by itself", "completed", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecurityScanJob, AThreatDeletedBeforeTheFinishIsNotUnresolved) {
    const std::string threat = write(downloads + "/eicar.com", kEicar);
    const auto run = scan(ScanScope::Custom, {downloads}, false, [&](std::string_view phase, jobs::JobProgress&) {
        // By this phase the file has been matched, so deleting it does not undo the detection.
        if (phase == "verifying applications") fs::remove(threat);
    });
    const auto stored = row(run.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->summary["threats"], 1);
    // Unresolved counts the threats whose files are still there at the finish: 1 was found, its
    // file is gone, so 0 remain.
    EXPECT_EQ(stored->summary["unresolvedThreats"], 0);
}

// A path swapped after the walk for a FIFO (no writer) or a link to /dev/zero
// (endless) must neither hold nor fill the hashing worker.
TEST_F(SecurityScanJob, FilesSwappedForAFifoOrALinkToAnEndlessDeviceCountAsErrors) {
    // At 4096 bytes the files are well above the 128 bytes that the EICAR check accepts, so what
    // this test exercises is hashing.
    const std::string fifo = write(downloads + "/swapped.bin", std::string(4096, 'a'));
    const std::string zero = write(downloads + "/zero.bin", std::string(4096, 'b'));
    const auto run = scan(ScanScope::Custom, {downloads}, false, [&](std::string_view phase, jobs::JobProgress&) {
        // The walk has already recorded both as regular files of 4096 bytes, and their content has
        // not been hashed yet. Swapped earlier, they would be seen by the walk for what they are.
        if (phase != "checking signatures") return;
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fs::remove(zero);
        fs::create_symlink("/dev/zero", zero);
    });
    ASSERT_EQ(run.finished["status"], "completed");
    // Both files fail to hash, which adds 2 errors, yet they still count as scanned and the job
    // completes: one unreadable file does not end a scan.
    EXPECT_EQ(run.result["errors"], 2);
    EXPECT_EQ(run.result["filesScanned"], 2);
}

TEST_F(SecurityScanJob, ADatabaseErrorWhileFinishingFailsTheJobAndKeepsTheRow) {
    write(downloads + "/eicar.com", kEicar);
    const auto run = scan(ScanScope::Custom, {downloads}, false, [&](std::string_view phase, jobs::JobProgress&) {
        if (phase != "verifying applications") return;
        std::lock_guard lock(app.state->db->mutex);
        // The start event is already stored by now. Dropping the table makes the next event insert
        // fail, while scan_history stays usable.
        ASSERT_TRUE(app.state->db->connection.execute("DROP TABLE security_events"));
    });
    EXPECT_EQ(run.finished["status"], "failed");
    EXPECT_EQ(run.finished["error"]["kind"], "Database");
    EXPECT_TRUE(run.result.is_null());
    const auto stored = row(run.id);
    ASSERT_TRUE(stored);
    // The row is finished before the closing events are written, so it already says completed with
    // its 1 threat when the event insert fails and turns the job into a failed one.
    EXPECT_EQ(stored->status, "completed");
    EXPECT_EQ(stored->summary["threats"], 1);
}

}  // namespace
}  // namespace velmor::security
