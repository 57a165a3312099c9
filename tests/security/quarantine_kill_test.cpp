// Quarantining file after file, killed with SIGKILL at points spread over the
// work: after the next start every file is at its place or listed in
// Quarantine and restorable, and the folder holds nothing without a record.
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/kill_run.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

using nlohmann::json;
using testing::read_text;

// Must stay well above the largest kill point, 80, so that there is still work in progress when
// the signal comes.
constexpr std::size_t kFiles = 200;
// How many files are stored when the kill comes; 0 kills as soon as the folder
// exists. Each quarantine asks the package system who owns the file, so the
// points stay early enough to be reached well within the wait.
constexpr std::array<std::size_t, 5> kKillPoints{0, 1, 15, 40, 80};

// Looks at the entry itself through lstat, so it also finds a stored file whose mode forbids
// reading it, and a link whose target is gone.
bool exists(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}

// The number makes each content unique and the tail varies its length, so swapped and truncated
// files both show. File 88 ends in 88 letters, file 89 in none, and file 90 reads "sample 90 q".
std::string content_of(std::size_t i) { return fmt::format("sample {} {}", i, std::string(i % 89, 'q')); }

struct Findings {
    // Has to be declared before `folder` and `database`: members are initialised in declaration
    // order, and both paths are built from home.path().
    testing::ShortHome home;
    std::vector<std::string> paths;
    std::string folder;
    std::string database;

    Findings() : folder(home.path() + "/.local/share/ai.velmor.one/Quarantine"),
                 database(home.path() + "/.local/share/ai.velmor.one/velmor.db") {
        json detections = json::array();
        for (std::size_t i = 0; i < kFiles; ++i) {
            // File names are padded to three digits but finding ids are not: file 7 is ".../q/007"
            // with the id "d7". The test builds the same ids for its commands.
            paths.push_back(fmt::format("{}/Downloads/q/{:03}", home.path(), i));
            testing::write_file(paths.back(), content_of(i));
            detections.push_back({{"class", "threat"}, {"engine", "signature"}, {"id", fmt::format("d{}", i)},
                                  {"name", "Sample"}, {"path", paths.back()}, {"reason", "test"},
                                  {"severity", "low"}, {"sha256", nullptr}, {"sizeBytes", 1}});
        }
        testing::invoke_in(home.path(), "get_app_info");  // makes the database
        // This connection is local to the constructor, so it is gone before the process that will
        // be killed starts on the same database.
        auto connection = database::open_database(database);
        EXPECT_TRUE(connection);
        const json summary{{"detections", detections}, {"threats", kFiles}, {"unresolvedThreats", kFiles}};
        const auto inserted = connection->run(
            "INSERT INTO scan_history(id, kind, roots_json, status, started_at, finished_at, summary_json) "
            "VALUES ('scan', 'security', '[\"Custom\"]', 'completed', '2026-01-01T00:00:00Z', "
            "'2026-01-01T00:00:00Z', ?1)",
            summary.dump());
        EXPECT_TRUE(inserted);
    }

    // velmor-invoke --script lines, one command per line.
    [[nodiscard]] std::string script(const std::vector<json>& lines) const {
        // The name comes from the number of commands: 200 lines go to "200.script", 37 restores to
        // "37.script". Two scripts of equal length share a path and the later replaces the
        // earlier, so write one only when the run that reads the other has ended.
        const std::string path = home.path() + fmt::format("/{}.script", lines.size());
        std::ofstream out(path);
        for (const json& line : lines) out << line.dump() << '\n';
        // The stream is closed, and so flushed, as the function returns; the caller receives the
        // path of a complete file.
        return path;
    }
};

// `lost` counts sample files, while `disagreeing` adds up two things: records that contradict the
// disk and stored files that no record names.
struct Audit {
    std::size_t lost = 0;
    std::size_t disagreeing = 0;
    std::vector<std::string> quarantined;  // record ids
};

