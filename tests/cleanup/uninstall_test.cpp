// Uninstalling through the real dispatcher and the home's own Trash: what is
// refused before anything moves, what the job moves and records, and the
// undo that puts an uninstalled application back exactly as it was.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "applications/discovery.hpp"
#include "cleanup_fixture.hpp"
#include "database/connection.hpp"
#include "support/user_app_fixture.hpp"

namespace velmor::cleanup {
namespace {

using nlohmann::json;
using testing::path_exists;

// The tests in this fixture install a sample application into the test's home folder, send the
// commands through the dispatcher and then look at what is left on disk. A refused request shows
// up as an error reply and starts no job, while a failure inside the job appears only in the
// finish event, so the helpers below keep these two outcomes apart.
class UninstallTest : public testing::CleanupTest {
protected:
    // The base class is constructed before this member, so home() can already be called in the
    // initializer. Tests that change the id or name afterwards make the same object stand for
    // another application.
    testing::UserAppFixture tool_{home()};

    // Everything inside the application's places, to compare before and after
    // (the places themselves change their modification time with each move).
    std::map<std::string, testing::EntryState> snapshot() const {
        std::map<std::string, testing::EntryState> all;
        // Of .local/share only the applications folder is walked, so a change elsewhere under it
        // goes unnoticed by a comparison of two snapshots.
        for (const char* folder : {"Applications", ".local/share/applications", ".config", ".cache", ".local/state"}) {
            for (auto& [path, state] : testing::snapshot_tree(in_home(folder))) {
                // The entry with the empty path is the walked folder itself and is left out. The
                // folder is put in front of each key so that equal names in two folders stay apart
                // and in_home(key) gives the full path again.
                if (!path.empty()) all[std::string(folder) + "/" + path] = state;
            }
        }
        return all;
    }

    // appPath names the desktop entry whatever is selected, so a request for leftovers alone still
    // says which application they belong to. An empty vector is sent as an empty array, not as
    // null.
    json uninstall_request(const std::vector<std::string>& paths, bool confirmed = true) const {
        return {{"appPath", tool_.entry()}, {"paths", paths}, {"confirmed", confirmed}};
    }

    // Runs the job to its end: the finish event and the stored result.
    std::pair<json, json> run_uninstall(const std::vector<std::string>& paths) {
        // The reply to the command is only the job's id. Waiting for the finish event before
        // asking for the result makes sure the job is no longer moving files when the caller
        // checks the disk.
        const json job_id = call("uninstall_application", uninstall_request(paths));
        // A reply that is no string means that no job id came back, so there is nothing to wait
        // for and both halves of the pair stay null.
        if (!job_id.is_string()) return {};
        const auto finished = app_.app->wait_finished(job_id.get<std::string>());
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // pair, so the failure is recorded here and the function goes on.
        if (!finished) ADD_FAILURE() << "the uninstall job did not finish";
        return {finished ? json(*finished) : json(), call("get_job_result", {{"jobId", job_id}})};
    }

