/*
 * Runs the storage breakdown job from start to finish and checks what it reports, stores and
 * emits. Two tests start it inside a TestApp through run_job, which waits for the finish event;
 * only then do they fetch the result by job id and read scan_history through storage_rows. The
 * third runs the velmor-invoke program as another user, because file permissions have to apply to
 * the whole process. Expected sizes come from du, so they do not depend on the code under test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "storage_test_support.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::storage {
namespace {

using nlohmann::json;

// Serves as both uid and gid for the files in the home, and as the uid of the child process.
constexpr unsigned kNobody = 65534;

struct StoredRow {
    std::string id;
    std::string started_at;
    std::string finished_at;
    std::int64_t files_scanned;
    std::int64_t bytes_scanned;
    std::int64_t errors;
    std::string summary_json;
};

// Returns only completed storage rows with an empty roots list; a running, failed or cancelled row
// would not appear here. The column numbers in the lambda follow the order of the SELECT list, so
// the two must change together. A failed query fails the test and gives an empty list.
std::vector<StoredRow> storage_rows(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    auto rows = database::query_all(
        db.connection,
        "SELECT id, started_at, finished_at, files_scanned, bytes_scanned, errors, summary_json FROM scan_history "
        "WHERE kind = 'storage' AND status = 'completed' AND roots_json = '[]'",
        [](database::Statement& row) -> error::Result<StoredRow> {
            return StoredRow{*row.column_text(0),  *row.column_text(1),  *row.column_text(2), *row.column_int64(3),
                             *row.column_int64(4), *row.column_int64(5), *row.column_text(6)};
        });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<StoredRow>{};
}

// The result refers into `breakdown`, so the caller must keep that object alive while using it.
// For an unknown id the test is marked as failed and a static null value is returned, which
// outlives the call.
const json& category(const json& breakdown, const std::string& id) {
    for (const json& item : breakdown["categories"]) {
        if (item["id"] == id) return item;
    }
    static const json kNone;
    ADD_FAILURE() << "no category " << id;
    return kNone;
}

// Starts the job through the dispatcher and waits for its finish event.
std::pair<std::string, json> run_job(testing::TestApp& app) {
    const auto reply = app.invoke("start_storage_breakdown");
    EXPECT_TRUE(reply && reply->ok);
    // Without an accepted start there is no job to wait for, so the caller gets an empty id and a
    // null event.
    if (!reply || !reply->ok) return {};
    // The reply is a JSON string, so parsing removes the quotes and leaves the bare id.
    const std::string job_id = json::parse(reply->json);
    const auto finished = app.app->wait_finished(job_id);
    EXPECT_TRUE(finished.has_value());
    return {job_id, finished ? json(*finished) : json()};
}

TEST(StorageBreakdownJob, MeasuresTheHomeAndStoresOneRow) {
    testing::TestApp app;
    const std::string home = app.home.path();
    testing::write_file(home + "/Documents/report.pdf", std::string(64 * 1024, 'r'));
    testing::write_file(home + "/.cache/thumbnails/t.png", std::string(3000, 't'));
    // An empty folder still has a location to measure, unlike the developer category below, which
    // has none.
    std::filesystem::create_directories(home + "/Music");

    const auto [job_id, finished] = run_job(app);
    EXPECT_EQ(finished["status"], "completed");
    const auto reply = app.invoke("get_job_result", json{{"jobId", job_id}});
    ASSERT_TRUE(reply && reply->ok);
    const json result = json::parse(reply->json);

    ASSERT_EQ(result["categories"].size(), 11u);
    // Together with the size check above, eleven distinct ids also prove that no category occurs
    // twice.
    std::set<std::string> ids;
    for (const json& item : result["categories"]) ids.insert(item["id"]);
    EXPECT_EQ(ids, (std::set<std::string>{"applications", "documents", "photos", "videos", "music", "downloads",
                                          "developer", "caches", "mail", "icloud", "other"}));
    // Categories are sorted by size, largest first; equal sizes may stand next to each other.
    for (std::size_t i = 1; i < result["categories"].size(); ++i) {
        EXPECT_GE(result["categories"][i - 1]["bytes"], result["categories"][i]["bytes"]);
    }
    EXPECT_EQ(category(result, "documents")["locations"], json::array({home + "/Documents"}));  // no Desktop
    EXPECT_EQ(category(result, "documents")["bytes"], test::du_bytes(home + "/Documents"));
    EXPECT_EQ(category(result, "caches")["locations"], json::array({home + "/.cache"}));
    EXPECT_EQ(category(result, "music")["bytes"], test::du_bytes(home + "/Music"));
    // A category without any existing folder stays in the list with 0 bytes and no locations.
    EXPECT_EQ(category(result, "developer"), (json{{"id", "developer"},
                                                   {"label", "Developer Data"},
                                                   {"bytes", 0},
                                                   {"locations", json::array()},
                                                   {"method", "measured"}}));
    // No disk tool here: System Data and Other are one derived category, and
    // since Linux has no volume roles to read, nothing failed and no note says so.
    EXPECT_EQ(category(result, "other")["label"], "System & Other");
    EXPECT_EQ(category(result, "other")["locations"], json::array());
    EXPECT_EQ(result["notes"], json::array());
    EXPECT_EQ(result["inaccessibleLocations"], 0);

    const auto rows = storage_rows(*app.state->db);
    ASSERT_EQ(rows.size(), 1u);
    // The stored row gets an id of its own, so a job id cannot be used to look it up. Both
    // timestamps equal measuredAt, and bytes_scanned holds the used bytes of the volume, not the
    // sum of the measured files.
    EXPECT_NE(rows[0].id, job_id);
    EXPECT_EQ(rows[0].started_at, result["measuredAt"]);
    EXPECT_EQ(rows[0].finished_at, result["measuredAt"]);
    EXPECT_EQ(rows[0].files_scanned, 0);
    EXPECT_EQ(rows[0].bytes_scanned, result["usedBytes"]);
    EXPECT_EQ(rows[0].errors, 0);
    // Parsed as ordered_json to keep the key order of the stored text, which is checked below. The
    // comparison with `result` goes through plain json, which sorts its keys, so it tests the
    // content alone.
    const auto stored = nlohmann::ordered_json::parse(rows[0].summary_json);
    EXPECT_EQ(json(stored), result);
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"measuredAt", "totalBytes", "usedBytes", "availableBytes", "categories",
                                              "inaccessibleLocations", "notes"}));

    // Each progress event overwrites the one before, so the last one remains. Its filesScanned is
    // 10 although the stored row has files_scanned 0: the two are separate figures.
    json last_progress;
    for (const auto& event : app.app->events()) {
        if (event.name == "velmor://job-progress") last_progress = event.payload;
    }
    EXPECT_EQ(last_progress["phase"], "measuring");
    EXPECT_EQ(last_progress["filesScanned"], 10);
    EXPECT_EQ(last_progress["done"], true);
}

TEST(StorageBreakdownJob, CancelledWhileMeasuringStoresNothing) {
    testing::TestApp app;
    // More entries than one control checkpoint interval, so the walk sees the flag.
    for (int i = 0; i < 1500; ++i) testing::write_file(app.home.path() + "/Downloads/f" + std::to_string(i), "x");
    // The callback captures this flag by reference, so it is declared here, where it lives until
    // the job has finished.
    std::atomic<bool> cancelled{false};
    app.app->on_emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
        // The order of the conditions matters. The phase is read only once the event is known to
        // be a progress event, and exchange() runs only for the measuring phase, so earlier events
        // do not use up the flag. From the second matching event on it returns true and the job is
        // not cancelled again.
        if (event != "velmor://job-progress" || payload["phase"] != "measuring" || cancelled.exchange(true)) return;
        auto control = app.state->jobs.find_job(payload["jobId"].get<std::string>());
        if (control) (*control)->cancel();
    };
    const auto [job_id, finished] = run_job(app);
    EXPECT_EQ(finished["status"], "cancelled");
    EXPECT_TRUE(storage_rows(*app.state->db).empty());
    // A cancelled job still answers the request successfully, with null in place of a breakdown.
    const auto result = app.invoke("get_job_result", json{{"jobId", job_id}});
    ASSERT_TRUE(result && result->ok);
    EXPECT_EQ(result->json, "null");
}

// The whole job as an unprivileged user, through the command-line tool: a
// folder inside the Thunderbird profiles that belongs to root cannot be read.
TEST(StorageBreakdownJob, CountsUnreadableEntriesAndNotesThem) {
    testing::TempHome home;
    testing::write_file(home.path() + "/.thunderbird/V10/inbox.mbox", std::string(20'000, 'm'));
    testing::write_file(home.path() + "/.thunderbird/Locked/secret.mbox", std::string(50'000, 's'));
    // lchown changes a link itself and not its target. The iterator does not yield the starting
    // folder, so the home is handed over separately below. Giving files to another user requires
    // the test to run as root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chown(home.path().c_str(), kNobody, kNobody), 0);
    const std::string locked = home.path() + "/.thunderbird/Locked";
    // Has to follow the loop, which would otherwise give the folder away again. With owner root
    // and mode 0700, the other user can neither list it nor reach secret.mbox, even though that
    // file belongs to them.
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);

    const auto run = testing::run_process({testing::program_path("velmor-invoke"), "start_storage_breakdown"},
                                          {.env_set = {"HOME=" + home.path()}, .uid = kNobody});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const json result = json::parse(run.out);
    ASSERT_TRUE(result.is_object()) << run.out << run.err;
    const std::uint64_t inaccessible = result["inaccessibleLocations"];
    // The locked folder accounts for at least one; the exact number is left open and reused in the
    // expected note.
    EXPECT_GE(inaccessible, 1u);
    EXPECT_EQ(result["notes"].back(),
              fmt::format("{} items could not be read: they belong to other users or to the system.", inaccessible));
    const json& mail = category(result, "mail");
    EXPECT_EQ(mail["locations"], json::array({home.path() + "/.thunderbird"}));
    // What could be read is kept; what is inside the locked folder is not.
    EXPECT_GE(mail["bytes"], test::du_bytes(home.path() + "/.thunderbird/V10"));
    // du runs with the rights of the test process, so its total includes the 50,000 bytes of
    // secret.mbox that the job could not reach.
    EXPECT_LT(mail["bytes"], test::du_bytes(home.path() + "/.thunderbird"));
}

}  // namespace
}  // namespace velmor::storage
