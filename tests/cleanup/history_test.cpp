/*
 * Drives cleanup history through the app's commands and checks both the JSON answers and the files
 * on disk. A typical test makes files in a temporary home, moves them to the Trash with `cleanup`,
 * and feeds the operation or item ids from that answer into `undo_cleanup` or
 * `restore_cleanup_item`. Between those steps it may disturb the Trash or the original places, so
 * the order of calls is what sets up the case. The history limits are tested on rows written
 * straight into the database, and revealing a file goes to a fake file manager.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "cleanup_fixture.hpp"
#include "database/connection.hpp"
#include "fakes/fake_file_revealer.hpp"
#include "state/app_state.hpp"

namespace velmor::cleanup {
namespace {

using testing::read_text;
using testing::path_exists;

using nlohmann::json;
using testing::CleanupTest;

// Counts direct entries without descending into folders. Errors are swallowed, so a missing folder
// counts as 0 and an expected 0 cannot tell an empty folder from an absent one.
std::size_t entries_in(const std::string& folder) {
    std::size_t count = 0;
    std::error_code ignored;
    // The `error_code` forms do not throw for a file system error: a failed open or step gives the
    // end iterator, which stops the loop.
    for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
        ++count;
    }
    return count;
}

// Gives access and modification time the same value. `AT_SYMLINK_NOFOLLOW` stamps a link itself
// rather than its target. A failed assertion here returns from this helper alone; the calling test
// is marked failed but runs on.
void set_times(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(CleanupTest, CleanupThenUndoRestoresEveryByteModeAndTime) {
    // A tree with every kind of entry, unusual modes and times to the nanosecond.
    const std::string tree = in_home(".cache/fixture");
    std::string all_bytes;
    // Covers byte values 0 to 255, NUL and newline included, so a copy that treats content as text
    // would be caught.
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
    make_file(".cache/fixture/binary.bin", all_bytes);
    make_file(".cache/fixture/run.sh", "#!/bin/sh\n");
    make_file(".cache/fixture/readonly.txt", "keep");
    make_file(".cache/fixture/nested/deeper/private.key", "k");
    std::filesystem::create_directories(tree + "/empty");
    std::filesystem::create_symlink("nested/deeper/private.key", tree + "/link");
    ::chmod((tree + "/run.sh").c_str(), 0755);
    ::chmod((tree + "/readonly.txt").c_str(), 0444);
    ::chmod((tree + "/nested/deeper/private.key").c_str(), 0600);
    ::chmod((tree + "/empty").c_str(), 0700);
    ::chmod((tree + "/nested").c_str(), 0750);
    // Times come after the whole tree is built, because creating an entry changes its folder's
    // modification time. The odd nanoseconds expose rounding: 123'456'789 cut to microseconds
    // would come back as 123'456'000.
    set_times(tree + "/binary.bin", 1'000'000'000, 123'456'789);
    set_times(tree + "/link", 1'100'000'000, 1);
    set_times(tree + "/nested/deeper", 1'200'000'000, 0);
    set_times(tree, 1'300'000'000, 999'999'999);
    // Lies beside the tree, not in it, so creating it leaves the time just set on `tree` alone.
    const std::string single = make_file(".cache/single.dat", "single");
    set_times(single, 900'000'000, 5);
    const auto tree_before = testing::snapshot_tree(tree);
    const auto single_before = testing::snapshot_tree(single);

    const json result = cleanup({tree, single});
    ASSERT_EQ(result["status"], "completed");
    EXPECT_FALSE(path_exists(tree));
    // One record per selected path: the tree counts once, however many files it holds, and the
    // single file makes two.
    EXPECT_EQ(entries_in(trash_dir() + "/info"), 2u);

    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    EXPECT_EQ(undone["status"], "undone");
    EXPECT_TRUE(undone["undoneAt"].is_string());
    for (const json& item : undone["items"]) EXPECT_EQ(item["status"], "restored");
    EXPECT_EQ(testing::snapshot_tree(tree), tree_before);
    EXPECT_EQ(testing::snapshot_tree(single), single_before);
    EXPECT_EQ(entries_in(trash_dir() + "/files"), 0u);
    EXPECT_EQ(entries_in(trash_dir() + "/info"), 0u) << "a restored item's .trashinfo is removed";
}

TEST_F(CleanupTest, UndoAfterTheTrashWasEmptiedMarksEveryItemFailed) {
    const json result = cleanup({make_file(".cache/e/a"), make_file(".cache/e/b")});
    // Removes the trashed files but leaves the `info` folder, so the records outlive the data they
    // describe.
    std::filesystem::remove_all(trash_dir() + "/files");
    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    // An undo that brings nothing back still ends as `partially_undone` and still gets an
    // `undoneAt`.
    EXPECT_EQ(undone["status"], "partially_undone");
    EXPECT_TRUE(undone["undoneAt"].is_string());
    for (const json& item : undone["items"]) {
        EXPECT_EQ(item["status"], "restore_failed");
        EXPECT_EQ(item["errorKind"], "NotReversible");
    }
}

TEST_F(CleanupTest, UndoNeverReplacesAFileThatAppearedAtTheOriginalPlace) {
    const std::string taken = make_file(".cache/n/taken", "old");
    const std::string free = make_file(".cache/n/free", "free");
    const json result = cleanup({taken, free});
    // Occupies the original path after the cleanup vacated it, while the old content sits in the
    // Trash.
    testing::write_file(taken, "new");

    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    EXPECT_EQ(undone["status"], "partially_undone");
    // Items keep the order of the paths passed to `cleanup`, so index 0 is `taken` and index 1 is
    // `free`. One blocked item does not stop the other from going back.
    EXPECT_EQ(undone["items"][0]["status"], "restore_failed");
    EXPECT_EQ(undone["items"][0]["errorKind"], "NotReversible");
    EXPECT_EQ(undone["items"][1]["status"], "restored");
    EXPECT_EQ(read_text(taken), "new");
    EXPECT_EQ(read_text(free), "free");
    const std::string trashed = undone["items"][0]["currentPath"];
    EXPECT_EQ(read_text(trashed), "old") << "the item that could not go back stays in the Trash";

    // A single restore of the failed item is refused as well while the blocker is there, and must
    // leave the new file untouched.
    const json error = call_failing("restore_cleanup_item", {{"itemId", undone["items"][0]["id"]}});
    EXPECT_EQ(error["kind"], "NotReversible");
    EXPECT_EQ(error["message"], "This operation cannot be undone: a file already exists at the original location");
    EXPECT_EQ(read_text(taken), "new");
}

TEST_F(CleanupTest, UndoRefusesUnknownOrSpentOperations) {
    EXPECT_EQ(call_failing("undo_cleanup", {{"operationId", "no-such-id"}})["kind"], "NotFound");
    const json result = cleanup({make_file(".cache/s/a")});
    call("undo_cleanup", {{"operationId", result["id"]}});
    // A second undo is an error, not a silent success, and its kind differs from the one for an
    // unknown id.
    const json again = call_failing("undo_cleanup", {{"operationId", result["id"]}});
    EXPECT_EQ(again["kind"], "NotReversible");
    EXPECT_EQ(again["message"], "This operation cannot be undone: nothing left to restore");
}

TEST_F(CleanupTest, RestoringItemsOneByOneMovesTheOperationToUndone) {
    const std::string first = make_file(".cache/o/first", "1");
    const std::string second = make_file(".cache/o/second", "2");
    // The path under `.config` is skipped while the two under `.cache` are moved, which makes the
    // operation `partial`.
    const std::string refused = make_file(".config/o/refused");
    const json result = cleanup({first, second, refused});
    ASSERT_EQ(result["status"], "partial");
    const json skipped_error = call_failing("restore_cleanup_item", {{"itemId", result["items"][2]["id"]}});
    EXPECT_EQ(skipped_error["message"], "This operation cannot be undone: item is skipped");

    const json restored = call("restore_cleanup_item", {{"itemId", result["items"][0]["id"]}});
    EXPECT_EQ(restored["status"], "restored");
    EXPECT_TRUE(restored["errorKind"].is_null());
    // `currentPath` keeps the value recorded by the cleanup even after the file is back, so read
    // it together with the item's status.
    EXPECT_EQ(restored["currentPath"], result["items"][0]["currentPath"]);
    EXPECT_EQ(read_text(first), "1");
    EXPECT_EQ(call("list_cleanup_history", json::object())[0]["status"], "partially_undone");

    call("restore_cleanup_item", {{"itemId", result["items"][1]["id"]}});
    // Both moved items are back, so the operation counts as undone; the skipped third item does
    // not hold it at `partially_undone`.
    EXPECT_EQ(call("list_cleanup_history", json::object())[0]["status"], "undone");
    const json again = call_failing("restore_cleanup_item", {{"itemId", result["items"][1]["id"]}});
    EXPECT_EQ(again["message"], "This operation cannot be undone: item is restored");
    EXPECT_EQ(call_failing("restore_cleanup_item", {{"itemId", 999999}})["kind"], "NotFound");
}

TEST_F(CleanupTest, RestoringAfterAFailedUndoLeavesAnUndoneOperationAsItIs) {
    const std::string first = make_file(".cache/u/first", "1");
    const std::string second = make_file(".cache/u/second", "2");
    const json result = cleanup({first, second});
    // Blocks both original places so that the undo fails for both items; removing one blocker at a
    // time then lets each be restored singly.
    testing::write_file(first, "blocker");
    testing::write_file(second, "blocker");
    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    ASSERT_EQ(undone["status"], "partially_undone");

    std::filesystem::remove(first);
    call("restore_cleanup_item", {{"itemId", undone["items"][0]["id"]}});
    const json after_first = call("list_cleanup_history", json::object())[0];
    // One successful restore is enough here: the other item, still `restore_failed`, does not keep
    // the operation from `undone`.
    EXPECT_EQ(after_first["status"], "undone");
    EXPECT_EQ(after_first["items"][1]["status"], "restore_failed");

    std::filesystem::remove(second);
    call("restore_cleanup_item", {{"itemId", undone["items"][1]["id"]}});
    const json after_second = call("list_cleanup_history", json::object())[0];
    EXPECT_EQ(read_text(second), "2");
    EXPECT_EQ(after_second["items"][1]["status"], "restored");
    EXPECT_EQ(after_second["status"], "undone");
    // The later restore updates its item but must not stamp the operation with a new undo time.
    EXPECT_EQ(after_second["undoneAt"], after_first["undoneAt"]);
}

TEST_F(CleanupTest, RestoreRecreatesAFolderThatIsGone) {
    const std::string file = make_file(".cache/gone/deeper/file", "content");
    const json result = cleanup({file});
    // Deletes two levels, `gone` and `deeper`, so the restore has to create both before the file
    // can return.
    std::filesystem::remove_all(in_home(".cache/gone"));
    call("restore_cleanup_item", {{"itemId", result["items"][0]["id"]}});
    EXPECT_EQ(read_text(file), "content");
}

TEST_F(CleanupTest, HistoryIsNewestFirstWithinItsLimits) {
    {
        // The enclosing block releases the lock and ends the transaction before the history
        // commands below run.
        std::lock_guard lock(app_.state->db->mutex);
        auto transaction = database::Transaction::begin(app_.state->db->connection);
        ASSERT_TRUE(transaction);
        // 501 rows are one more than the largest page of 500, so the upper limit really cuts
        // something off.
        for (int i = 0; i < 501; ++i) {
            // Adding 100000 keeps the fraction at six digits, so text order equals time order:
            // `op-0` ends in .100000 and `op-500`, the newest, in .100500.
            ASSERT_TRUE(app_.state->db->connection.run(
                "INSERT INTO cleanup_operations(id, source, kind, status, created_at, total_bytes, item_count, "
                "reversible, summary) VALUES (?1, 'ai', 'trash', 'completed', ?2, 0, 0, 1, 'Moved 0 item(s) to Trash')",
                "op-" + std::to_string(i), "2024-01-01T00:00:00." + std::to_string(100000 + i) + "+00:00"));
        }
        ASSERT_TRUE(transaction->commit());
    }
    // A missing or null limit means 50, 0 is raised to 1, and 1000 is lowered to 500.
    const struct {
        json payload;
        std::size_t count;
    } cases[] = {
        {json::object(), 50}, {{{"limit", nullptr}}, 50}, {{{"limit", 0}}, 1},
        {{{"limit", 7}}, 7},  {{{"limit", 1000}}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const json history = call("list_cleanup_history", c.payload);
        // Must be fatal, since the indexing below relies on the size. The last id follows from the
        // count: 50 rows end at `op-451`, 1 at `op-500`, and 500 at `op-1`, leaving out `op-0`.
        ASSERT_EQ(history.size(), c.count);
        EXPECT_EQ(history[0]["id"], "op-500");
        EXPECT_EQ(history[c.count - 1]["id"], "op-" + std::to_string(501 - c.count));
    }
    // A negative limit is rejected rather than clamped, and the error is a plain string, not an
    // object with a `kind`.
    EXPECT_EQ(call_failing("list_cleanup_history", {{"limit", -1}}),
              "invalid args `limit` for command `list_cleanup_history`: invalid value: integer `-1`, expected u32");
}

TEST_F(CleanupTest, RevealChecksThePathThenAsksTheFileManager) {
    auto revealer = std::make_shared<testing::FakeFileRevealer>();
    // Replaces the revealer in the app's state; the local pointer stays to read what was asked of
    // it.
    app_.state->file_revealer = revealer;
    const std::string file = make_file(".cache/shown.txt");
    const std::string missing = in_home("missing.txt");
    const struct {
        std::string path;
        std::string kind;
        std::string message;
        // Null except for `FileNotFound`, whose error repeats the missing path.
        json path_field;
    } refusals[] = {
        {"", "InvalidPath", "Invalid path: path must be absolute", nullptr},
        {"relative/file", "InvalidPath", "Invalid path: path must be absolute", nullptr},
        {missing, "FileNotFound", "The file or folder no longer exists.", missing},
        // Cut at the NUL, the path would name the existing file and have it shown (or opened).
        {file + std::string(1, '\0') + "/x", "InvalidPath", "Invalid path: path contains a NUL byte", nullptr},
        {file + "/inside", "Internal", "An unexpected error occurred.", nullptr},  // ENOTDIR
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        const json error = call_failing("reveal_in_finder", {{"path", r.path}});
        EXPECT_EQ(error["kind"], r.kind);
        EXPECT_EQ(error["message"], r.message);
        EXPECT_EQ(error["path"], r.path_field);
    }
    // Checked before the successful call, so a refused path that still reached the file manager
    // would show up here.
    EXPECT_TRUE(revealer->revealed().empty());
    EXPECT_TRUE(call("reveal_in_finder", {{"path", file}}).is_null());
    EXPECT_EQ(revealer->revealed(), std::vector<std::string>{file});
}

}  // namespace
}  // namespace velmor::cleanup
