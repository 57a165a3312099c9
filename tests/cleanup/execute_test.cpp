/*
 * Follows a cleanup from the request to the Trash, the history and undo. Most tests use the app's
 * commands: a request is either refused at once or becomes a job, whose finished event and result
 * are then compared with the files on disk. The ExecuteCleanupRequest tests call
 * execute_cleanup_request directly, so that they can cancel early or make the database refuse a
 * write at a chosen moment. The rule behind them is that an item moves after its place in the
 * Trash has been written down, so whatever has moved can be found and put back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/kill_run.hpp"
#include "filesystem/safety.hpp"
#include "jobs/table.hpp"
#include "support/temp_home.hpp"
#include "cleanup/execute.hpp"
#include "cleanup_fixture.hpp"
#include "database/connection.hpp"
#include "fakes/fake_trash.hpp"
#include "jobs/progress.hpp"
#include "logging/log.hpp"
#include "platform/freedesktop_trash.hpp"
#include "state/app_state.hpp"

namespace velmor::cleanup {
namespace {

using testing::read_text;
using testing::path_exists;

using nlohmann::json;
using testing::CleanupTest;

// The .trashinfo that records a trashed item, beside its files/ entry.
std::string info_of(const std::string& trashed_path) {
    const std::filesystem::path entry(trashed_path);
    // For Trash/files/b.log, two steps up give Trash, and the result is
    // Trash/info/b.log.trashinfo. The suffix is added to the full name; replacing the extension
    // would point to another file.
    return (entry.parent_path().parent_path() / "info" / (entry.filename().string() + ".trashinfo")).string();
}

// A template because it serves both JSON types: json yields the keys sorted by name, ordered_json
// yields them as they stood in the text. The expected lists below differ in order for that reason.
template <class Json>
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST_F(CleanupTest, RefusesUnconfirmedOrUninstallRequestsBeforeAnyJob) {
    const std::string file = make_file(".cache/app/a.bin");
    const struct {
        json request;
        std::string message;
    } cases[] = {
        {{{"source", "smart_clean"}, {"paths", {file}}, {"confirmed", false}},
         "Invalid request: cleanup requires confirmation"},
        {{{"source", "uninstall"}, {"paths", {file}}, {"confirmed", true}},
         "Invalid request: use the uninstaller to remove applications"},
    };
    // These two are refused by the command itself, so the error is its direct reply and not part
    // of a finished event.
    for (const auto& c : cases) {
        const json error = call_failing("execute_cleanup", {{"request", c.request}});
        EXPECT_EQ(error["kind"], "InvalidArgument");
        EXPECT_EQ(error["message"], c.message);
    }
    // A missing `confirmed` is not read as false: the request fails while its arguments are read,
    // with a plain string in place of the error object.
    const json missing = call_failing("execute_cleanup", {{"request", {{"source", "ai"}, {"paths", {file}}}}});
    EXPECT_EQ(missing, "invalid args `request` for command `execute_cleanup`: missing field `confirmed`");
    EXPECT_TRUE(app_.app->events().empty()) << "no job may have been registered";
    EXPECT_TRUE(path_exists(file));
}

TEST_F(CleanupTest, InvalidRequestFailsTheJobWithoutMovingOrRecording) {
    const std::string file = make_file(".cache/app/a.bin");
    // One path repeated is enough, since the refusal is about the number of entries and not about
    // different files.
    std::vector<std::string> too_many(20001, file);
    const struct {
        const char* name;
        json request;
        std::string message;
    } cases[] = {
        {"organizer source",
         {{"source", "organizer"}, {"paths", {file}}, {"confirmed", true}},
         "Invalid request: unknown cleanup source"},
        {"source case",
         {{"source", "Smart_Clean"}, {"paths", {file}}, {"confirmed", true}},
         "Invalid request: unknown cleanup source"},
        {"no paths",
         {{"source", "ai"}, {"paths", json::array()}, {"confirmed", true}},
         "Invalid request: no items selected"},
        {"relative path",
         {{"source", "ai"}, {"paths", {file, "cache/a.bin"}}, {"confirmed", true}},
         "Invalid path: cache/a.bin is not a valid absolute path"},
        {"parent component",
         {{"source", "ai"}, {"paths", {home() + "/../x"}}, {"confirmed", true}},
         "Invalid path: " + home() + "/../x is not a valid absolute path"},
        {"too many",
         {{"source", "ai"}, {"paths", too_many}, {"confirmed", true}},
         "Invalid request: too many items in one operation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These requests pass the first checks and do start a job, so the refusal arrives in its
        // finished event and there is no result.
        const auto [finished, result] = run_cleanup(c.request);
        EXPECT_EQ(finished["status"], "failed");
        EXPECT_EQ(finished["error"]["message"], c.message);
        EXPECT_TRUE(result.is_null());
    }
    // The "relative path" case lists this valid file ahead of the bad path. That it is still here
    // shows that the whole list is checked before the first move.
    EXPECT_TRUE(path_exists(file));
    // A request refused this way leaves no operation in the history, not even a failed one.
    EXPECT_EQ(call("list_cleanup_history", json::object()), json::array());
}

TEST_F(CleanupTest, MovesConfirmedItemsToTheTrashAndRecordsThem) {
    const std::string file = make_file(".cache/app/a.bin", std::string(10000, 'a'));
    const std::string folder = in_home(".cache/thumbnails");
    make_file(".cache/thumbnails/one.png", "png");
    make_file(".cache/thumbnails/deep/two.png", "png");
    // The space and the percent sign need encoding in the Path line of the info file: `b c%.log`
    // is written as `b%20c%25.log`. Left as it is, the `%` would be read back as the start of an
    // escape.
    const std::string name_with_space = make_file(".cache/app/b c%.log", "log");

    const auto [finished, result] =
        run_cleanup({{"source", "downloads"}, {"paths", {file, folder, name_with_space}}, {"confirmed", true}});
    EXPECT_EQ(finished["status"], "completed");
    // json has sorted these keys by name, so this checks which keys exist; their order in the
    // reply is checked at the end of the test.
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"createdAt", "id", "itemCount", "items", "kind", "reversible",
                                                         "source", "status", "summary", "totalBytes", "undoneAt"}));
    EXPECT_EQ(result["source"], "downloads");
    EXPECT_EQ(result["kind"], "trash");
    EXPECT_EQ(result["status"], "completed");
    // The folder counts as one item although it holds two files, one of them a level deeper.
    EXPECT_EQ(result["itemCount"], 3);
    EXPECT_EQ(result["summary"], "Moved 3 item(s) to Trash");
    EXPECT_EQ(result["reversible"], true);
    EXPECT_TRUE(result["undoneAt"].is_null());
    ASSERT_EQ(result["items"].size(), 3u);
    std::uint64_t total = 0;
    const std::vector<std::string> originals{file, folder, name_with_space};
    for (std::size_t i = 0; i < 3; ++i) {
        const json& item = result["items"][i];
        SCOPED_TRACE(originals[i]);
        EXPECT_EQ(item["originalPath"], originals[i]);
        EXPECT_EQ(item["status"], "done");
        EXPECT_TRUE(item["errorKind"].is_null());
        // The exact size is left open; it must be above zero, and the sizes must add up to
        // `totalBytes` below.
        EXPECT_GT(item["sizeBytes"].get<std::uint64_t>(), 0u);
        total += item["sizeBytes"].get<std::uint64_t>();
        const std::string trashed = item["currentPath"].get<std::string>();
        // Each item, the folder included, is a direct entry of files/, which info_of relies on to
        // find the info file.
        EXPECT_EQ(std::filesystem::path(trashed).parent_path(), trash_dir() + "/files");
        EXPECT_FALSE(path_exists(originals[i]));
        EXPECT_TRUE(path_exists(trashed));
        const std::string info = read_text(info_of(trashed));
        // The search covers the header, the encoded path and the date key as one run of text, so
        // their order counts too. It stops before the date itself, which differs from run to run.
        EXPECT_NE(info.find("[Trash Info]\nPath=" + platform::encode_trash_info_path(originals[i]) + "\nDeletionDate="),
                  std::string::npos)
            << info;
    }
    EXPECT_EQ(result["totalBytes"], total);
    EXPECT_EQ(read_text(result["items"][0]["currentPath"]), std::string(10000, 'a'));

    // The history replies the same operation with its keys in declared order.
    const auto reply = app_.invoke("list_cleanup_history");
    ASSERT_TRUE(reply && reply->ok);
    const auto history = nlohmann::ordered_json::parse(reply->json);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(keys_of(history[0]),
              (std::vector<std::string>{"id", "source", "kind", "status", "createdAt", "undoneAt", "totalBytes",
                                        "itemCount", "reversible", "summary", "items"}));
    EXPECT_EQ(keys_of(history[0]["items"][0]),
              (std::vector<std::string>{"id", "originalPath", "currentPath", "sizeBytes", "status", "errorKind"}));
    // Dumping and parsing into plain json drops the key order, so the two are compared by content
    // alone.
    EXPECT_EQ(json::parse(history[0].dump()), result);
}

TEST_F(CleanupTest, StatusCountsAndSkipReasonsFollowEachItem) {
    struct Case {
        const char* name;
        // An item is expected either as "done" or as its status and error kind joined by a slash,
        // such as "skipped/ProtectedPath".
        std::vector<std::pair<std::string, std::string>> items;  // relative path, expected status/kind
        bool acknowledge_review;
        std::string status;
        int moved;
    };
    // The status follows from how many items moved: all of them give "completed", some give
    // "partial" and none gives "failed". With two of three moved, the third case is "partial". No
    // path appears in two cases, so a file moved by one cannot disturb the next.
    const std::vector<Case> cases = {
        {"moved and protected",
         {{".cache/p/a", "done"}, {".config/tool/settings", "skipped/ProtectedPath"}},
         false,
         "partial",
         1},
        {"only refused",
         {{".ssh/id_test", "skipped/BlockedPath"}, {".config/t2/x", "skipped/ProtectedPath"}},
         false,
         "failed",
         0},
        {"review not acknowledged",
         {{"Projects/r1/notes.txt", "skipped/ReviewNotAcknowledged"}, {".cache/p/b", "done"}, {".cache/p/c", "done"}},
         false,
         "partial",
         2},
        {"review acknowledged", {{"Projects/r2/notes.txt", "done"}}, true, "completed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const auto& [relative, expected] : c.items) paths.push_back(make_file(relative));
        const json result = cleanup(paths, c.acknowledge_review);
        EXPECT_EQ(result["status"], c.status);
        EXPECT_EQ(result["itemCount"], c.moved);
        EXPECT_EQ(result["summary"], "Moved " + std::to_string(c.moved) + " item(s) to Trash");
        ASSERT_EQ(result["items"].size(), c.items.size());
        // Results keep the order of the request, so the same index serves for both.
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const json& item = result["items"][i];
            const std::string expected = c.items[i].second;
            EXPECT_EQ(item["originalPath"], paths[i]);
            if (expected == "done") {
                EXPECT_EQ(item["status"], "done");
                EXPECT_FALSE(path_exists(paths[i]));
            } else {
                EXPECT_EQ(item["status"].get<std::string>() + "/" + item["errorKind"].get<std::string>(), expected);
                // A skipped item reports no size and no place in the Trash, so it adds nothing to
                // what the operation claims to have freed.
                EXPECT_EQ(item["sizeBytes"], 0);
                EXPECT_TRUE(item["currentPath"].is_null());
                EXPECT_TRUE(path_exists(paths[i])) << "a skipped item never moves";
            }
        }
    }
}

TEST_F(CleanupTest, VanishedItemIsRecordedFailedAndCountsAnError) {
    const std::string kept = make_file(".cache/v/kept");
    // This path is never created. It stands first in the request, so the run has to get past the
    // failure to reach the other item.
    const std::string vanished = in_home(".cache/v/vanished");
    const auto [finished, result] =
        run_cleanup({{"source", "old_files"}, {"paths", {vanished, kept}}, {"confirmed", true}});
    // The two statuses answer different questions: the job is "completed" because it ran to its
    // end, while the operation is "partial" because one of its items did not move.
    EXPECT_EQ(finished["status"], "completed");
    EXPECT_EQ(result["status"], "partial");
    EXPECT_EQ(result["items"][0]["status"], "failed");
    EXPECT_EQ(result["items"][0]["errorKind"], "FileNotFound");
    EXPECT_EQ(result["items"][0]["originalPath"], vanished);
    EXPECT_EQ(result["items"][1]["status"], "done");
    json last_progress;
    for (const auto& event : app_.app->events()) {
        // Each match overwrites the one before, which leaves the last progress event. If there
        // were none, the value would stay null and the first check below would fail.
        if (event.name == "velmor://job-progress") last_progress = event.payload;
    }
    EXPECT_EQ(last_progress["done"], true);
    EXPECT_EQ(last_progress["phase"], "moving to trash");
    EXPECT_EQ(last_progress["errors"], 1);
    // The failed item counts as handled too: two items seen, one of them with an error.
    EXPECT_EQ(last_progress["filesScanned"], 2);
}

TEST_F(CleanupTest, ItemBehindALinkedParentIsRecordedAtItsResolvedPath) {
    const std::string real = make_file(".cache/real/item.tmp", "x");
    // The item is requested through this link, so the path in the request and the real place of
    // the file differ.
    std::filesystem::create_directory_symlink(in_home(".cache/real"), in_home(".cache/link"));
    const json result = cleanup({in_home(".cache/link/item.tmp")}, false, "ai");
    ASSERT_EQ(result["status"], "completed");
    EXPECT_EQ(result["source"], "ai");
    // The recorded path has its parent folder resolved. Undo uses what is recorded, so the file
    // returns to the real folder.
    EXPECT_EQ(result["items"][0]["originalPath"], real);
    EXPECT_FALSE(path_exists(real));
    // The link was just the way to the item and must stay.
    EXPECT_TRUE(path_exists(in_home(".cache/link")));

    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    EXPECT_EQ(undone["status"], "undone");
    EXPECT_EQ(read_text(real), "x");
}

TEST_F(CleanupTest, ItemExcludedAfterThePreviewIsSkipped) {
    const struct {
        const char* name;
        std::string file;
        json exclusion;
    } cases[] = {
        {"path", ".cache/keep/a.bin", {{"kind", "path"}, {"value", "~/.cache/keep"}}},
        {"extension", ".cache/other/b.sqlite", {{"kind", "extension"}, {"value", ".SQLite"}}},
    };
    // The exclusions add up over the loop, but the one for .cache/keep does not cover
    // .cache/other, so the second preview still allows its file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = make_file(c.file);
        // The preview must allow the file first, or the skip below would not show that the cleanup
        // judges each item anew instead of relying on an earlier preview.
        const json preview = call("preview_cleanup", {{"paths", {file}}});
        ASSERT_EQ(preview["items"][0]["allowed"], true);
        call("add_exclusion", c.exclusion);
        const json result = cleanup({file});
        EXPECT_EQ(result["status"], "failed");
        EXPECT_EQ(result["items"][0]["status"], "skipped");
        EXPECT_EQ(result["items"][0]["errorKind"], "ProtectedPath");
        EXPECT_TRUE(path_exists(file));
    }
}

TEST_F(CleanupTest, FailedMoveIsRecordedWithItsKindAndTheRestGoesOn) {
    // The wrapper is given the app's own Trash, and names not set to fail still move. It has to be
    // in place before the cleanup starts.
    auto failing = std::make_shared<testing::FailingTrash>(app_.state->trash);
    // Just the kind of this error is expected in the record; the message is there to fill the
    // argument.
    failing->fail_name("locked.db", error::make_path_error(error::ErrorKind::PermissionDenied, "ignored"));
    app_.state->trash = failing;
    const std::string locked = make_file(".cache/f/locked.db");
    const std::string free = make_file(".cache/f/free.db");
    const json result = cleanup({locked, free});
    EXPECT_EQ(result["status"], "partial");
    EXPECT_EQ(result["items"][0]["status"], "failed");
    EXPECT_EQ(result["items"][0]["errorKind"], "PermissionDenied");
    EXPECT_TRUE(result["items"][0]["currentPath"].is_null());
    EXPECT_EQ(result["items"][1]["status"], "done");
    EXPECT_TRUE(path_exists(locked));
    EXPECT_FALSE(path_exists(free));
}

// Runs the cleanup without a job around it. The caller gets the operation or the error itself,
// where a command would give a finished event. The fixture's database, safety rules and Trash are
// the ones the app uses, so commands such as list_cleanup_history see what was recorded.
class ExecuteCleanupRequest : public CleanupTest {
protected:
    // Progress goes to a callback that drops it. The control belongs to this object alone, which
    // lets a test cancel the run through progress_ before it begins.
    jobs::JobProgress progress_{"job", "cleanup", [](const nlohmann::ordered_json&) {},
                                std::make_shared<jobs::JobControl>()};
    error::Result<CleanupOperation> execute(std::vector<std::string> paths) {
        return execute_cleanup_request(
            *app_.state->db, *app_.state->safety, *app_.state->trash,
            ExecuteRequest{"smart_clean", std::move(paths), true, false},
            [](std::string_view) { return filesystem::SafetyPurpose::Cleanup; }, progress_);
    }
};

TEST_F(ExecuteCleanupRequest, CancelBeforeTheFirstPathRecordsAnEmptyFailedOperation) {
    const std::string file = make_file(".cache/c/a");
    // Cancelled before the call, so the run has to look at the control ahead of its first path and
    // not just between items.
    progress_.control().cancel();
    const auto operation = execute({file});
    // Cancelling is not an error: the caller gets an operation without items, "failed" by the rule
    // that nothing moved.
    ASSERT_TRUE(operation) << error::format_app_error(operation.error());
    EXPECT_EQ(operation->status, "failed");
    EXPECT_TRUE(operation->items.empty());
    EXPECT_EQ(operation->summary, "Moved 0 item(s) to Trash");
    EXPECT_TRUE(path_exists(file));
}

TEST_F(ExecuteCleanupRequest, AFullDiskBeforeTheFirstMoveMovesNothingAndSaysSo) {
    std::vector<std::string> paths;
    // The record of a few items might fit into free space on pages the database already has, and
    // then no write would fail. 400 items need more room than that.
    for (int i = 0; i < 400; ++i) paths.push_back(make_file(fmt::format(".cache/full/{:03}", i)));
    {
        // The database may not grow by a page: the pending record cannot be written.
        std::lock_guard lock(app_.state->db->mutex);
        const auto pages = database::query_one(app_.state->db->connection, "PRAGMA page_count",
                                               [](database::Statement& row) { return row.column_int64(0); });
        ASSERT_TRUE(pages);
        // With the limit set to the current page count, SQLite reports a full database as soon as
        // a write needs a new page. The limit belongs to the connection, so it must be set on the
        // one the app uses.
        ASSERT_TRUE(app_.state->db->connection.execute(fmt::format("PRAGMA max_page_count = {}", *pages)));
    }
    const auto operation = execute(paths);
    ASSERT_FALSE(operation);
    EXPECT_EQ(operation.error().kind, error::ErrorKind::DiskFull);
    EXPECT_EQ(error::format_app_error(operation.error()), "The disk is full. Free some space and try again.");
    for (const std::string& path : paths) ASSERT_TRUE(path_exists(path)) << path;
    // No item may be in the Trash either: the pending record comes before the first move, so its
    // failure stops the run with nothing to put back.
    EXPECT_EQ(testing::count_entries(trash_dir() + "/files"), 0u);
}

TEST_F(ExecuteCleanupRequest, ARecordFailingMidWayStopsTheMovesAndKeepsWhatMovedRecorded) {
    const std::string first = make_file(".cache/r/first");
    const std::string second = make_file(".cache/r/second");
    const std::string third = make_file(".cache/r/third");
    {
        // The place of the second item in the Trash cannot be written before its move.
        std::lock_guard lock(app_.state->db->mutex);
        // The first item's path in the Trash ends in /first and passes the trigger, so its record
        // and its move succeed. RAISE(FAIL) ends the statement with an error but does not roll
        // back what was written before it.
        ASSERT_TRUE(app_.state->db->connection.execute(
            "CREATE TRIGGER refuse_second BEFORE UPDATE ON cleanup_items "
            "WHEN NEW.current_path LIKE '%/second' BEGIN SELECT RAISE(FAIL, 'refused'); END"));
    }
    const auto operation = execute({first, second, third});
    ASSERT_FALSE(operation);
    EXPECT_EQ(operation.error().kind, error::ErrorKind::Database);
    // A later failure does not bring back what has already moved. The file stays in the Trash and
    // is covered by the record checked below.
    EXPECT_FALSE(path_exists(first));
    EXPECT_TRUE(path_exists(second));
    EXPECT_TRUE(path_exists(third)) << "no move after a record that failed";
    // An info file left behind would make the Trash list an item that never arrived.
    EXPECT_FALSE(path_exists(trash_dir() + "/info/second.trashinfo"));

    const json history = call("list_cleanup_history", json::object());
    ASSERT_EQ(history.size(), 1u);
    // Two items and not three: the run stopped at the second, so the third was never reached and
    // has no entry.
    ASSERT_EQ(history[0]["items"].size(), 2u) << history.dump();
    EXPECT_EQ(history[0]["items"][0]["status"], "done");
    EXPECT_EQ(history[0]["items"][0]["originalPath"], first);
    EXPECT_EQ(history[0]["items"][1]["status"], "failed");
    EXPECT_EQ(history[0]["status"], "partial");
    // The caller got an error, yet the recorded operation is complete enough to undo, and the file
    // that moved comes back.
    EXPECT_EQ(call("undo_cleanup", {{"operationId", history[0]["id"]}})["status"], "undone");
    EXPECT_TRUE(path_exists(first));
}

}  // namespace
}  // namespace velmor::cleanup
