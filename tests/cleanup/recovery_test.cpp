// What start-up makes of the records a crash left half-written: each state a
// cut-short cleanup, undo or restore can leave, set up by hand, then settled.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cleanup/recovery.hpp"
#include "cleanup_fixture.hpp"
#include "database/connection.hpp"

namespace velmor::cleanup {
namespace {

using nlohmann::json;

// Each test first runs a real cleanup, so that the Trash entries and database rows are genuine,
// and then bends rows and files apart with these helpers before settling.
class CleanupRecovery : public testing::CleanupTest {
protected:
    // Writes straight to the table under the connection's mutex. Leaving out error_kind does not
    // keep the old value: the column is overwritten with null.
    void set_item(std::int64_t id, const std::string& status, const std::optional<std::string>& error_kind = {}) {
        database::Db& db = *app_.state->db;
        const std::lock_guard lock(db.mutex);
        ASSERT_TRUE(db.connection.run("UPDATE cleanup_items SET status = ?2, error_kind = ?3 WHERE id = ?1", id,
                                      status, error_kind));
    }
    // Moves only the file. Its .trashinfo record stays in the Trash, as after a crash between the
    // two steps.
    static void move_back_by_hand(const json& item) {
        ASSERT_EQ(std::rename(item["currentPath"].get<std::string>().c_str(),
                              item["originalPath"].get<std::string>().c_str()),
                  0);
    }
    // Returns the number of operations settled, not of items. A failure is reported by the EXPECT
    // and yields 0, since ASSERT cannot be used in a function that returns a value.
    std::size_t settle() {
        const auto settled = finish_interrupted_cleanups(*app_.state->db, *app_.state->trash);
        EXPECT_TRUE(settled) << settled.error().message;
        return settled ? *settled : 0;
    }
    json history() { return call("list_cleanup_history", json::object()); }
};

TEST_F(CleanupRecovery, PendingMovesBecomeDoneOrGoAndTheTotalsFollow) {
    const json operation = cleanup({make_file(".cache/k/a", "aaaa"), make_file(".cache/k/b", "bb")});
    const json& moved = operation["items"][0];
    const json& unmoved = operation["items"][1];
    // The kill came after a's move and between b's reserved place and its move.
    move_back_by_hand(unmoved);
    // Both rows now say the same; only the disk tells them apart, with a in the Trash and b at its
    // original path.
    set_item(moved["id"], "pending");
    set_item(unmoved["id"], "pending");
    const std::string info = trash_dir() + "/info/b.trashinfo";
    ASSERT_TRUE(std::filesystem::exists(info));
    // A pending item makes the operation count as running, so undo stays refused until recovery
    // has settled it.
    EXPECT_EQ(call_failing("undo_cleanup", {{"operationId", operation["id"]}})["message"],
              "This operation cannot be undone: the operation is still running");

    // One operation with two pending items counts as 1. Its row for b is removed, so the item
    // count and summary below drop from two to one.
    EXPECT_EQ(settle(), 1u);
    const json settled = history()[0];
    ASSERT_EQ(settled["items"].size(), 1u) << settled.dump();
    EXPECT_EQ(settled["items"][0]["status"], "done");
    EXPECT_EQ(settled["items"][0]["originalPath"], moved["originalPath"]);
    EXPECT_EQ(settled["status"], "completed");
    EXPECT_EQ(settled["itemCount"], 1);
    EXPECT_EQ(settled["summary"], "Moved 1 item(s) to Trash");
    EXPECT_FALSE(std::filesystem::exists(info)) << "the place b never took keeps no record in the Trash";
    // The settled record has to be good enough for a normal undo, which needs a's place in the
    // Trash.
    EXPECT_EQ(call("undo_cleanup", {{"operationId", operation["id"]}})["status"], "undone");
    EXPECT_EQ(settle(), 0u) << "nothing is left to settle";
}

TEST_F(CleanupRecovery, RestoringItemsFollowTheDiskAndKeepWhatTheyWere) {
    const json operation = cleanup({make_file(".cache/k/c"), make_file(".cache/k/d"), make_file(".cache/k/e")});
    const json& back = operation["items"][0];
    const json& still_done = operation["items"][1];
    const json& still_failed = operation["items"][2];
    move_back_by_hand(back);
    set_item(back["id"], "restoring");
    set_item(still_done["id"], "restoring");
    // All three items are "restoring", but only c is back on disk. Of the two still in the Trash,
    // the error kind decides what they return to: d has none and becomes "done", e has one and
    // becomes "restore_failed".
    set_item(still_failed["id"], "restoring", "PermissionDenied");  // it had failed an undo before

    settle();
    const json settled = history()[0];
    EXPECT_EQ(settled["items"][0]["status"], "restored");
    EXPECT_TRUE(settled["items"][0]["errorKind"].is_null());
    EXPECT_EQ(settled["items"][1]["status"], "done");
    EXPECT_EQ(settled["items"][2]["status"], "restore_failed");
    EXPECT_EQ(settled["items"][2]["errorKind"], "PermissionDenied");
    // The undo never wrote its own status: the items call for this one.
    EXPECT_EQ(settled["status"], "partially_undone");
    EXPECT_TRUE(settled["undoneAt"].is_string());
    // With c back in its place, its Trash record would describe a file that is no longer there.
    EXPECT_FALSE(std::filesystem::exists(trash_dir() + "/info/c.trashinfo"));
}

TEST_F(CleanupRecovery, AnUndoEndedBeforeItsOwnStatusIsCompletedFromItsItems) {
    const json operation = cleanup({make_file(".cache/k/f"), make_file(".cache/k/g")});
    for (const json& item : operation["items"]) {
        move_back_by_hand(item);
        set_item(item["id"], "restored");
    }
    // No item needs a change here, yet the operation counts as settled, because its own status
    // still has to follow from two restored items.
    EXPECT_EQ(settle(), 1u);
    const json settled = history()[0];
    EXPECT_EQ(settled["status"], "undone");
    EXPECT_TRUE(settled["undoneAt"].is_string());
}

}  // namespace
}  // namespace velmor::cleanup
