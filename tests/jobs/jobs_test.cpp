/*
 * Tests for running background work as jobs, from the smallest part upwards. A hand-moved clock
 * and a recording sink drive the progress counters, then the pause and cancel control and the
 * bounded result store are tested alone. The fixture tests start whole jobs in a test application:
 * the body reports through its progress object, a successful result goes into the store, the job
 * leaves the active list, and last comes the finish event. These tests wait for that event before
 * they read the outcome. Locals captured by reference in a body or handler must live until then.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jobs/progress.hpp"
#include "jobs/runner.hpp"
#include "jobs/table.hpp"
#include "support/test_state.hpp"

namespace velmor::jobs {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Time stands still until a test moves now, so throttling and elapsed times come out exact. The
// function from source() reads now through the this pointer: a later change shows at once, and the
// object must stay in place while the function is in use.
struct FakeClock {
    Clock::time_point now = Clock::time_point(100s);
    std::function<Clock::time_point()> source() {
        return [this] { return now; };
    }
};

// Keeps a copy of each snapshot in arrival order. The sink holds a pointer to the recorder, so the
// recorder has to outlive the progress object that calls it.
struct Recorder {
    std::vector<nlohmann::ordered_json> snapshots;
    ProgressSink sink() {
        return [this](const nlohmann::ordered_json& s) { snapshots.push_back(s); };
    }
};

// The clock moves by 10, 1 and 114 ms, so the calls fall at 0, 10, 11 and 125 ms. Only the item at
// 10 ms goes unreported, which leaves four snapshots including the final one.
TEST(JobProgress, ThrottlesItemsButNotPhasesOrTheFinalReport) {
    FakeClock clock;
    Recorder recorder;
    JobProgress progress("id", "duplicates", recorder.sink(), std::make_shared<JobControl>(), clock.source());
    progress.record_scanned_item("/a", 10);  // the first item is reported at once
    ASSERT_EQ(recorder.snapshots.size(), 1u);
    EXPECT_EQ(recorder.snapshots[0]["currentPath"], "/a");
    clock.now += 10ms;
    progress.record_scanned_item("/b", 5);  // inside 125 ms: counted, not reported
    EXPECT_EQ(recorder.snapshots.size(), 1u);
    clock.now += 1ms;
    progress.set_phase("hashing");  // phases bypass the throttle
    ASSERT_EQ(recorder.snapshots.size(), 2u);
    EXPECT_EQ(recorder.snapshots[1]["phase"], "hashing");
    // The unreported item is in the totals: 10 + 5 bytes make 15 over two files.
    EXPECT_EQ(recorder.snapshots[1]["filesScanned"], 2);
    EXPECT_EQ(recorder.snapshots[1]["bytesScanned"], 15);
    // The path is that of the last reported item, although /b has been counted since.
    EXPECT_EQ(recorder.snapshots[1]["currentPath"], "/a");
    clock.now += 114ms;  // 125 ms after the first report
    // The phase report at 11 ms did not restart the interval. Measured from there only 114 ms have
    // passed and this item would be held back; measured from the item report at 0 ms it is exactly
    // 125, and reaching the limit is enough.
    progress.record_scanned_item("/c", 1);
    ASSERT_EQ(recorder.snapshots.size(), 3u);
    // No time has passed since the previous report, so this one would be held back if the throttle
    // applied to it.
    progress.report(true);
    ASSERT_EQ(recorder.snapshots.size(), 4u);
    EXPECT_EQ(recorder.snapshots[3]["done"], true);
    EXPECT_EQ(recorder.snapshots[3]["elapsedMs"], 125);
    // ordered_json lists keys in insertion order, so the comparison fixes the order of the fields
    // as well as their names.
    std::vector<std::string> keys;
    for (const auto& item : recorder.snapshots[3].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"jobId", "kind", "phase", "filesScanned", "bytesScanned", "findings",
                                              "errors", "currentPath", "elapsedMs", "estimatedRemainingMs", "paused",
                                              "done"}));
}

// There is no sink here; the test reads snapshot() directly. An estimate needs a total, at least
// one scanned file and some files left, and is null without them.
TEST(JobProgress, EstimatesRemainingTimeOnlyWithinTheTotal) {
    FakeClock clock;
    JobProgress progress("id", "storage", nullptr, std::make_shared<JobControl>(), clock.source());
    EXPECT_TRUE(progress.snapshot(false)["estimatedRemainingMs"].is_null());  // total 0
    progress.total = 100;
    EXPECT_TRUE(progress.snapshot(false)["estimatedRemainingMs"].is_null());  // nothing scanned
    progress.files_scanned = 25;
    clock.now += 1000ms;
    // 25 of 100 files took 1000 ms and 75 are left, so 1000 * 75 / 25 gives 3000 ms.
    EXPECT_EQ(progress.snapshot(false)["estimatedRemainingMs"], 3000);
    // With all 100 files scanned nothing is left to estimate, and the field is null, not 0.
    progress.files_scanned = 100;
    EXPECT_TRUE(progress.snapshot(false)["estimatedRemainingMs"].is_null());
    EXPECT_TRUE(progress.snapshot(false)["currentPath"].is_null());
}

// check_job_control blocks while the control is paused. One thread is held in it twice: cancelling
// lets it go with an error, resuming lets it go with success.
TEST(JobControl, PausedCheckpointWaitsAndCancelWakesIt) {
    auto control = std::make_shared<JobControl>();
    control->pause();
    control->pause();
    EXPECT_TRUE(control->is_paused());
    // 0 means the call has not returned, 1 that the job may go on, 2 that it must stop. It is
    // atomic because two threads use it.
    std::atomic<int> outcome{0};
    std::thread body([&] { outcome = check_job_control(*control) ? 1 : 2; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(outcome.load(), 0);  // still held in the checkpoint
    control->cancel();
    // The join returns only if cancel wakes the waiting thread; a missed wake-up would hang the
    // test here.
    body.join();
    EXPECT_EQ(outcome.load(), 2);
    // Cancelling also ends the pause, and it lasts: the next check returns the error at once
    // instead of waiting.
    EXPECT_FALSE(control->is_paused());
    const auto again = check_job_control(*control);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, error::ErrorKind::ScanCancelled);

    // A fresh control is needed because the first one stays cancelled.
    auto resumed = std::make_shared<JobControl>();
    resumed->resume();  // resuming a job that is not paused is harmless
    resumed->pause();
    std::thread waiting([&] { EXPECT_TRUE(check_job_control(*resumed)); });
    std::this_thread::sleep_for(20ms);
    resumed->resume();
    waiting.join();
}

// With 25 results for 24 places, job0 drops out and job1 is the oldest left. Storing job1 again
// replaces its value and makes it the newest, so job2 is next to go. An absent id reads as null.
TEST(ResultStore, KeepsTheNewest24AndMovesAReplacedIdToTheFront) {
    ResultStore store;
    for (int i = 0; i < 25; ++i) store.store_job_result("job" + std::to_string(i), json{{"n", i}});
    EXPECT_TRUE(store.get_job_result("job0").is_null());
    EXPECT_EQ(store.get_job_result("job1")["n"], 1);
    store.store_job_result("job1", json{{"n", 100}});
    store.store_job_result("new", json{{"n", 101}});  // evicts job2, not the refreshed job1
    EXPECT_EQ(store.get_job_result("job1")["n"], 100);
    EXPECT_TRUE(store.get_job_result("job2").is_null());
}

// The stored text is what the dispatcher would write for the value, whether
// one thread writes it (short values) or the elements are written in parallel.
TEST(ResultStore, KeepsTheCompactTextOfShortAndLongResults) {
    json long_array = json::array();
    for (int i = 0; i < 1000; ++i) {
        long_array.push_back(
            json{{"zeta", i}, {"alpha", {{"path", "/f" + std::to_string(i)}, {"n", -i}}}, {"list", json::array()}});
    }
    // Plain json sorts object keys, so the first row is stored as {"a":[1,2],"b":1}. The second
    // row holds a character outside ASCII, which dump() writes as UTF-8 bytes and not as an
    // escape.
    const std::vector<std::pair<std::string, json>> rows{
        {"object", json{{"b", 1}, {"a", json::array({1, 2})}}},
        {"short array", json::array({json{{"y", 1}, {"x", "\u00e9"}}})},
        {"long array", long_array},
        {"empty array", json::array()},
    };
    ResultStore store;
    for (const auto& [name, value] : rows) {
        SCOPED_TRACE(name);
        store.store_job_result(name, value);
        const auto text = store.share_job_result(name);
        ASSERT_NE(text, nullptr);
        // The ordered copy is built from a value whose keys are already sorted, so it keeps the
        // sorted order.
        EXPECT_EQ(*text, nlohmann::ordered_json(value).dump());
        EXPECT_EQ(store.get_job_result(name), value);
    }
    // Text that is not UTF-8, deep inside a long array: nothing is stored.
    long_array[700]["alpha"]["path"] = std::string("/bad\xff");
    // The byte 0xff never occurs in UTF-8, so writing the text throws. The exception has to reach
    // the caller even if element 700 is written on another thread, and no entry may be left behind
    // for the id.
    EXPECT_THROW(store.store_job_result("bad", long_array), json::exception);
    EXPECT_EQ(store.share_job_result("bad"), nullptr);
}

// gtest builds a new fixture object for each test, so each one starts with its own TestApp.
class JobFrame : public ::testing::Test {
protected:
    testing::TestApp app;
};

TEST_F(JobFrame, FinishEventComesAfterUnregisterWithTheResultStored) {
    auto state = app.state;
    // Both flags start at the value that fails the checks below, so the test cannot pass if the
    // handler never runs. They are atomic because the handler may run on the job's thread.
    std::atomic<bool> listed_at_finish{true};
    std::atomic<bool> stored_at_finish{false};
    // Looks at the job table and the store from inside the finish event, since reading them after
    // the wait would not show what was already done when the event went out.
    app.app->on_emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
        if (event != "velmor://job-finished") return;
        const std::string job = payload["jobId"];
        const auto active = state->jobs.list_active_jobs();
        listed_at_finish = std::find(active.begin(), active.end(), job) != active.end();
        stored_at_finish = !state->job_results.get_job_result(job).is_null();
    };
    auto id = start_job(state::job_book(state), app.app, "duplicates", [&](JobProgress& progress) -> error::Result<json> {
        progress.set_phase("indexing");
        progress.record_scanned_item("/x", 3);
        return json{{"groups", json::array()}, {"b", 1}};
    });
    ASSERT_TRUE(id);
    const auto finished = app.app->wait_finished(*id);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(*finished, (nlohmann::ordered_json{{"jobId", *id}, {"kind", "duplicates"}, {"status", "completed"},
                                                 {"error", nullptr}}));
    EXPECT_FALSE(listed_at_finish.load());
    EXPECT_TRUE(stored_at_finish.load());
    EXPECT_EQ(state->job_results.get_job_result(*id)["b"], 1);
    // Progress events: the phase, the item, the final report, and only then the finish.
    const auto events = app.app->events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.back().name, "velmor://job-finished");
    EXPECT_EQ(events[events.size() - 2].payload["done"], true);
}

// Both jobs end with a finish event and no stored result, but only the failed one carries an error
// in it.
TEST_F(JobFrame, CancelledAndFailedJobsStoreNothing) {
    auto state = app.state;
    auto cancelled = start_job(state::job_book(state), app.app, "large_files", [](JobProgress& progress) -> error::Result<json> {
        // Cancelling from inside the body makes the next checkpoint fail at once, so the test does
        // not depend on timing between threads.
        progress.control().cancel();
        if (auto checked = check_job_control(progress); !checked) return error::fail(checked.error());
        return json::object();
    });
    ASSERT_TRUE(cancelled);
    auto finished = app.app->wait_finished(*cancelled);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "cancelled");
    EXPECT_TRUE((*finished)["error"].is_null());
    EXPECT_TRUE(state->job_results.get_job_result(*cancelled).is_null());

    auto failed = start_job(state::job_book(state), app.app, "old_files", [](JobProgress&) -> error::Result<json> {
        return error::fail(error::make_path_error(error::ErrorKind::PermissionDenied, "/root/x"));
    });
    ASSERT_TRUE(failed);
    finished = app.app->wait_finished(*failed);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "failed");
    EXPECT_EQ((*finished)["error"], (nlohmann::ordered_json{{"kind", "PermissionDenied"},
                                                             {"message", "Velmor doesn't have permission to access this location."},
                                                             {"path", "/root/x"}}));
    EXPECT_TRUE(state->job_results.get_job_result(*failed).is_null());
}

// The body loops until a checkpoint fails, so the job ends only through the cancel command below.
TEST_F(JobFrame, JobCommandsControlARunningJob) {
    auto state = app.state;
    // Set by the body on its own thread. Waiting for it makes sure the job is running when the
    // commands arrive.
    std::atomic<bool> started{false};
    auto id = start_job(state::job_book(state), app.app, "storage", [&](JobProgress& progress) -> error::Result<json> {
        started = true;
        for (;;) {
            if (auto checked = check_job_control(progress); !checked) return error::fail(checked.error());
            std::this_thread::sleep_for(2ms);
        }
    });
    ASSERT_TRUE(id);
    while (!started) std::this_thread::sleep_for(1ms);
    auto reply = app.invoke("list_active_jobs");
    EXPECT_EQ(json::parse(reply->json), json::array({*id}));
    EXPECT_EQ(app.invoke("pause_job", json{{"jobId", *id}})->json, "null");
    // This reads the control's flag directly, so it holds even before the body reaches its next
    // checkpoint.
    EXPECT_TRUE(state->jobs.find_job(*id).value()->is_paused());
    EXPECT_EQ(app.invoke("resume_job", json{{"jobId", *id}})->json, "null");
    EXPECT_EQ(app.invoke("cancel_job", json{{"jobId", *id}})->json, "null");
    const auto finished = app.app->wait_finished(*id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "cancelled");
    // The finished job has left the table, so the same id is now unknown and the command fails.
    reply = app.invoke("cancel_job", json{{"jobId", *id}});
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(json::parse(reply->json)["kind"], "NotFound");
}

// The frame posts what the body decided, unless the user is looking at the
// main window; a body that returns its result alone posts nothing.
TEST_F(JobFrame, PostsTheBodysNotificationUnlessTheMainWindowHasFocus) {
    struct Row {
        const char* name;
        // No value stands for no main window, which counts as the user not looking.
        std::optional<bool> focused;
        bool with_notification;
        bool posted;
    };
    for (const Row& row : {Row{"no main window", std::nullopt, true, true}, Row{"not focused", false, true, true},
                           Row{"focused", true, true, false}, Row{"result alone", false, false, false}}) {
        SCOPED_TRACE(row.name);
        app.app->focused = row.focused;
        // One application serves all rows and its list keeps growing, so each row compares with
        // its own start. The count ends at 1, 2, 2 and 2.
        const std::size_t before = app.app->notifications().size();
        auto id = start_job(state::job_book(app.state), app.app, "smart_clean", [&](JobProgress&) -> error::Result<JobOutcome> {
            // A plain json converts to a JobOutcome without a notification.
            if (!row.with_notification) return json{{"n", 1}};
            return JobOutcome{json{{"n", 1}}, Notification{"Title", "Body"}};
        });
        ASSERT_TRUE(id);
        // The list is read right after this wait, so the notification has to be posted before the
        // finish event.
        ASSERT_TRUE(app.app->wait_finished(*id));
        EXPECT_EQ(app.state->job_results.get_job_result(*id)["n"], 1);
        const auto notifications = app.app->notifications();
        ASSERT_EQ(notifications.size(), before + (row.posted ? 1 : 0));
        if (row.posted) {
            EXPECT_EQ(notifications.back(), (std::pair<std::string, std::string>{"Title", "Body"}));
        }
    }
}

}  // namespace
}  // namespace velmor::jobs
