// The inventory: package owners in two batched runs (recorded and real),
// the records and marks of each application, sorting and the summary, and
// the job through the real dispatcher.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "applications/inventory.hpp"
#include "database/connection.hpp"
#include "support/path_components.hpp"
#include "fakes/replaying_runner.hpp"
#include "jobs/progress.hpp"
#include "support/process.hpp"
#include "support/scan_job.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"

namespace velmor::applications {
namespace {

using nlohmann::json;
using test_support::TempTree;

// The bundle id and the name are the file name with its extension, such as "dpkg.desktop". They
// are read from app.path because the path argument has already been moved from.
DiscoveredApp app_with_program(std::string path, std::string program) {
    DiscoveredApp app;
    app.path = std::move(path);
    app.bundle_id = std::string(support::path_file_name(app.path));
    app.name = app.bundle_id;
    app.program = std::move(program);
    return app;
}

// The list asks dpkg-query, as these tests replay or count.
security::PackageToolOptions dpkg_query_only() {
    security::PackageToolOptions options;
    options.read_dpkg_database = false;
    return options;
}

// dpkg-query's own answer about one field of an installed package.
std::string dpkg_field(const std::string& package, const std::string& field) {
    // Runs outside the recorded runner, so it adds nothing to the counted calls. The format has no
    // newline at its end, so the output can be compared or parsed without trimming; "--" ends the
    // options before the package name.
    const auto run = testing::run_process({"/usr/bin/dpkg-query", "--show", "--showformat=${" + field + "}", "--", package});
    return run.out;
}

TEST(LookUpOwners, AsksOnceForAllProgramsAndMatchesEachPath) {
    testing::TempHome home;
    TempTree tree;
    // This file exists but belongs to no package. Its path differs on every run, which is why the
    // recording needs a replacement for it.
    const std::string unowned = tree.write_file("a.out", "");
    const std::vector<std::string> home_forms{home.path()};
    auto runner = std::make_shared<testing::ReplayingRunner>();
    // The recorded diversion of /usr/bin/pg_config, told of /usr/bin/ls, which every machine has.
    runner->add_fixture("dpkg-query/search_applications",
                        {{"pg_config.libpq-dev", "ls.libpq-dev"}, {"pg_config", "ls"}, {"/tmp/velmor-capture/home/a.out", unowned}});
    // The three packages are the owners expected below: dpkg, libc6:amd64 and postgresql-common.
    runner->add_fixture("dpkg-query/show_three_packages");
    security::ProgramTrust trust(runner, dpkg_query_only());
    std::vector<DiscoveredApp> apps{
        app_with_program(home.path() + "/dpkg.desktop", "/usr/bin/dpkg"),
        app_with_program(home.path() + "/libc.desktop", "/lib/x86_64-linux-gnu/libc.so.6"),  // multiarch
        app_with_program(home.path() + "/ls.desktop", "/usr/bin/ls"),                        // a diverted file
        app_with_program(home.path() + "/unowned.desktop", unowned),
        app_with_program(home.path() + "/flatpak.desktop", "/usr/bin/dpkg"),
        app_with_program(home.path() + "/mine.desktop", home.path() + "/bin/tool"),
    };
    // This app has the same program as apps[0], which dpkg owns, so the missing owner below can
    // only come from the store mark.
    apps[4].store = AppStore::Flatpak;  // a store app is not asked about
    const auto owned = look_up_owners(apps, trust, home_forms);
    // The answers keep the length and order of the input, and the checks below rely on matching
    // indexes.
    ASSERT_EQ(owned.size(), apps.size());
    EXPECT_EQ(owned[0].package, "dpkg");
    EXPECT_EQ(owned[1].package, "libc6:amd64");
    EXPECT_EQ(owned[2].package, "postgresql-common");  // the diverting package, listed first
    // The next three lack an owner for different reasons: no package claims the file, the app
    // comes from a store, and the program lies in the home folder.
    EXPECT_EQ(owned[3].package, std::nullopt);
    EXPECT_EQ(owned[4].package, std::nullopt);
    EXPECT_EQ(owned[5].package, std::nullopt);
    // The facts are optional, so their presence is asserted before they are dereferenced.
    ASSERT_TRUE(owned[1].package_facts);
    // Version and size come from the recording, so they do not depend on what this machine has
    // installed.
    EXPECT_EQ(owned[1].package_facts->version, "2.36-9+deb12u14");
    EXPECT_EQ(owned[1].package_facts->installed_size_kib, 13001U);
    // The number of runs does not grow with the number of applications.
    EXPECT_EQ(runner->calls().size(), 2U);  // one --search, one --show
}

TEST(LookUpOwners, AFailingToolMeansNoOwner) {
    testing::TempHome home;
    // No fixture is added, so the question about owners gets no usable answer.
    auto runner = std::make_shared<testing::ReplayingRunner>();  // starts nothing
    security::ProgramTrust trust(runner, dpkg_query_only());
    const std::vector<std::string> home_forms{home.path()};
    const auto owned = look_up_owners({app_with_program("/usr/share/applications/x.desktop", "/usr/bin/dpkg")}, trust,
                                      home_forms);
    // The application stays in the list when its owner cannot be found; only the package data is
    // missing.
    ASSERT_EQ(owned.size(), 1U);
    EXPECT_EQ(owned[0].package, std::nullopt);
    MeasureContext context{home_forms, {}, {}};
    const InstalledApp app = measure_application(owned[0], context);
    EXPECT_EQ(app.version, std::nullopt);
    EXPECT_TRUE(app.is_system);  // its program lies outside the home folder
}

// For real: one --search run for all paths, a glob character escaped so the
// path matches itself alone, and dpkg's own version and size.
TEST(LookUpOwners, AsksTheRealPackageDatabase) {
    testing::TempHome home;
    TempTree tree;
    const std::string system_entry = tree.write_file("share/applications/dpkg-tool.desktop", "");
    // The file really has a star in its name. As an unescaped dpkg-query pattern it would also
    // match names such as "weird".
    const std::string starred = tree.write_file("bin/we*rd", "");
    auto runner = std::make_shared<testing::RecordingRunner>(support::new_process_runner());
    security::ProgramTrust trust(runner, dpkg_query_only());
    const std::vector<std::string> home_forms{home.path()};
    const auto owned = look_up_owners({app_with_program(system_entry, "/usr/bin/dpkg"),
                                       app_with_program(tree.path("share/applications/starred.desktop"), starred)},
                                      trust, home_forms);
    ASSERT_EQ(owned.size(), 2U);
    // The owner follows from the program: the entry itself lies in the temporary tree, which no
    // package owns.
    EXPECT_EQ(owned[0].package, "dpkg");
    EXPECT_EQ(owned[1].package, std::nullopt);
    const auto calls = runner->calls();
    // Asserted first because the lines below index into both calls. Element 0 of a call is the
    // program and element 1 its first argument.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0][1], "--search");
    // The C++ literal "\\*" is one backslash and a star, so the argument that reaches dpkg-query
    // ends in we\*rd.
    EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), tree.path("bin/we\\*rd")), calls[0].end());
    EXPECT_EQ(calls[1][1], "--show");

    const InstalledApp app = measure_application(owned[0], MeasureContext{home_forms, {}, {}});
    EXPECT_TRUE(app.is_system);
    EXPECT_EQ(app.version, dpkg_field("dpkg", "Version"));
    // dpkg gives Installed-Size in KiB, so the size in bytes is that number times 1024: 13001
    // would become 13,313,024. For a packaged application this stands in place of measuring files.
    EXPECT_EQ(app.size_bytes, std::stoull(dpkg_field("dpkg", "Installed-Size")) * 1024);
    EXPECT_EQ(app.executable, "dpkg");
}

