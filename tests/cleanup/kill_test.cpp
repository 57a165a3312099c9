// Cleanup, undo and single restores killed with SIGKILL at points spread over
// their work (start-up, the first move, a quarter, half, three quarters, the
// last): after the next start no file is lost, every record agrees with the
// disk, and Undo brings every moved file back.
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/kill_run.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor::cleanup {
namespace {

using nlohmann::json;
using testing::read_text;

constexpr std::size_t kFiles = 300;
// How many items have moved when the kill comes; 0 kills as soon as the
// database exists (start-up and the record written before the first move).
constexpr std::array<std::size_t, 6> kKillPoints{0, 1, 75, 150, 225, kFiles - 1};

std::vector<std::string> environment(const std::string& home) { return testing::kill_test_environment(home); }

json invoke(const std::string& home, const std::string& command, const json& arguments = json::object()) {
    return testing::invoke_in(home, command, arguments);
}

bool exists(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string content_of(std::size_t i) { return fmt::format("file {} {}", i, std::string(i % 97, 'x')); }

struct Selection {
    testing::ShortHome home;
    std::vector<std::string> paths;
    std::string trash_files;
    std::string database;

    Selection() : trash_files(home.path() + "/.local/share/Trash/files"),
                  database(home.path() + "/.local/share/ai.velmor.one/velmor.db") {
        for (std::size_t i = 0; i < kFiles; ++i) {
            paths.push_back(fmt::format("{}/.cache/b/{:03}", home.path(), i));
            testing::write_file(paths.back(), content_of(i));
        }
    }
    [[nodiscard]] json request() const {
        return {{"request", {{"source", "smart_clean"}, {"paths", paths}, {"confirmed", true}}}};
    }
};

// Every file must be at its origin or, with its bytes, at the place a "done"
// item records; every item must say what the disk shows.
struct Audit {
    std::size_t lost = 0;
    std::size_t disagreeing = 0;
};

Audit audit(const Selection& selection, const json& history) {
    Audit found;
    std::map<std::string, std::string> trashed;  // original -> current, of "done" items
    for (const json& operation : history) {
        for (const json& item : operation["items"]) {
            const std::string status = item["status"];
            const std::string original = item["originalPath"];
            const std::string current = item["currentPath"].is_string() ? item["currentPath"].get<std::string>() : "";
            bool agrees = false;
            if (status == "done") {
                agrees = exists(current) && !exists(original);
                trashed[original] = current;
            } else if (status == "restored") {
                agrees = exists(original) && !exists(current);
            } else if (status == "skipped" || status == "failed") {
                agrees = exists(original);
            }
            if (!agrees) ADD_FAILURE() << status << " item disagrees with the disk: " << original;
            found.disagreeing += agrees ? 0 : 1;
        }
    }
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string& path = selection.paths[i];
        if (exists(path)) {
            found.lost += read_text(path) == content_of(i) ? 0 : 1;
            continue;
        }
        const auto record = trashed.find(path);
        const bool kept = record != trashed.end() && read_text(record->second) == content_of(i);
        if (!kept) ADD_FAILURE() << path << " is neither in place nor recorded in the Trash";
        found.lost += kept ? 0 : 1;
    }
    return found;
}

void expect_sound_database(const std::string& path) { EXPECT_EQ(testing::database_integrity(path), "ok"); }

// Undo of whatever is still moved; afterwards every file must be back.
void undo_rest_and_count_lost(const Selection& selection, const json& history, testing::KillReport& report) {
    for (const json& operation : history) {
        bool any_done = false;
        for (const json& item : operation["items"]) any_done = any_done || item["status"] == "done";
        if (any_done) {
            const json undone = invoke(selection.home.path(), "undo_cleanup", {{"operationId", operation["id"]}});
            EXPECT_EQ(undone["status"], "undone") << undone.dump().substr(0, 300);
        }
    }
    for (std::size_t i = 0; i < kFiles; ++i) {
        const bool back = exists(selection.paths[i]) && read_text(selection.paths[i]) == content_of(i);
        if (!back) ADD_FAILURE() << selection.paths[i] << " did not come back";
        report.files_lost += back ? 0 : 1;
    }
}

void finish_report(const testing::KillReport& report) {
    testing::print_kill_report(report);
    EXPECT_EQ(report.files_lost, 0u);
    EXPECT_EQ(report.records_disagreeing, 0u);
    EXPECT_GE(report.killed, report.runs / 2) << "most runs must be cut short for the test to mean anything";
}

TEST(CleanupKill, EveryMovedFileIsInTheHistoryAfterAKillAndUndoBringsItBack) {
    testing::KillReport report{"cleanup"};
    for (const std::size_t point : kKillPoints) {
        SCOPED_TRACE(point);
        const Selection selection;
        ASSERT_FALSE(selection.home.path().empty());
        const pid_t pid = testing::spawn_quiet(
            {testing::program_path("velmor-invoke"), "execute_cleanup", selection.request().dump()},
            {environment(selection.home.path())});
        ASSERT_GT(pid, 0);
        const bool killed = testing::kill_when(pid, [&] {
            return point == 0 ? exists(selection.database)
                              : testing::count_entries(selection.trash_files) >= point;
        });
        ++report.runs;
        report.killed += killed ? 1 : 0;

        const json history = invoke(selection.home.path(), "list_cleanup_history");  // start-up settles the record
        ASSERT_TRUE(history.is_array()) << history.dump();
        const Audit found = audit(selection, history);
        report.files_lost += found.lost;
        report.records_disagreeing += found.disagreeing;
        expect_sound_database(selection.database);
        undo_rest_and_count_lost(selection, history, report);
    }
    finish_report(report);
}

// A finished cleanup of every file, its operation id.
std::string clean_everything(const Selection& selection) {
    const json operation = invoke(selection.home.path(), "execute_cleanup", selection.request());
    EXPECT_EQ(operation["itemCount"], kFiles) << operation.dump().substr(0, 300);
    return operation["id"];
}

// Runs `argv` over a finished cleanup of every file and kills it once
// `point` items are back; then the history must agree with the disk.
void kill_putting_back(const std::vector<std::string>& argv, const Selection& selection,
                       const std::string& stdin_path, std::size_t point, testing::KillReport& report) {
    const pid_t pid = testing::spawn_quiet(argv, {environment(selection.home.path()), stdin_path});
    ASSERT_GT(pid, 0);
    // At point 0 the kill comes once the program runs, before anything is back.
    const bool killed =
        testing::kill_when(pid, [&] { return testing::count_entries(selection.trash_files) <= kFiles - point; });
    ++report.runs;
    report.killed += killed ? 1 : 0;

    const json history = invoke(selection.home.path(), "list_cleanup_history");
    ASSERT_EQ(history.size(), 1u) << history.dump().substr(0, 300);
    const Audit found = audit(selection, history);
    report.files_lost += found.lost;
    report.records_disagreeing += found.disagreeing;
    expect_sound_database(selection.database);
    undo_rest_and_count_lost(selection, history, report);
}

TEST(CleanupKill, AnUndoCutShortLeavesTheHistoryEqualToTheDisk) {
    testing::KillReport report{"undo"};
    for (const std::size_t point : kKillPoints) {
        SCOPED_TRACE(point);
        const Selection selection;
        const std::string id = clean_everything(selection);
        kill_putting_back({testing::program_path("velmor-invoke"), "undo_cleanup", json{{"operationId", id}}.dump()},
                          selection, "/dev/null", point, report);
    }
    finish_report(report);
}

TEST(CleanupKill, SingleRestoresCutShortLeaveTheHistoryEqualToTheDisk) {
    testing::KillReport report{"restore"};
    for (const std::size_t point : kKillPoints) {
        SCOPED_TRACE(point);
        const Selection selection;
        clean_everything(selection);
        // One process restoring item after item, as the page does on repeated clicks.
        const json before = invoke(selection.home.path(), "list_cleanup_history");
        const std::string script = selection.home.path() + "/restore.script";
        {
            std::ofstream lines(script);
            for (const json& item : before[0]["items"]) {
                lines << json{{"command", "restore_cleanup_item"}, {"arguments", {{"itemId", item["id"]}}}}.dump()
                      << '\n';
            }
        }
        kill_putting_back({testing::program_path("velmor-invoke"), "--script"}, selection, script, point, report);
    }
    finish_report(report);
}

}  // namespace
}  // namespace velmor::cleanup
