// A cleanup killed with SIGKILL half-way: no file may be lost, and the
// database must open as before.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"
#include "database/connection.hpp"
#include "database/migrations.hpp"
#include "platform/freedesktop_trash.hpp"
#include "support/kill_run.hpp"
#include "support/process.hpp"

namespace velmor::cleanup {
namespace {

using testing::read_text;

using nlohmann::json;

// Short paths keep the whole selection within one command-line argument (128 KiB).
constexpr int kFileCount = 3600;
// The kill waits for this many of the 3600 items, which leaves up to 3300 moves for it to land in.
// The number is also the lower bound for the moved items counted afterwards.
constexpr std::size_t kKillAfterMoves = 300;

using testing::count_entries;
using testing::ShortHome;

// HOME points at the test's own folder, so the program keeps its Trash and its database there,
// away from those of the user running the tests.
std::vector<std::string> invoke_environment(const std::string& home) {
    return {"HOME=" + home, "PATH=/usr/bin:/bin", "VELMOR_LOG=warn"};
}

// Returns while the program is still running, so that the caller can watch the Trash and kill it
// on the way.
pid_t spawn_invoke(const std::string& home, const std::string& command, const std::string& arguments) {
    return testing::spawn_quiet({testing::program_path("velmor-invoke"), command, arguments},
                                {invoke_environment(home)});
}

TEST(CleanupFault, KilledHalfWayLosesNoFileAndLeavesTheDatabaseSound) {
    const ShortHome home;
    ASSERT_FALSE(home.path().empty());
    std::vector<std::string> paths;
    for (int i = 0; i < kFileCount; ++i) {
        // 128 KiB shared by 3600 paths is about 36 bytes each. This tail takes 14 and the quotes
        // and comma take 3, which leaves about 19 for the home folder; a longer one would make the
        // argument too big to start the program.
        paths.push_back(fmt::format("{}/.cache/b/{:04}", home.path(), i));
        std::filesystem::create_directories(std::filesystem::path(paths.back()).parent_path());
        // Each file holds its own number, so a file that was cut short or swapped with another is
        // noticed later. The temporary stream closes at the end of the statement, so the content
        // is written before the program starts.
        std::ofstream(paths.back()) << i;
    }
    const std::string trash = home.path() + "/.local/share/Trash";
    const json arguments = {{"request", {{"source", "smart_clean"}, {"paths", paths}, {"confirmed", true}}}};

    const pid_t pid = spawn_invoke(home.path(), "execute_cleanup", arguments.dump());
    ASSERT_GT(pid, 0);
    // If the program finishes before the condition is met, nothing was interrupted and the checks
    // below would prove nothing, so the test ends here.
    ASSERT_TRUE(testing::kill_when(pid, [&] { return count_entries(trash + "/files") >= kKillAfterMoves; }))
        << "the cleanup ended before it could be interrupted";

    // Where each trashed item came from, by its info file.
    std::map<std::string, std::string> origin_to_entry;
    for (const auto& info : std::filesystem::directory_iterator(trash + "/info")) {
        const auto origin = platform::trash_info_path(read_text(info.path()));
        // Holds for the info file in work at the moment of the kill as well: one that is there
        // must already name its origin.
        ASSERT_TRUE(origin) << info.path();
        const std::string name = info.path().filename().string();
        // Cutting the ten characters of the suffix turns `0042.trashinfo` into `0042`, the name of
        // the entry in files/.
        origin_to_entry[*origin] = name.substr(0, name.size() - std::string(".trashinfo").size());
    }
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(trash + "/files")) {
        entries.insert(entry.path().filename().string());
    }

    std::size_t moved = 0;
    std::size_t unmoved_with_stale_info = 0;
    for (int i = 0; i < kFileCount; ++i) {
        const std::string& original = paths[static_cast<std::size_t>(i)];
        const auto recorded = origin_to_entry.find(original);
        // An item counts as trashed when it has both an info file with its origin and the entry
        // that file belongs to. One without the other could not be restored.
        const bool in_trash = recorded != origin_to_entry.end() && entries.contains(recorded->second);
        if (std::filesystem::exists(original)) {
            EXPECT_FALSE(in_trash) << original << " is in two places";
            EXPECT_EQ(read_text(original), std::to_string(i));
            // The kill may fall between writing an item's info file and its rename.
            if (recorded != origin_to_entry.end()) ++unmoved_with_stale_info;
            continue;
        }
        // Stops the test before `recorded` is read, as it may be the end of the map here.
        ASSERT_TRUE(in_trash) << original << " is neither in place nor in the Trash with its origin";
        EXPECT_EQ(read_text(trash + "/files/" + recorded->second), std::to_string(i));
        // Claimed entries are taken out, so what remains after the loop is in the Trash without an
        // info file that leads to it.
        entries.erase(recorded->second);
        ++moved;
    }
    EXPECT_GE(moved, kKillAfterMoves);
    // Together with the lower bound this shows that the kill fell in the middle of the run and not
    // after it.
    EXPECT_LT(moved, static_cast<std::size_t>(kFileCount));
    // Items move one at a time, so at most the one in hand can have an info file and still be in
    // its place.
    EXPECT_LE(unmoved_with_stale_info, 1u);
    EXPECT_TRUE(entries.empty()) << "every item in the Trash has an info file naming its origin";