    // Each item's status and error kind, by the path relative to the home folder.
    std::map<std::string, std::pair<std::string, json>> statuses(const json& operation) const {
        std::map<std::string, std::pair<std::string, json>> found;
        for (const json& item : operation["items"]) {
            // The extra 1 drops the slash after the home folder: with the home "/h", "/h/.cache/x"
            // is cut at 3 and gives ".cache/x". The error kind stays JSON because it is null for
            // an item that was moved.
            found[item["originalPath"].get<std::string>().substr(home().size() + 1)] = {item["status"],
                                                                                        item["errorKind"]};
        }
        return found;
    }
};

TEST_F(UninstallTest, RefusesBeforeAnythingMoves) {
    tool_.install();
    const auto before = snapshot();
    // For the file system a doubled slash makes no difference, but the selection has to match the
    // preview's own spelling, so this path is refused like a foreign one.
    const std::string doubled = home() + "//.local/share/applications/org.example.Tool.desktop";
    const std::string outside = "Invalid request: the selection contains items outside this application's uninstall preview";
    // The first row is wrong in two ways, and getting InvalidArgument instead of InvalidPath
    // proves which check comes first. The last row pairs a valid path with a foreign one: a single
    // bad path refuses the whole request.
    const struct {
        const char* name;
        json request;
        std::string kind;
        std::string message;
    } cases[] = {
        {"unconfirmed, before the path is looked at",
         {{"appPath", "/nowhere/x"}, {"paths", json::array()}, {"confirmed", false}},
         "InvalidArgument",
         "Invalid request: uninstalling requires confirmation"},
        {"not an application", {{"appPath", in_home("notes")}, {"paths", json::array()}, {"confirmed", true}},
         "InvalidPath", "Invalid path: not an application bundle"},
        {"trailing slash", uninstall_request({tool_.entry() + "/"}), "InvalidArgument", outside},
        {"doubled slash", uninstall_request({doubled}), "InvalidArgument", outside},
        {"a path outside the preview", uninstall_request({tool_.entry(), in_home("Documents")}), "InvalidArgument",
         outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json error = call_failing("uninstall_application", c.request);
        EXPECT_EQ(error["kind"], c.kind);
        EXPECT_EQ(error["message"], c.message);
    }

    // Blocked: protected by the user, then running.
    call("add_exclusion", {{"kind", "application"}, {"value", tool_.id}});
    json error = call_failing("uninstall_application", uninstall_request({tool_.entry()}));
    EXPECT_EQ(error["kind"], "ProtectedPath");
    EXPECT_EQ(error["message"], "This location is protected: You protected this application.");
    // The exclusion has to go before the next step, or its refusal could hide the one for a
    // running program. Taking the first listed id relies on this being the only exclusion.
    call("remove_exclusion", {{"id", call("list_exclusions", json::object())[0]["id"]}});
    {
        testing::RunningProgram running(tool_.appimage());
        // If the program were not really running, the confirmed request below could be accepted
        // and start a job, so the test stops here in that case.
        ASSERT_TRUE(running.started(tool_.appimage()));
        error = call_failing("uninstall_application", uninstall_request({tool_.entry(), tool_.appimage()}));
        EXPECT_EQ(error["message"], "This location is protected: Quit Tool before uninstalling.");
        // The running copy replaced the fixture's AppImage: put the recorded one back.
    }
    tool_.write_appimage();
    // The AppImage has just been written anew, so its state may differ from the recorded one. An
    // equal count together with the presence of each earlier path still proves that the set of
    // paths is unchanged.
    EXPECT_EQ(snapshot().size(), before.size());
    for (const auto& [path, state] : before) EXPECT_TRUE(path_exists(in_home(path))) << path;
    EXPECT_TRUE(app_.app->events().empty()) << "no job may have been started";
}

TEST_F(UninstallTest, MovesTheSelectionAndRecordsWhatWasSkipped) {
    // The status here is that of the stored operation, which can be "partial". The job's finish
    // event says "completed" for each of these rows, because skipping an item does not fail the
    // job.
    struct Row {
        const char* name;
        std::vector<std::string> selected;  // relative to the home; {id} and {name} filled in
        std::map<std::string, std::pair<std::string, json>> expected;
        std::string status;
    };
    const std::vector<Row> rows{
        {"a protected leftover is skipped while the application moves",
         {".local/share/applications/{id}.desktop", ".cache/{id}"},
         {{".local/share/applications/{id}.desktop", {"done", nullptr}}, {".cache/{id}", {"skipped", "ProtectedPath"}}},
         "partial"},
        {"leftovers only leave the application installed",
         {".config/{id}", ".local/share/{id}"},
         {{".config/{id}", {"done", nullptr}}, {".local/share/{id}", {"done", nullptr}}},
         "completed"},
        {"the application, its AppImage and autostart entries",
         {".local/share/applications/{id}.desktop", "Applications/{name}.AppImage", ".config/autostart/tray.desktop"},
         {{".local/share/applications/{id}.desktop", {"done", nullptr}},
          {"Applications/{name}.AppImage", {"done", nullptr}},
          {".config/autostart/tray.desktop", {"done", nullptr}}},
         "completed"},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets an application of its own (Tool1, Tool2, Tool3), so files moved by one row
        // cannot be missed by the next.
        tool_.id = fmt::format("org.example.Tool{}", ++number);
        tool_.name = fmt::format("Tool{}", number);
        tool_.install();
        const auto fill = [&](std::string text) {
            for (const auto& [key, value] : {std::pair{"{id}", tool_.id}, std::pair{"{name}", tool_.name}}) {
                // The search starts over after each replacement and ends because the values
                // contain no placeholder. In the first row ".cache/{id}" has its match at 7, four
                // characters are replaced, and ".cache/org.example.Tool1" comes out.
                for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
                    text.replace(at, std::string_view(key).size(), value);
                }
            }
            return text;
        };
        // The cache folder is protected in each row, although only the first one selects it. The
        // other rows show that a protected leftover outside the selection does not make the result
        // partial.
        call("add_exclusion", {{"kind", "path"}, {"value", in_home(".cache/" + tool_.id)}});
        std::vector<std::string> paths;
        for (const std::string& relative : row.selected) paths.push_back(in_home(fill(relative)));
        const auto [finished, result] = run_uninstall(paths);
        EXPECT_EQ(finished["kind"], "uninstall");
        EXPECT_EQ(finished["status"], "completed");
        EXPECT_EQ(result["source"], "uninstall");
        EXPECT_EQ(result["status"], row.status);
        std::map<std::string, std::pair<std::string, json>> expected;
        for (const auto& [relative, status] : row.expected) expected[fill(relative)] = status;
        // Comparing whole maps also catches an item that was recorded without having been
        // selected.
        EXPECT_EQ(statuses(result), expected);
        for (const auto& [relative, status] : expected) {
            EXPECT_EQ(path_exists(in_home(relative)), status.first != "done") << relative;
        }
        // This matters for the row with leftovers only: the entry is not among its expected items,
        // so the loop above does not look at it, yet it must still be there.
        EXPECT_EQ(path_exists(tool_.entry()), !expected.contains(fill(".local/share/applications/{id}.desktop")));
    }

    // An empty selection passes the command and fails the job with the cleanup's refusal.
    tool_.id = "org.example.Tool2";  // still installed
    tool_.name = "Tool2";
    const auto [finished, result] = run_uninstall({});
    EXPECT_EQ(finished["status"], "failed");
    EXPECT_EQ(finished["error"]["message"], "Invalid request: no items selected");
    EXPECT_TRUE(result.is_null());

    // The query below uses the application's own connection directly, so the test has to hold its
    // mutex.
    std::lock_guard lock(app_.state->db->mutex);
    const auto history = database::query_one(app_.state->db->connection, "SELECT COUNT(*) FROM scan_history",
                                             [](database::Statement& row) { return row.column_int64(0); });
    ASSERT_TRUE(history);
    EXPECT_EQ(*history, 0) << "an uninstall is no scan";
}

TEST_F(UninstallTest, UndoPutsTheApplicationBackExactly) {
    tool_.install();
    const auto before = snapshot();
    const std::vector<std::string> paths{tool_.entry(), tool_.appimage(), in_home(".config/" + tool_.id),
                                         in_home(".cache/" + tool_.id)};
    const auto [finished, result] = run_uninstall(paths);
    ASSERT_EQ(result["status"], "completed") << result.dump();
    ASSERT_EQ(result["items"].size(), paths.size());
    for (const json& item : result["items"]) {
        const std::string trashed = item["currentPath"];
        SCOPED_TRACE(trashed);
        EXPECT_TRUE(trashed.starts_with(trash_dir() + "/files/"));
        // The name is taken from the path in the Trash and not from the original one, since an
        // item may be renamed there when its name is already in use. The .trashinfo record carries
        // the name used in the Trash.
        const std::string name = std::filesystem::path(trashed).filename().string();
        EXPECT_TRUE(path_exists(trash_dir() + "/info/" + name + ".trashinfo"));
        EXPECT_FALSE(path_exists(item["originalPath"].get<std::string>()));
    }
    // The same roots serve before and after the undo, so the empty list and the later single entry
    // can differ only because of the files that moved.
    applications::ApplicationRoots roots{home(), in_home(".local/share"), {}, in_home("Applications"), "/usr/bin:/bin"};
    EXPECT_TRUE(applications::discover_applications(roots).empty());

    // Undo takes the id of the stored operation, not the id of the job that produced it.
    const json undone = call("undo_cleanup", {{"operationId", result["id"]}});
    EXPECT_EQ(undone["status"], "undone");
    // Here the recorded states are compared along with the paths, so an entry that came back with
    // a changed state would fail the test.
    EXPECT_EQ(snapshot(), before);
    const auto listed = applications::discover_applications(roots);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].path, tool_.entry());
}

}  // namespace
}  // namespace velmor::cleanup
