/*
 * Runs the large-file and old-file scans through the app's commands on real files and checks the
 * listed entries, their order, the progress events and the stored history. Helpers first give the
 * files a set length or set timestamps, which the scans filter by. The fixture then runs a job to
 * its end and returns its id, progress, final event and result together. Options that are refused
 * up front are sent with invoke instead, because no job exists to wait for.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filesystem/walk.hpp"
#include "finders/file_finders.hpp"
#include "support/scan_job.hpp"
#include "support/temp_tree.hpp"

namespace velmor::finders {
namespace {

using filesystem::FileRecord;
using nlohmann::json;
using test_support::TempTree;
using testing::JobRun;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::int64_t kDay = 86'400;

// Extending an empty file gives it the wanted length without writing data. That suits checks of
// the file's length, but allocated space can stay near zero, so it doesn't suit sizes measured by
// allocation.
std::string make_sparse(TempTree& tree, const std::string& relative, std::uint64_t size) {
    const std::string path = tree.write_file(relative, "");
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
    return path;
}

// utimensat takes the access time first. Call this after the last write to the file, which would
// otherwise move the modification time again.
void set_times(const std::string& path, std::int64_t accessed, std::int64_t modified) {
    const timespec times[2] = {{accessed, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::uint64_t> sizes(const json& entries) {
    std::vector<std::uint64_t> out;
    for (const auto& entry : entries) out.push_back(entry["sizeBytes"]);
    return out;
}

std::vector<std::string> paths(const json& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry["path"]);
    return out;
}

class FileFinders : public ::testing::Test {
protected:
    testing::TestApp app;
    TempTree tree;

    JobRun large(json options) { return testing::run_job(app, "start_large_files_scan", options); }
    JobRun old(json options) { return testing::run_job(app, "start_old_files_scan", options); }
};

TEST_F(FileFinders, LargeFilesHaveAFloorOfOneMebibyte) {
    for (const std::uint64_t size : std::vector<std::uint64_t>{kMiB - 1, kMiB, 4'999'999, 5'000'000}) {
        make_sparse(tree, "files/" + std::to_string(size) + ".mov", size);
    }
    // A requested minimum below 1 MiB is raised to it: 0 and 524,288 both drop the file of
    // 1,048,575 bytes and keep the one of 1,048,576. Above that the request itself counts, and it
    // is inclusive.
    const struct {
        std::uint64_t min_size;
        std::vector<std::uint64_t> listed;
    } cases[] = {
        {0, {5'000'000, 4'999'999, kMiB}},
        {524'288, {5'000'000, 4'999'999, kMiB}},
        {5'000'000, {5'000'000}},
    };
    for (const auto& c : cases) {
        const JobRun run = large({{"roots", {tree.root()}}, {"minSizeBytes", c.min_size}});
        ASSERT_EQ(run.finished["status"], "completed");
        EXPECT_EQ(sizes(run.result), c.listed) << c.min_size;
        EXPECT_EQ(testing::phases(run), std::vector<std::string>{"scanning"});
        // Files too small to be listed still count as scanned.
        EXPECT_EQ(run.progress.back()["filesScanned"], 4);
        const auto history = testing::history_row(app, run.id);
        ASSERT_TRUE(history);
        // The summary covers the listed files: 5,000,000 + 4,999,999 + 1,048,576 = 11,048,575
        // bytes in the first case.
        std::uint64_t total = 0;
        for (const std::uint64_t size : c.listed) total += size;
        EXPECT_EQ(history->summary, (json{{"count", c.listed.size()}, {"totalBytes", total}}));
    }
}

TEST_F(FileFinders, EntryDescribesTheFileAndItsVerdict) {
    const std::string path = make_sparse(tree, "clips/Holiday.MOV", 2 * kMiB);
    set_times(path, 1'600'000'000, 1'500'000'000);
    const JobRun run = large({{"roots", {tree.root()}}, {"minSizeBytes", 0}});
    ASSERT_EQ(run.result.size(), 1u);
    const json& entry = run.result[0];
    EXPECT_EQ(entry["path"], path);
    EXPECT_EQ(entry["name"], "Holiday.MOV");
    EXPECT_EQ(entry["parent"], tree.path("clips"));
    EXPECT_EQ(entry["kind"], "video");
    EXPECT_EQ(entry["sizeBytes"], 2 * kMiB);
    EXPECT_EQ(entry["modifiedAt"], 1'500'000'000);
    EXPECT_EQ(entry["accessedAt"], 1'600'000'000);
    // Some file systems record no creation time, so null is valid too.
    EXPECT_TRUE(entry["createdAt"].is_number_unsigned() || entry["createdAt"].is_null());
    EXPECT_EQ(entry["safety"], "review");
    EXPECT_EQ(entry["safetyReasons"], json::array({"Personal data \u2014 requires your review"}));
    // The ten keys are all checked above, so a new field fails here until it is covered.
    EXPECT_EQ(entry.size(), 10u);
}

TEST_F(FileFinders, LimitCapsAfterSortingAndEqualSizesKeepWalkOrder) {
    const std::string first = make_sparse(tree, "r1/a.bin", 2 * kMiB);
    const std::string second = make_sparse(tree, "r2/b.bin", 2 * kMiB);
    const std::string largest = make_sparse(tree, "r3/c.bin", 3 * kMiB);
    // The equal files lie in separate roots, so their walk order follows this list and not the
    // directory order, which the file system decides.
    const std::vector<std::string> roots = {tree.path("r1"), tree.path("r2"), tree.path("r3")};

    // A limit of 0 still returns one entry. Capping before sorting would give a.bin with 2 MiB
    // instead of c.bin with 3 MiB.
    const JobRun capped = large({{"roots", roots}, {"minSizeBytes", 0}, {"limit", 0}});
    EXPECT_EQ(paths(capped.result), std::vector<std::string>{largest});
    EXPECT_EQ(capped.progress.back()["findings"], 3);  // counted before the cap
    const auto history = testing::history_row(app, capped.id);
    ASSERT_TRUE(history);
    // Count and total are taken after the cap, unlike findings.
    EXPECT_EQ(history->summary, (json{{"count", 1}, {"totalBytes", 3 * kMiB}}));

    const JobRun all = large({{"roots", roots}, {"minSizeBytes", 0}});
    EXPECT_EQ(paths(all.result), (std::vector<std::string>{largest, first, second}));

    // A root given twice lists its files twice.
    const JobRun twice = large({{"roots", {tree.path("r2"), tree.path("r2")}}, {"minSizeBytes", 0}, {"limit", 5}});
    EXPECT_EQ(paths(twice.result), (std::vector<std::string>{second, second}));
}

TEST_F(FileFinders, PackagesAreOneEntryAndHiddenFilesNeedTheOption) {
    // Written in full because the package is sized by allocated space; sparse files could leave it
    // below the 1 MiB floor.
    tree.write_file("lib/Photos.photoslibrary/originals/one.raw", std::string(kMiB, 'a'));
    tree.write_file("lib/Photos.photoslibrary/originals/two.raw", std::string(kMiB, 'b'));
    make_sparse(tree, "lib/.hidden/big.bin", 2 * kMiB);
    const std::uint64_t measured = filesystem::measure_directory(tree.path("lib/Photos.photoslibrary")).allocated_bytes;

    const JobRun run = large({{"roots", {tree.root()}}, {"minSizeBytes", 0}});
    ASSERT_EQ(run.result.size(), 1u) << run.result.dump(1);
    EXPECT_EQ(run.result[0]["path"], tree.path("lib/Photos.photoslibrary"));
    EXPECT_EQ(run.result[0]["sizeBytes"], measured);
    EXPECT_EQ(run.result[0]["kind"], "other");

    const JobRun hidden = large({{"roots", {tree.root()}}, {"minSizeBytes", 0}, {"includeHidden", true}});
    EXPECT_EQ(paths(hidden.result),
              (std::vector<std::string>{tree.path("lib/Photos.photoslibrary"), tree.path("lib/.hidden/big.bin")}));
}

TEST(IsOldFile, NeedsBothTimesStrictlyBeforeTheCutoff) {
    // The calls below use a minimum size of 10 and a cutoff of 1000. The later of the two times
    // decides: 10 and 999 is old, while 10 and 1000 isn't. The size limit is inclusive, so 10
    // passes and 9 doesn't.
    const struct {
        std::int64_t modified, accessed;
        std::uint64_t size;
        bool old;
    } cases[] = {
        {999, 999, 10, true},     {1000, 10, 10, false},  // the later time equals the cutoff
        {10, 1000, 10, false},    {10, 999, 10, true},
        {-400 * kDay, 1001, 10, false},                   // opened after the cutoff
        {999, 999, 9, false},                             // below the minimum size
    };
    for (const auto& c : cases) {
        FileRecord record;
        record.modified = c.modified;
        record.accessed = c.accessed;
        record.size_bytes = c.size;
        EXPECT_EQ(is_old_file(record, 10, 1000), c.old) << c.modified << " " << c.accessed << " " << c.size;
    }
}

TEST_F(FileFinders, OldFilesAreAtLeastReviewAndSayWhy) {
    // The scan measures age against the current time, so the file times are set relative to the
    // real clock. They stay at least a day away from the 30-day limit, so the seconds the test
    // takes don't matter.
    const std::int64_t now = std::time(nullptr);
    const std::string old_doc = tree.write_file("docs/old.txt", std::string(300, 'x'));
    set_times(old_doc, now - 40 * kDay, now - 40 * kDay);
    const std::string opened = tree.write_file("docs/opened.txt", std::string(200, 'x'));
    // Modified 400 days ago but opened yesterday, and the recent access alone keeps it off the
    // list.
    set_times(opened, now - kDay, now - 400 * kDay);
    const std::string fresh = tree.write_file("docs/fresh.txt", std::string(100, 'x'));
    set_times(fresh, now - 29 * kDay, now - 29 * kDay);
    // A cache the policy calls safe: age alone does not make it so.
    const std::string cache = app.home.path() + "/Library/Caches/app/old.db";
    testing::write_file(cache, std::string(100, 'x'));
    set_times(cache, now - 40 * kDay, now - 40 * kDay);

    // The old files listed here have 300 and 100 bytes, so the 1 MiB floor of the large-file scan
    // doesn't apply.
    const JobRun run = old({{"roots", {tree.root(), app.home.path() + "/Library/Caches"}}, {"olderThanDays", 30}});
    ASSERT_EQ(run.finished["status"], "completed");
    EXPECT_EQ(paths(run.result), (std::vector<std::string>{old_doc, cache}));
    const std::string age = "Not opened or modified in over 30 days \u2014 old does not mean unneeded";
    ASSERT_EQ(run.result.size(), 2u);
    EXPECT_EQ(run.result[0]["safety"], "review");
    EXPECT_EQ(run.result[0]["safetyReasons"], json::array({"Personal data \u2014 requires your review", age}));
    EXPECT_EQ(run.result[1]["safety"], "review");
    EXPECT_EQ(run.result[1]["safetyReasons"], json::array({"Regenerable cache, log or temporary data", age}));

    // The largest old file has 300 bytes, so a minimum of 301 leaves nothing, and the result is an
    // empty array, not null.
    const JobRun larger = old({{"roots", {tree.root()}}, {"olderThanDays", 30}, {"minSizeBytes", 301}});
    EXPECT_EQ(larger.result, json::array());
}

TEST_F(FileFinders, AgeOfZeroDaysFailsTheJobNotTheCommand) {
    // The options have the right types, so the command accepts them and gives out a job id; the
    // age is checked once the job runs. The error therefore arrives in the final event, the result
    // stays null and no history row is kept.
    const JobRun run = old({{"roots", {tree.root()}}, {"olderThanDays", 0}});
    EXPECT_FALSE(run.id.empty());
    EXPECT_EQ(run.finished["status"], "failed");
    EXPECT_EQ(run.finished["error"],
              (json{{"kind", "InvalidArgument"}, {"message", "Invalid request: age must be at least one day"},
                    {"path", nullptr}}));
    EXPECT_TRUE(run.result.is_null());
    EXPECT_FALSE(testing::history_row(app, run.id).has_value());
}

// A new home has some of the folders the pages start with and not others: the
// missing ones are left out, never a reason to refuse the scan. A folder the
// user added themselves is still checked.
TEST_F(FileFinders, DefaultFoldersAHomeLacksAreLeftOut) {
    const std::string home = app.home.path();
    testing::write_file(home + "/Downloads/big.iso", "");
    ASSERT_EQ(::truncate((home + "/Downloads/big.iso").c_str(), 2 * kMiB), 0);
    std::filesystem::create_directories(home + "/Documents");  // no Desktop, no Videos
    const auto settings = app.invoke("get_settings");
    ASSERT_TRUE(settings && settings->ok);
    // The defaults still carry the unexpanded ~. The scan resolves it against the test app's home,
    // as the full path in the result below shows.
    const json defaults = json::parse(settings->json)["scanning"]["largeFileRoots"];
    EXPECT_EQ(defaults, json({"~/Downloads", "~/Desktop", "~/Documents", "~/Videos"}));

    const JobRun with_some = large({{"roots", defaults}, {"minSizeBytes", 0}});
    ASSERT_EQ(with_some.finished["status"], "completed") << with_some.finished;
    EXPECT_EQ(paths(with_some.result), std::vector<std::string>{home + "/Downloads/big.iso"});
    const JobRun old_files = old({{"roots", {"~/Documents", "~/Downloads", "~/Desktop"}}, {"olderThanDays", 1}});
    ASSERT_EQ(old_files.finished["status"], "completed") << old_files.finished;

    // With all four default folders gone the scan still completes with an empty list, whereas an
    // empty roots array is refused.
    std::filesystem::remove_all(home + "/Downloads");
    std::filesystem::remove_all(home + "/Documents");
    const JobRun with_none = large({{"roots", defaults}, {"minSizeBytes", 0}});
    ASSERT_EQ(with_none.finished["status"], "completed") << with_none.finished;
    EXPECT_EQ(with_none.result, json::array());

    // Invoked directly because the refusal is the command's own reply. ~/Desktop is missing too
    // but belongs to the defaults, so the error names ~/Films, with its path expanded.
    const auto chosen = app.invoke("start_large_files_scan",
                                   json{{"options", {{"roots", {"~/Desktop", "~/Films"}}, {"minSizeBytes", 0}}}});
    ASSERT_TRUE(chosen);
    ASSERT_FALSE(chosen->ok);
    const json refusal = json::parse(chosen->json);
    EXPECT_EQ(refusal["kind"], "FileNotFound");
    EXPECT_EQ(refusal["path"], home + "/Films");
}

TEST(FinderCommands, RefuseOptionsBeforeAnyJobStarts) {
    testing::TestApp app;
    // Replies are compared as raw text, so wording, key order and quoting all count. The last case
    // has both a relative root and an age of 0; the root is reported because roots are checked
    // before a job starts and the age inside it.
    const struct {
        const char* command;
        json options;
        std::string reply;
    } cases[] = {
        {"start_large_files_scan", {{"roots", {"/tmp"}}},
         "\"invalid args `options` for command `start_large_files_scan`: missing field `minSizeBytes`\""},
        {"start_old_files_scan", {{"roots", {"/tmp"}}},
         "\"invalid args `options` for command `start_old_files_scan`: missing field `olderThanDays`\""},
        {"start_old_files_scan", {{"roots", {"/tmp"}}, {"olderThanDays", 1}, {"limit", "all"}},
         "\"invalid args `options` for command `start_old_files_scan`: invalid type: string \\\"all\\\", expected "
         "u64\""},
        {"start_large_files_scan", {{"roots", json::array()}, {"minSizeBytes", 0}},
         R"({"kind":"InvalidArgument","message":"Invalid request: select at least one folder to scan","path":null})"},
        {"start_old_files_scan", {{"roots", {"relative"}}, {"olderThanDays", 0}},
         R"({"kind":"InvalidPath","message":"Invalid path: relative is not an absolute path","path":null})"},
    };
    for (const auto& c : cases) {
        const auto reply = app.invoke(c.command, json{{"options", c.options}});
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok) << c.command;
        EXPECT_EQ(reply->json, c.reply);
    }
    EXPECT_TRUE(app.state->jobs.list_active_jobs().empty());
}

}  // namespace
}  // namespace velmor::finders
