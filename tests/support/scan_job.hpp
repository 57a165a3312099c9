// Runs a scan job through the real dispatcher and collects what it left:
// its events, its stored result and its scan-history row.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {

struct JobRun {
    std::string id;
    nlohmann::json finished;               // the "velmor://job-finished" payload
    std::vector<nlohmann::json> progress;  // this job's progress snapshots, in order
    nlohmann::json result;                 // get_job_result: null when nothing was stored
};

struct HistoryRow {
    nlohmann::json summary;
    std::int64_t files_scanned = 0;
    std::int64_t bytes_scanned = 0;
    std::int64_t errors = 0;
};

// Waits for the finish event of `id` (hashing 64 MiB files in a sanitizer
// build takes a while, so the wait is generous).
inline std::optional<nlohmann::json> wait_for_finish(RecordingApp& app, const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& event : app.events()) {
            if (event.name == "velmor://job-finished" && event.payload["jobId"] == id) {
                return nlohmann::json::parse(event.payload.dump());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Waits for the job `id` to finish and gathers its events and stored result.
inline JobRun collect_job_run(TestApp& app, std::string id) {
    JobRun run;
    run.id = std::move(id);
    const auto finished = wait_for_finish(*app.app, run.id);
    if (!finished) {
        ADD_FAILURE() << "job " << run.id << " did not finish";
        return run;
    }
    run.finished = *finished;
    for (const auto& event : app.app->events()) {
        if (event.name == "velmor://job-progress" && event.payload["jobId"] == run.id) {
            run.progress.push_back(nlohmann::json::parse(event.payload.dump()));
        }
    }
    run.result = app.state->job_results.get_job_result(run.id);
    return run;
}

// Starts `command` with {"options": options}; the reply must be a job id.
inline JobRun run_job(TestApp& app, const std::string& command, const nlohmann::json& options) {
    JobRun run;
    const auto reply = app.invoke(command, nlohmann::json{{"options", options}});
    if (!reply || !reply->ok) {
        ADD_FAILURE() << command << " refused: " << (reply ? reply->json : "no reply");
        return run;
    }
    return collect_job_run(app, nlohmann::json::parse(reply->json).get<std::string>());
}

inline std::optional<HistoryRow> history_row(TestApp& app, const std::string& job_id) {
    std::lock_guard lock(app.state->db->mutex);
    auto row = database::query_optional(
        app.state->db->connection,
        "SELECT summary_json, files_scanned, bytes_scanned, errors FROM scan_history WHERE id = ?1",
        [](database::Statement& statement) -> error::Result<HistoryRow> {
            auto summary = statement.column_text(0);
            if (!summary) return error::fail(summary.error());
            return HistoryRow{nlohmann::json::parse(*summary), *statement.column_int64(1),
                              *statement.column_int64(2), *statement.column_int64(3)};
        },
        job_id);
    EXPECT_TRUE(row) << "scan_history could not be read";
    return row ? *row : std::nullopt;
}

// The phases of a run, each once, in the order first reported.
inline std::vector<std::string> phases(const JobRun& run) {
    std::vector<std::string> seen;
    for (const auto& snapshot : run.progress) {
        const std::string phase = snapshot["phase"];
        if (seen.empty() || seen.back() != phase) seen.push_back(phase);
    }
    return seen;
}

// Every group's member paths, as sets, in result order.
inline std::vector<std::set<std::string>> group_paths(const nlohmann::json& groups) {
    std::vector<std::set<std::string>> out;
    for (const auto& group : groups) {
        std::set<std::string> paths;
        for (const auto& file : group["files"]) paths.insert(file["path"].get<std::string>());
        out.push_back(std::move(paths));
    }
    return out;
}

}  // namespace velmor::testing
