// Running a plan on a real temporary home: refusals, per-item failures, no
// overwrite, no escape through a swapped link, the record and its undo.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "filesystem/safety.hpp"
#include "logging/log.hpp"
#include "organizer/execute.hpp"
#include "organizer/plan.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"
#include "support/test_state.hpp"

namespace velmor::organizer {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::write_file;

// What a move and its undo must leave unchanged in a file. The default comparison covers all three
// members, so one EXPECT_EQ checks them together.
struct FileState {
    std::string content;
    mode_t mode = 0;
    // In nanoseconds, so that a file written anew within the same second still differs from the
    // one that was moved.
    std::int64_t mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};

// Uses lstat, so a link left in place of the file shows up by its own mode instead of passing as
// its target. The check is EXPECT because ASSERT cannot be used in a function that returns a
// value.
FileState state_of(const std::string& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {read_text(path), status.st_mode, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
}

// Drives the organizer through the app's commands, as JSON in and JSON out, and looks at the real
// files and the database afterwards. GoogleTest builds a new fixture for each TEST_F, so plans and
// records do not carry over between tests.
class ExecutePlan : public ::testing::Test {
protected:
    testing::TestApp app_;

    [[nodiscard]] std::string at(const std::string& relative) const { return app_.home.path() + "/" + relative; }
    // Returns the absolute path, the form in which the replies name files. Tests also use it for
    // files in folders that do not exist yet, so it relies on write_file to create them.
    std::string file(const std::string& relative, const std::string& content) {
        write_file(at(relative), content);
        return at(relative);
    }
    // Expects success, but still returns the parsed reply after a failure, so the error text is at
    // hand. With no reply at all the result is a JSON null.
    json call(const std::string& command, const json& payload) {
        const auto reply = app_.invoke(command, payload);
        EXPECT_TRUE(reply && reply->ok) << command << ": " << (reply ? reply->json : "no reply");
        return reply ? json::parse(reply->json) : json();
    }
    // The counterpart of call: success is the failure here. The result is the error itself, in
    // most cases an object with kind and message.
    json refusal(const std::string& command, const json& payload) {
        const auto reply = app_.invoke(command, payload);
        EXPECT_TRUE(reply && !reply->ok) << command << " succeeded";
        return reply ? json::parse(reply->json) : json();
    }
    json plan(const std::string& folder = "downloads") { return call("create_rule_organization_plan", {{"folder", folder}}); }
    // Goes through call and therefore fails the test when the run is refused; tests that want a
    // refusal send the command themselves.
    json execute(const json& made, const json& selected, bool confirmed = true) {
        return call("execute_organization_plan", {{"planId", made["id"]}, {"selected", selected}, {"confirmed", confirmed}});
    }
    // Takes the mutex that guards the shared connection and gives it back on return, before the
    // test sends its next command.
    std::int64_t count_operations() {
        std::lock_guard lock(app_.state->db->mutex);
        return *database::query_one(app_.state->db->connection, "SELECT count(*) FROM cleanup_operations",
                                    [](database::Statement& row) { return row.column_int64(0); });
    }
};

TEST_F(ExecutePlan, RefusesBeforeAnyMoveWithThePartsTexts) {
    const std::string pdf = file("Downloads/a.pdf", "a");
    file("Downloads/b.pdf", "b");
    const json made = plan();
    // Removed after planning, so operation 1 exists in the plan but no longer passes validation.
    // That gives the selection {1} below its meaning.
    std::filesystem::remove(at("Downloads/b.pdf"));
    const json rejected = call("validate_organization_plan", {{"planId", made["id"]}});
    ASSERT_EQ(rejected["operations"][1]["valid"], false);

    // Operation 0 is valid, so the missing confirmation is the one possible reason for this
    // refusal.
    const json unconfirmed = refusal("execute_organization_plan",
                                     {{"planId", made["id"]}, {"selected", {0}}, {"confirmed", false}});
    EXPECT_EQ(unconfirmed["message"], "Invalid request: organizing requires confirmation");
    // Three ways to select nothing usable: an empty list, the operation that has become invalid,
    // and an index past the end given twice.
    for (const json& selected : {json::array(), json{1}, json{7, 7}}) {
        const json nothing = refusal("execute_organization_plan",
                                     {{"planId", made["id"]}, {"selected", selected}, {"confirmed", true}});
        EXPECT_EQ(nothing["message"], "Invalid request: no valid operations selected") << selected;
    }
    // An unknown plan gives NotFound with and without confirmation, so the plan is looked up
    // before the confirmation is judged.
    for (const bool confirmed : {true, false}) {
        const json unknown = refusal("execute_organization_plan",
                                     {{"planId", "no-such-plan"}, {"selected", {0}}, {"confirmed", confirmed}});
        EXPECT_EQ(unknown["kind"], "NotFound");
    }
    // A negative index is answered with a bare string, not with an object that has kind and
    // message, so callers must be ready for both forms.
    const json bad_selection = refusal("execute_organization_plan",
                                       {{"planId", made["id"]}, {"selected", {-1}}, {"confirmed", true}});
    EXPECT_TRUE(bad_selection.is_string()) << bad_selection;
    EXPECT_EQ(read_text(pdf), "a");
    // None of the refusals left a record, and the plan is still stored, so the user can correct
    // the request and run the same plan.
    EXPECT_EQ(count_operations(), 0);
    EXPECT_TRUE(app_.state->organizer_plans->find(made["id"].get<std::string>()));
}

TEST_F(ExecutePlan, MovesRecordsAndUndoesEveryFileExactly) {
    const std::string pdf = file("Downloads/report.pdf", "pdf bytes");
    const std::string dmg = file("Downloads/tool.dmg", std::string(5000, 'd'));
    const std::string zip = file("Downloads/backup.zip", "zip");
    // An unusual mode, so that a move done by copying into a newly created file would show up in
    // the comparison.
    ASSERT_EQ(::chmod(zip.c_str(), 0640), 0);
    const std::map<std::string, FileState> before{{pdf, state_of(pdf)}, {dmg, state_of(dmg)}, {zip, state_of(zip)}};
    const json made = plan();
    // The second 2 and the index 99 are ignored instead of failing the run: five entries make
    // three moves.
    const json operation = execute(made, {0, 1, 2, 2, 99});
    EXPECT_EQ(operation["kind"], "move");
    EXPECT_EQ(operation["source"], "organizer");
    EXPECT_EQ(operation["status"], "completed");
    EXPECT_EQ(operation["summary"], "Organized 3 item(s)");
    EXPECT_EQ(operation["itemCount"], 3);
    // "pdf bytes" has 9 bytes, tool.dmg 5000 and "zip" 3. A duplicate that was counted twice would
    // raise this sum.
    EXPECT_EQ(operation["totalBytes"], 9 + 5000 + 3);
    ASSERT_EQ(operation["items"].size(), 3u);
    // The items follow the names backup.zip, report.pdf, tool.dmg and not the order in which the
    // test wrote the files.
    EXPECT_EQ(operation["items"][2]["originalPath"], dmg);
    EXPECT_EQ(operation["items"][2]["currentPath"], at("Downloads/Installers/tool.dmg"));
    EXPECT_EQ(operation["items"][2]["status"], "done");
    EXPECT_EQ(read_text(at("Downloads/Installers/tool.dmg")), std::string(5000, 'd'));
    EXPECT_EQ(state_of(at("Downloads/Archives/backup.zip")), before.at(zip));
    EXPECT_FALSE(std::filesystem::exists(pdf));
    // The plan has run: it is gone.
    EXPECT_EQ(refusal("validate_organization_plan", {{"planId", made["id"]}})["kind"], "NotFound");

    const json undone = call("undo_cleanup", {{"operationId", operation["id"]}});
    EXPECT_EQ(undone["status"], "undone");
    // Checks mode and modification time as well as content, so an undo that writes the files anew
    // would fail.
    for (const auto& [path, state] : before) EXPECT_EQ(state_of(path), state) << path;
}

TEST_F(ExecutePlan, FailsSingleMovesWithoutStoppingOrOverwriting) {
    const std::string deleted = file("Downloads/deleted.pdf", "gone soon");
    const std::string report = file("Downloads/report.pdf", "the report");
    const std::string song = file("Downloads/song.mp3", "la");
    const std::string picture = file("Downloads/photo.jpg", "jpg");
    std::filesystem::create_directories(at("Downloads/Audio"));
    std::filesystem::create_directories(at("Downloads/Images"));
    // Declared before outside so that TMPDIR is already set when that tree is made. Locals are
    // destroyed in reverse order, so it also outlives the tree.
    const testing::ScopedEnv keep_tmp("TMPDIR", "/tmp");
    const test_support::TempTree outside;
    const json made = plan();
    // All four moves are valid at this point, so the failures below come from the changes made
    // after planning and must be caught by the run itself.
    ASSERT_EQ(made["validCount"], 4);

    std::filesystem::remove(deleted);
    // Takes the planned target name. The run has to pick "report 2.pdf" and leave this file alone.
    write_file(at("Downloads/Documents/report.pdf"), "appeared meanwhile");
    // A folder on the way becomes a link out of the home folder after validation.
    std::filesystem::remove_all(at("Downloads/Audio"));
    std::filesystem::create_directory_symlink(outside.root(), at("Downloads/Audio"));
    // And one becomes a link into a hidden folder of the home.
    std::filesystem::remove_all(at("Downloads/Images"));
    // This link stays inside the home folder, so a check for leaving the home would not be enough
    // to stop it.
    std::filesystem::create_directories(at(".secret"));
    std::filesystem::create_directory_symlink(at(".secret"), at("Downloads/Images"));

    const json operation = execute(made, {0, 1, 2, 3});
    EXPECT_EQ(operation["status"], "partial");
    EXPECT_EQ(operation["summary"], "Organized 1 item(s)");
    ASSERT_EQ(operation["items"].size(), 4u);
    EXPECT_EQ(operation["items"][0]["originalPath"], report);  // moved items first
    EXPECT_EQ(operation["items"][0]["currentPath"], at("Downloads/Documents/report 2.pdf"));
    // Keyed by path, so the test fixes which error each file gets but not the order of the failed
    // items.
    std::map<std::string, std::string> failed;
    for (const json& item : operation["items"]) {
        if (item["status"] == "failed") failed[item["originalPath"]] = item["errorKind"];
    }
    EXPECT_EQ(failed, (std::map<std::string, std::string>{
                          {deleted, "ValidationFailed"}, {song, "BlockedPath"}, {picture, "BlockedPath"}}));
    EXPECT_EQ(read_text(at("Downloads/Documents/report.pdf")), "appeared meanwhile");
    EXPECT_EQ(read_text(at("Downloads/Documents/report 2.pdf")), "the report");
    EXPECT_EQ(read_text(song), "la");
    EXPECT_EQ(read_text(picture), "jpg");
    // The error kinds alone would not prove that nothing passed through the links, so both link
    // targets are checked for files.
    EXPECT_TRUE(std::filesystem::is_empty(outside.root()));
    EXPECT_TRUE(std::filesystem::is_empty(at(".secret")));
}

TEST_F(ExecutePlan, AFailedFirstRecordMovesNothingAndAFailedLastOneIsFinishedAtStartUp) {
    const std::string pdf = file("Downloads/a.pdf", "a");
    const std::string dmg = file("Downloads/b.dmg", "b");
    // Makes SQLite refuse item rows with one given status. Dropping the old trigger first means
    // that a single status is blocked at a time. The lock ends with the lambda, which leaves the
    // connection free for the next command.
    const auto fail_inserts_of = [&](const std::string& status) {
        std::lock_guard lock(app_.state->db->mutex);
        ASSERT_TRUE(app_.state->db->connection.execute(
            "DROP TRIGGER IF EXISTS refuse_items; CREATE TEMP TRIGGER refuse_items BEFORE INSERT ON cleanup_items "
            "WHEN NEW.status = '" + status + "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
    };
    const json made = plan();
    const json payload{{"planId", made["id"]}, {"selected", {0, 1}}, {"confirmed", true}};

    // Pending rows are written before the first move. When they cannot be stored, both files stay
    // where they are and no operation remains.
    fail_inserts_of("pending");
    EXPECT_EQ(refusal("execute_organization_plan", payload)["kind"], "Database");
    EXPECT_EQ(read_text(pdf), "a");
    EXPECT_EQ(read_text(dmg), "b");
    EXPECT_EQ(count_operations(), 0);

    // Now the pending rows go in and both files move, but the final rows are refused. The same
    // payload works again because the first failure kept the plan.
    fail_inserts_of("done");
    std::vector<std::string> warnings;
    {
        // Lives just for this block and keeps the lines about unrecorded moves, so other logging
        // cannot change the count below.
        const logging::ScopedCapture capture([&](std::string_view line) {
            if (line.find("moved item not recorded") != std::string_view::npos) warnings.emplace_back(line);
        });
        EXPECT_EQ(refusal("execute_organization_plan", payload)["kind"], "Database");
    }
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Downloads/Documents/a.pdf"), std::string::npos) << warnings[0];
    EXPECT_EQ(read_text(at("Downloads/Installers/b.dmg")), "b");
    EXPECT_TRUE(app_.state->organizer_plans->find(made["id"].get<std::string>()));

    // The trigger still blocks inserts of done rows, so the pending run must be finished without
    // inserting them. It finds both files at their new places.
    const auto finished = finish_pending_organizer_runs(*app_.state->db);
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, 1u);
    const json history = call("list_cleanup_history", json::object());
    // One entry for two attempts: the first was refused before it left a record.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["status"], "completed");
    EXPECT_EQ(history[0]["summary"], "Organized 2 item(s)");
    EXPECT_EQ(call("undo_cleanup", {{"operationId", history[0]["id"]}})["status"], "undone");
    EXPECT_EQ(read_text(pdf), "a");
}

// Calls the move directly, without the plan's search for a free name, to show that the move itself
// refuses an existing target and changes neither file.
TEST(MoveWithinHome, NeverReplacesAFileThatAppearsAtTheLastMoment) {
    testing::TempHome home;
    const filesystem::SafetyPolicy policy(home.path(), home.path() + "/.local/share/ai.velmor.one");
    write_file(home.path() + "/Downloads/a.pdf", "a");
    write_file(home.path() + "/Downloads/Documents/a.pdf", "already there");
    const auto moved = move_within_home(policy, home.path() + "/Downloads/a.pdf", home.path() + "/Downloads/Documents/a.pdf");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, error::ErrorKind::Internal);
    EXPECT_EQ(read_text(home.path() + "/Downloads/a.pdf"), "a");
    EXPECT_EQ(read_text(home.path() + "/Downloads/Documents/a.pdf"), "already there");

    const auto made = move_within_home(policy, home.path() + "/Downloads/a.pdf", home.path() + "/Sorted/new/deep/a.pdf");
    ASSERT_TRUE(made);
    EXPECT_EQ(read_text(home.path() + "/Sorted/new/deep/a.pdf"), "a");
    // The returned folders are the ones this move had to create, outermost first. The home folder
    // existed already and is not listed.
    EXPECT_EQ(*made, (std::vector<std::string>{home.path() + "/Sorted", home.path() + "/Sorted/new",
                                               home.path() + "/Sorted/new/deep"}));
}

// Undo takes away the folders the run made once they are empty again: a folder
// that was there before stays, and so does a made one that now holds a file of
// the user's, until a later restore empties it.
TEST_F(ExecutePlan, UndoRemovesTheFoldersTheRunMadeWhenEmpty) {
    file("Downloads/a.pdf", "a");
    file("Downloads/b.zip", "b");
    file("Downloads/c.mp3", "c");
    file("Downloads/Archives/old.zip", "there before");
    const json made = plan();
    // Downloads holds four files, but old.zip already lies in a subfolder and gets no operation.
    ASSERT_EQ(made["operations"].size(), 3u);
    const json run = execute(made, {0, 1, 2});
    ASSERT_EQ(run["status"], "completed");
    ASSERT_TRUE(std::filesystem::is_directory(at("Downloads/Documents")));
    // Added after the run and unknown to its record. Audio was made by the run, yet removing it
    // now would take the user's file with it.
    file("Downloads/Audio/mine.mp3", "put there by the user");

    const json undone = call("undo_cleanup", {{"operationId", run["id"]}});
    EXPECT_EQ(undone["status"], "undone");
    EXPECT_EQ(read_text(at("Downloads/a.pdf")), "a");
    EXPECT_FALSE(std::filesystem::exists(at("Downloads/Documents")));
    EXPECT_EQ(read_text(at("Downloads/Archives/old.zip")), "there before");
    EXPECT_EQ(read_text(at("Downloads/Audio/mine.mp3")), "put there by the user");
}

// Builds by hand the rows of an interrupted run, one for each state a pending item can be in, and
// lets the start-up step settle them from what is on disk.
TEST_F(ExecutePlan, StartUpFinishesARunThatACrashLeftPending) {
    const std::string moved = file("Downloads/Documents/moved.pdf", "moved");
    const std::string unmoved = file("Downloads/unmoved.pdf", "unmoved");
    {
        // The block gives the lock back before the start-up step and the undo work on the same
        // database.
        std::lock_guard lock(app_.state->db->mutex);
        auto& db = app_.state->db->connection;
        // The operation carries status failed and zero totals from the start, so the right values
        // can only come from finishing it.
        ASSERT_TRUE(db.run("INSERT INTO cleanup_operations(id, source, kind, status, created_at, total_bytes, "
                           "item_count, reversible, summary) VALUES ('run', 'organizer', 'move', 'failed', "
                           "'2024-01-01T00:00:00+00:00', 0, 0, 1, 'Organized 0 item(s)')"));
        const std::string insert = "INSERT INTO cleanup_items(operation_id, original_path, current_path, size_bytes, "
                                   "status) VALUES ('run', ?1, ?2, ?3, 'pending')";
        // Three outcomes: moved.pdf is at its target and becomes done, unmoved.pdf is still at its
        // source and becomes failed, and rejected.pdf has no target and becomes failed as well.
        ASSERT_TRUE(db.run(insert, at("Downloads/moved.pdf"), moved, 5));
        ASSERT_TRUE(db.run(insert, unmoved, at("Downloads/Documents/unmoved.pdf"), 7));
        ASSERT_TRUE(db.run(insert, at("Downloads/rejected.pdf"), std::nullopt, 0));
    }
    const auto finished = finish_pending_organizer_runs(*app_.state->db);
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, 1u);
    const auto operation = cleanup::load_cleanup_operation(*app_.state->db, "run");
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->status, "partial");
    EXPECT_EQ(operation->item_count, 1u);
    // Only the moved file counts: 5 bytes, without the 7 of the file that stayed.
    EXPECT_EQ(operation->total_bytes, 5u);
    EXPECT_EQ(operation->summary, "Organized 1 item(s)");
    ASSERT_EQ(operation->items.size(), 3u);
    EXPECT_EQ(operation->items[0].status, "done");
    EXPECT_EQ(operation->items[1].status, "failed");
    EXPECT_EQ(operation->items[1].error_kind, "Internal");
    // A failed item loses its planned target, so the record does not point to a file that was
    // never put there.
    EXPECT_EQ(operation->items[1].current_path, std::nullopt);
    EXPECT_EQ(operation->items[2].status, "failed");
    // A second pass finds nothing pending, so the step can run at each start without changing
    // finished records.
    EXPECT_EQ(*finish_pending_organizer_runs(*app_.state->db), 0u);

    const json undone = call("undo_cleanup", {{"operationId", "run"}});
    // The two failed items do not hold back the undo: putting the one moved file back is enough
    // for undone.
    EXPECT_EQ(undone["status"], "undone");
    EXPECT_EQ(read_text(at("Downloads/moved.pdf")), "moved");
}

}  // namespace
}  // namespace velmor::organizer
