// The control block and progress reporter every job body uses: the cooperative
// checkpoint (cancel, pause) and throttled "velmor://job-progress" snapshots.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"

namespace velmor::jobs {

using Clock = std::chrono::steady_clock;

// Shared between a job's body, its progress reporter and the job table.
struct JobControl {
    std::atomic<bool> cancelled{false};  // set once, never cleared
    std::mutex mutex;
    bool paused = false;  // guarded by `mutex`
    // `paused` as the checkpoint reads it without the mutex: many threads pass
    // the checkpoint for every file, and only a paused job needs the lock.
    std::atomic<bool> pause_requested{false};
    std::condition_variable wake;

    void cancel();
    void pause();
    void resume();
    [[nodiscard]] bool is_paused();
};

// The checkpoint of every loop in a job body: ScanCancelled once cancelled;
// while paused, waits in slices of at most 250 ms.
[[nodiscard]] error::Result<void> check_job_control(JobControl& control);

// Receives each snapshot (the "velmor://job-progress" payload).
using ProgressSink = std::function<void(const nlohmann::ordered_json& snapshot)>;

class JobProgress {
public:
    // `now` is injectable so tests can drive the throttle and the estimate.
    JobProgress(std::string job_id, std::string kind, ProgressSink sink, std::shared_ptr<JobControl> control,
                std::function<Clock::time_point()> now = Clock::now);

    [[nodiscard]] const std::string& job_id() const { return job_id_; }
    [[nodiscard]] const std::string& kind() const { return kind_; }
    [[nodiscard]] JobControl& control() const { return *control_; }
    [[nodiscard]] const std::shared_ptr<JobControl>& control_ptr() const { return control_; }

    std::atomic<std::uint64_t> files_scanned{0};
    std::atomic<std::uint64_t> bytes_scanned{0};
    std::atomic<std::uint64_t> findings{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> total{0};

    // Replaces the phase and reports at once.
    void set_phase(std::string_view phase);
    // Counts one item; reports at most every 125 ms (the first item at once).
    void record_scanned_item(std::string_view path, std::uint64_t size_bytes);
    // Builds a snapshot and hands it to the sink, outside every lock.
    void report(bool done);
    [[nodiscard]] nlohmann::ordered_json snapshot(bool done);
    [[nodiscard]] std::string phase();

private:
    std::string job_id_;
    std::string kind_;
    ProgressSink sink_;
    std::shared_ptr<JobControl> control_;
    std::function<Clock::time_point()> now_;
    Clock::time_point start_;
    // The time of the last item report; taken by compare-and-swap, so that the
    // threads counting items never queue on a lock.
    std::atomic<Clock::rep> last_report_;
    std::mutex phase_mutex_;
    std::string phase_ = "preparing";
    std::mutex path_mutex_;
    std::optional<std::string> current_path_;
};

// Free-function names used across job bodies.
inline error::Result<void> check_job_control(JobProgress& progress) { return check_job_control(progress.control()); }
inline void set_job_phase(JobProgress& progress, std::string_view phase) { progress.set_phase(phase); }
inline void record_scanned_item(JobProgress& progress, std::string_view path, std::uint64_t size_bytes) {
    progress.record_scanned_item(path, size_bytes);
}
inline void report_job_progress(JobProgress& progress, bool done) { progress.report(done); }

}  // namespace velmor::jobs