// The same application is measured again after single changes to the context or its own fields, so
// each mark can be traced to the value that sets it.
TEST(MeasureApplication, MarksAndSizesAUserApplication) {
    testing::TempHome home;
    const std::string program = home.path() + "/Applications/Tool.AppImage";
    testing::write_file(program, std::string(10'000, 'x'));
    const std::string entry_path = home.path() + "/.local/share/applications/tool.desktop";
    testing::write_file(entry_path, "[Desktop Entry]\n");
    OwnedApp owned;
    owned.app = app_with_program(entry_path, program);
    owned.app.bundle_id = "tool";
    // There is no package here, so the version has to come from the AppImage.
    owned.app.appimage_version = "2.1";
    MeasureContext context{{home.path()}, {}, {}};
    // The expected size is computed from stat results, because the number of allocated blocks
    // depends on the file system.
    struct stat entry_status {}, program_status {};
    ASSERT_EQ(::stat(entry_path.c_str(), &entry_status), 0);
    ASSERT_EQ(::stat(program.c_str(), &program_status), 0);

    InstalledApp app = measure_application(owned, context);
    EXPECT_FALSE(app.is_system);
    EXPECT_FALSE(app.is_protected);
    EXPECT_FALSE(app.is_app_store);
    EXPECT_EQ(app.version, "2.1");
    EXPECT_EQ(app.executable, "Tool.AppImage");
    // The size is the disk space of entry and program together, and st_blocks counts units of 512
    // bytes. Where each file takes whole 4 KiB blocks, the 10,000 bytes fill 24 units and the
    // short entry 8, so the sum is 32 × 512 = 16,384.
    EXPECT_EQ(app.size_bytes, static_cast<std::uint64_t>(entry_status.st_blocks + program_status.st_blocks) * 512);

    context.protected_ids = {"tool"};
    EXPECT_TRUE(measure_application(owned, context).is_protected);
    context.protected_ids = {"Tool"};  // exact text only
    EXPECT_FALSE(measure_application(owned, context).is_protected);
    // The protected list still holds only "Tool", so the protection comes from the prefix alone.
    // It does not make the application a system one.
    owned.app.bundle_id = "com.apple.tool";
    app = measure_application(owned, context);
    EXPECT_TRUE(app.is_protected);
    EXPECT_FALSE(app.is_system);
    // The store mark alone makes the application a system one, although its files still lie in the
    // home folder.
    owned.app.store = AppStore::Flatpak;
    app = measure_application(owned, context);
    EXPECT_TRUE(app.is_system && app.is_app_store);
}

TEST(AppleBundleId, NeedsTheWholePrefixInItsCase) {
    // The prefix with nothing after it counts, while the same text without its last dot does not.
    EXPECT_TRUE(is_apple_bundle_id("com.apple."));
    EXPECT_TRUE(is_apple_bundle_id("com.apple.Safari"));
    EXPECT_FALSE(is_apple_bundle_id("com.apple"));
    EXPECT_FALSE(is_apple_bundle_id("Com.apple.Safari"));
}

InstalledApp named(std::string name, std::uint64_t size, bool system = false) {
    InstalledApp app;
    app.name = std::move(name);
    app.size_bytes = size;
    app.is_system = system;
    return app;
}

TEST(SummarizeApplications, CountsUserApplicationsAndKeepsTenLargest) {
    // Sorting ignores case: plain byte order would put "Banana" before "apple" and "avocado".
    std::vector<InstalledApp> apps{named("Apple", 1), named("apple", 2), named("Banana", 3), named("avocado", 4)};
    sort_applications(apps);
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "apple", "avocado", "Banana"}));

    const auto cutoff = support::SystemTime(std::chrono::seconds(1'700'000'000));
    std::vector<InstalledApp> many;
    // The names run from "app 10" to "app 20" and the sizes from 100 to 110. Starting at 10 gives
    // every number two digits, so text order and number order agree.
    for (int i = 0; i < 11; ++i) many.push_back(named("app " + std::to_string(10 + i), 100 + static_cast<unsigned>(i)));
    many[3].size_bytes = many[4].size_bytes = 500;  // equal sizes keep name order
    // January 2023 lies before the cutoff in November 2023, so this application counts as unused.
    // Those without a date do not.
    many[0].last_opened = "2023-01-01T00:00:00+00:00";
    many[1].last_opened = "2023-01-01T00:00:00+00:00";
    many[1].is_protected = true;  // protected: never unused
    // The system application is both the largest and old, so it would show up in each figure if
    // system applications were not left out.
    many.push_back(named("system", 1'000'000, true));
    many.back().last_opened = "2023-01-01T00:00:00+00:00";
    // The summary is given a sorted list, on which the name order of equal sizes rests.
    sort_applications(many);
    const json summary = summarize_applications(many, cutoff);
    EXPECT_EQ(summary["count"], 11);
    // Only "app 10" is left: "app 11" is protected and the third old one is a system application.
    // Its 100 bytes are the whole of unusedBytes.
    EXPECT_EQ(summary["unusedCount"], 1);
    EXPECT_EQ(summary["unusedBytes"], 100);
    ASSERT_EQ(summary["largest"].size(), 10U);
    EXPECT_EQ(summary["largest"][0]["name"], "app 13");
    EXPECT_EQ(summary["largest"][1]["name"], "app 14");
    // By size the order is app 13 and 14 with 500, app 20 down to 15, then 12 and 11. That makes
    // ten, so "app 10" drops out here although it still counts as unused. Comparing the whole
    // object also rules out extra keys.
    EXPECT_EQ(summary["largest"][9], (json{{"name", "app 11"}, {"sizeBytes", 101}, {"lastOpened", "2023-01-01T00:00:00+00:00"}}));

    // With no applications, largest is an empty array and not null, so readers of the summary need
    // no special case.
    const json empty = summarize_applications({}, cutoff);
    EXPECT_EQ(empty, (json{{"count", 0}, {"unusedCount", 0}, {"unusedBytes", 0}, {"largest", json::array()}}));
}

// The job through the dispatcher, over a home with two entries and an AppImage.
class ApplicationsJob : public ::testing::Test {
protected:
    testing::TestApp app;
    TempTree system;
    // Must be declared after system, whose path it uses: members are built in the order of
    // declaration and destroyed in reverse.
    testing::ScopedEnv data_dirs{"XDG_DATA_DIRS", system.path("share")};

    void SetUp() override {
        // Set before a job is started, so no test of this fixture reaches the real dpkg through
        // the application state.
        app.state->process_runner = std::make_shared<testing::ReplayingRunner>();  // dpkg gives no answer
        const std::string user = app.home.path() + "/.local/share/applications/";
        // The command names a tool that should not exist, so the entry has no program to add to
        // its size. The two names differ only in case, which makes the order of the list visible.
        testing::write_file(user + "0.desktop", "[Desktop Entry]\nType=Application\nName=Apple\nExec=velmor-absent-tool\n");
        testing::write_file(user + "1.desktop", "[Desktop Entry]\nType=Application\nName=apple\nExec=velmor-absent-tool\n");
        system.write_file("share/applications/b.desktop", "[Desktop Entry]\nType=Application\nName=Banana\nExec=x\n");
        // At 5000 bytes the AppImage is meant to outweigh the small entries and so lead the
        // largest list.
        testing::write_file(app.home.path() + "/Applications/Zed.AppImage", std::string(5000, 'z'));
    }
};

TEST_F(ApplicationsJob, ListsSortedApplicationsAndStoresTheSummary) {
    const auto reply = app.invoke("start_list_applications");
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "");
    // The reply carries only the job id, as a JSON string; the list is fetched after the job has
    // finished.
    const std::string id = json::parse(reply->json);
    const auto finished = testing::wait_for_finish(*app.app, id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "completed");
    // The full list is kept with the job results, while the history row checked below stores the
    // summary and the count.
    const json result = app.state->job_results.get_job_result(id);
    ASSERT_TRUE(result.is_array());
    std::vector<std::string> names;
    for (const auto& item : result) names.push_back(item["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "apple", "Banana", "Zed"}));
    // The bundle id is the entry's file name without .desktop.
    EXPECT_EQ(result[0]["bundleId"], "0");
    // "Banana" comes from the XDG_DATA_DIRS folder, outside the home folder, and is therefore a
    // system application.
    EXPECT_EQ(result[2]["isSystem"], true);
    EXPECT_EQ(result[3]["path"], app.home.path() + "/Applications/Zed.AppImage");
    EXPECT_EQ(result[3]["executable"], "Zed.AppImage");
    // The AppImage has just been written and not read since, so its access time says nothing about
    // a start.
    EXPECT_EQ(result[3]["lastOpened"], nullptr);
    const auto row = testing::history_row(app, id);
    ASSERT_TRUE(row);
    // The summary counts 3 because it leaves out the system application, while files_scanned
    // counts all 4.
    EXPECT_EQ(row->summary["count"], 3);
    EXPECT_EQ(row->summary["largest"][0]["name"], "Zed");
    EXPECT_EQ(row->files_scanned, 4);
}

TEST(ApplicationsJobWithNothingInstalled, CompletesWithAnEmptyListAndAZeroSummary) {
    testing::TestApp app;
    TempTree empty;
    // The share folder is never created, so discovery also has to cope with a data folder that
    // does not exist.
    const testing::ScopedEnv data_dirs("XDG_DATA_DIRS", empty.path("share"));
    auto runner = std::make_shared<testing::ReplayingRunner>();
    app.state->process_runner = runner;
    const auto reply = app.invoke("start_list_applications");
    ASSERT_TRUE(reply && reply->ok);
    const std::string id = json::parse(reply->json);
    const auto finished = testing::wait_for_finish(*app.app, id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "completed");
    EXPECT_EQ(app.state->job_results.get_job_result(id), json::array());
    const auto row = testing::history_row(app, id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->summary, (json{{"count", 0}, {"unusedCount", 0}, {"unusedBytes", 0}, {"largest", json::array()}}));
    EXPECT_TRUE(runner->calls().empty());  // nothing to ask dpkg about
}

TEST_F(ApplicationsJob, StoresNothingWhenCancelledWhileMeasuring) {
    auto control = std::make_shared<jobs::JobControl>();
    // Cancelled before the job begins, so the outcome does not depend on timing.
    control->cancel();
    jobs::JobProgress progress("cancelled-job", "applications", [](const nlohmann::ordered_json&) {}, control);
    // Called directly on this thread, without the dispatcher, so the error itself can be checked.
    const auto outcome = run_applications_job(*app.state, progress, application_roots_from_environment());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, error::ErrorKind::ScanCancelled);
    EXPECT_EQ(progress.files_scanned.load(), 0U);
    // The connection is shared, and its mutex is held for as long as the query uses it.
    std::lock_guard lock(app.state->db->mutex);
    const auto rows = database::query_optional(
        app.state->db->connection, "SELECT id FROM scan_history WHERE id = ?1",
        [](database::Statement& statement) { return statement.column_text(0); }, std::string("cancelled-job"));
    // The outer check says that the query worked, the inner one that it found no row. Without the
    // first, a failed query could pass for an empty history.
    ASSERT_TRUE(rows);
    EXPECT_FALSE(rows->has_value());
}

TEST(ApplicationsJobOnThisMachine, ListsTheRealDesktopEntriesThroughTheCommandLineTool) {
    testing::TempHome home;
    // The tool runs as its own process with an empty home. With both XDG variables unset, the
    // default folders apply, among them /usr/share.
    const auto run = testing::run_process({testing::program_path("velmor-invoke"), "start_list_applications"},
                                          {.env_set = {"HOME=" + home.path()}, .env_unset = {"XDG_DATA_DIRS", "XDG_DATA_HOME"}});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const json list = json::parse(run.out);
    ASSERT_TRUE(list.is_array());
    // The entries this machine's packages install (scripts/setup brings chromium).
    bool found_chromium = false;
    for (const auto& item : list) {
        EXPECT_TRUE(item["isSystem"]) << item;  // nothing of the empty home
        // Other entries differ between machines, so apart from the system mark only chromium is
        // checked in detail.
        if (item["bundleId"] != "chromium") continue;
        found_chromium = true;
        EXPECT_EQ(item["path"], "/usr/share/applications/chromium.desktop");
        EXPECT_EQ(item["executable"], "chromium");
        EXPECT_EQ(item["version"], dpkg_field("chromium", "Version"));
        EXPECT_EQ(item["sizeBytes"], std::stoull(dpkg_field("chromium", "Installed-Size")) * 1024);
        EXPECT_EQ(item["protected"], true);
    }
    // Without this flag the test would pass on a list that lacks chromium, since the checks in the
    // loop would never run.
    EXPECT_TRUE(found_chromium) << run.out;
}

}  // namespace
}  // namespace velmor::applications