// Compares in both directions, records against the disk and then the disk against the records,
// before it checks each sample file. Every mismatch is both reported with its path and counted, so
// one call shows all of them.
Audit audit(const Findings& findings, const json& records) {
    Audit found;
    std::map<std::string, std::string> stored_by_origin;
    std::set<std::string> recorded_files;
    for (const json& record : records) {
        const std::string status = record["status"];
        const std::string stored = findings.folder + "/" + record["id"].get<std::string>() + ".quarantine";
        const std::string original = record["originalPath"];
        recorded_files.insert(record["id"].get<std::string>() + ".quarantine");
        // A quarantined record needs its stored file present and its original place empty. A
        // restored one needs only the stored file gone; whether the original is there is left to
        // the later check by content. Any other status counts as a disagreement.
        const bool agrees = status == "quarantined" ? exists(stored) && !exists(original)
                                                    : status == "restored" && !exists(stored);
        if (!agrees) ADD_FAILURE() << status << " record disagrees with the disk: " << original;
        found.disagreeing += agrees ? 0 : 1;
        if (status == "quarantined") {
            // Only records still in quarantine go in here, so a missing original is not excused by
            // a record that claims it was restored.
            stored_by_origin[original] = stored;
            found.quarantined.push_back(record["id"]);
        }
    }
    std::error_code ignored;
    // The error code keeps a missing folder from throwing; the loop then simply has nothing to
    // visit.
    for (const auto& entry : std::filesystem::directory_iterator(findings.folder, ignored)) {
        const bool listed = recorded_files.contains(entry.path().filename().string());
        if (!listed) ADD_FAILURE() << entry.path() << " is stored without a record";
        found.disagreeing += listed ? 0 : 1;
    }
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string& path = findings.paths[i];
        // A file at its place must also have its exact bytes, so one that was cut short counts as
        // lost. Only when the path is empty does a quarantined record stand in for it.
        const bool kept = exists(path) ? read_text(path) == content_of(i) : stored_by_origin.contains(path);
        if (!kept) ADD_FAILURE() << path << " is neither in place nor listed in Quarantine";
        found.lost += kept ? 0 : 1;
    }
    return found;
}

// Each kill point goes through the same order: fill a new home, start the script, kill it, start
// the program again, audit, restore what is listed, and check all the files. The audit has to come
// before the restores, since they change the state it judges.
TEST(QuarantineKill, AFileIsAtItsPlaceOrListedAndRestorableAfterAKill) {
    testing::KillReport report{"quarantine"};
    for (const std::size_t point : kKillPoints) {
        SCOPED_TRACE(point);
        const Findings findings;
        ASSERT_FALSE(findings.home.path().empty());
        std::vector<json> lines;
        // All 200 commands go to a single process, so one signal cuts off the whole sequence
        // wherever it happens to be.
        for (std::size_t i = 0; i < kFiles; ++i) {
            lines.push_back({{"command", "quarantine_file"}, {"arguments", {{"detectionId", fmt::format("d{}", i)}}}});
        }
        const pid_t pid = testing::spawn_quiet({testing::program_path("velmor-invoke"), "--script"},
                                               {testing::kill_test_environment(findings.home.path()),
                                                findings.script(lines)});
        ASSERT_GT(pid, 0);
        const bool killed = testing::kill_when(
            pid,
            [&] { return point == 0 ? exists(findings.folder) : testing::count_entries(findings.folder) >= point; },
            std::chrono::seconds(180));
        ++report.runs;
        report.killed += killed ? 1 : 0;

        const json records = testing::invoke_in(findings.home.path(), "list_quarantine");  // start-up settles
        // The loops in the audit expect an array of records, so an error reply has to stop the
        // test here.
        ASSERT_TRUE(records.is_array()) << records.dump();
        const Audit found = audit(findings, records);
        report.files_lost += found.lost;
        report.records_disagreeing += found.disagreeing;
        EXPECT_EQ(testing::database_integrity(findings.database), "ok");

        // Every listed file comes back with its bytes.
        std::vector<json> restores;
        for (const std::string& id : found.quarantined) {
            restores.push_back(
                {{"command", "restore_quarantined_file"}, {"arguments", {{"id", id}, {"overrideDetection", false}}}});
        }
        const auto restored = testing::run_process(
            {"/bin/sh", "-c", "\"$0\" --script < \"$1\"", testing::program_path("velmor-invoke"),
             findings.script(restores)},
            {testing::kill_test_environment(findings.home.path()), {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}});
        EXPECT_EQ(restored.exit_status, 0) << restored.err;
        // Covers all 200 files, including those the kill left untouched. A file already counted as
        // lost by the audit is counted again here if it is still missing, so the total is a sign
        // of trouble and not an exact number of files.
        for (std::size_t i = 0; i < kFiles; ++i) {
            const bool back = exists(findings.paths[i]) && read_text(findings.paths[i]) == content_of(i);
            if (!back) ADD_FAILURE() << findings.paths[i] << " did not come back";
            report.files_lost += back ? 0 : 1;
        }
    }
    // Printed ahead of the final checks so that the figures are there whether or not they pass.
    testing::print_kill_report(report);
    EXPECT_EQ(report.files_lost, 0u);
    EXPECT_EQ(report.records_disagreeing, 0u);
    // Integer division: with five runs the limit is 5 / 2 = 2, so at least two must really have
    // been killed. Runs that finish first say nothing about recovery.
    EXPECT_GE(report.killed, report.runs / 2) << "most runs must be cut short for the test to mean anything";
}

}  // namespace
}  // namespace velmor::security