    // The database opens, migrates and answers as before.
    const auto info = testing::run_process({testing::program_path("velmor-invoke"), "get_app_info"},
                                           {invoke_environment(home.path()), {"XDG_DATA_HOME"}});
    // A new process has to open the database as the kill left it. The exit status comes first
    // because the output of a failed run need not be JSON.
    ASSERT_EQ(info.exit_status, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["schemaVersion"], database::SCHEMA_VERSION);
    const auto history = testing::run_process({testing::program_path("velmor-invoke"), "list_cleanup_history"},
                                              {invoke_environment(home.path()), {"XDG_DATA_HOME"}});
    ASSERT_EQ(history.exit_status, 0) << history.err;
    EXPECT_TRUE(json::parse(history.out).is_array());
    // Opened directly as well, since the commands touch just some of the tables while the
    // integrity check reads the whole database. SQLite answers with the single row "ok" when it
    // finds no damage.
    auto connection = database::open_database(home.path() + "/.local/share/ai.velmor.one/velmor.db");
    ASSERT_TRUE(connection);
    const auto check = database::query_one(*connection, "PRAGMA integrity_check",
                                           [](database::Statement& row) { return row.column_text(0); });
    ASSERT_TRUE(check);
    EXPECT_EQ(*check, "ok");
}


// An uninstall killed between its items: each item (the entry, the AppImage
// and three leftover folders, measured just before each move) is whole in
// its place or whole in the Trash with its origin.
TEST(CleanupFault, UninstallKilledBetweenItemsLosesNoFile) {
    // Measuring thousands of files before a folder moves takes time, and that gives the kill room
    // to land between two moves.
    constexpr int kFilesPerFolder = 5000;
    const ShortHome home;
    ASSERT_FALSE(home.path().empty());
    const std::string appimage = home.path() + "/Applications/T.AppImage";
    const std::string entry = home.path() + "/.local/share/applications/t.desktop";
    testing::write_file(appimage, "image");
    // Exec names the AppImage and so ties the desktop entry to the program file that is removed
    // with it.
    testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=T\nExec=" + appimage + "\n");
    std::vector<std::string> items{entry, appimage};
    std::map<std::string, std::size_t> files_in;  // by item
    files_in[entry] = files_in[appimage] = 1;
    for (const char* folder : {"/.cache/t", "/.local/share/t", "/.config/t"}) {
        items.push_back(home.path() + folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            // The files are spread over 50 subfolders of 100 each: number 123 goes to 23/123. A
            // folder moved in part would therefore show in the count, however deep the gap is.
            testing::write_file(fmt::format("{}/{:02}/{}", items.back(), i % 50, i), std::to_string(i));
        }
        files_in[items.back()] = kFilesPerFolder;
    }
    const std::string trash = home.path() + "/.local/share/Trash";
    const json arguments = {{"appPath", entry}, {"paths", items}, {"confirmed", true}};

    const pid_t pid = spawn_invoke(home.path(), "uninstall_application", arguments.dump());
    ASSERT_GT(pid, 0);
    // With two of the five items in the Trash, at least one of the big folders is still to come.
    ASSERT_TRUE(testing::kill_when(pid, [&] { return count_entries(trash + "/files") >= 2; }))
        << "the uninstall ended before it could be interrupted";

    std::map<std::string, std::string> origin_to_entry;
    for (const auto& info : std::filesystem::directory_iterator(trash + "/info")) {
        const auto origin = platform::trash_info_path(read_text(info.path()));
        ASSERT_TRUE(origin) << info.path();
        const std::string name = info.path().filename().string();
        origin_to_entry[*origin] = name.substr(0, name.size() - std::string(".trashinfo").size());
    }
    // A plain file counts as 1 and a missing path as 0. For a folder the regular files at any
    // depth count, but not the subfolders, so the result can be compared with `files_in`.
    const auto count_files = [](const std::string& path) {
        if (!std::filesystem::is_directory(path)) return std::size_t{std::filesystem::exists(path) ? 1U : 0U};
        std::size_t count = 0;
        for (const auto& found : std::filesystem::recursive_directory_iterator(path)) count += found.is_regular_file();
        return count;
    };
    std::size_t moved = 0;
    for (const std::string& item : items) {
        SCOPED_TRACE(item);
        const auto recorded = origin_to_entry.find(item);
        // Stays empty when no info file names the item, and the next line tests for that before it
        // looks at the disk.
        const std::string trashed = recorded == origin_to_entry.end() ? "" : trash + "/files/" + recorded->second;
        const bool in_trash = !trashed.empty() && std::filesystem::exists(trashed);
        if (std::filesystem::exists(item)) {
            // An info file whose item has not moved yet is no failure here; what must not happen
            // is the item being in its place and in the Trash at once.
            EXPECT_FALSE(in_trash) << "in two places";
            // Being there is not enough: the full count shows that the folder was not left half
            // moved, and the same holds for the Trash side below.
            EXPECT_EQ(count_files(item), files_in[item]);
        } else {
            ASSERT_TRUE(in_trash) << "neither in place nor in the Trash with its origin";
            EXPECT_EQ(count_files(trashed), files_in[item]);
            ++moved;
        }
    }
    EXPECT_GE(moved, 2U);
    // At least one item is still in its place, so the uninstall really was cut off before its end.
    EXPECT_LT(moved, items.size());
}

}  // namespace
}  // namespace velmor::cleanup
