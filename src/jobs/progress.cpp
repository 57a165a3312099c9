/*
 * Carries pause and cancel requests to a job's worker threads, and the job's counts back out as
 * JSON. A request changes the shared control block, which a worker notices only at its next
 * checkpoint call. Counters are atomics raised without a lock, while the phase and path texts each
 * have a mutex; a report gathers them all into one snapshot and hands it to the sink on the
 * calling thread.
 */
#include "jobs/progress.hpp"

#include <nlohmann/json.hpp>

namespace velmor::jobs {
namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(125);
constexpr auto kPauseSlice = std::chrono::milliseconds(250);

}  // namespace

void JobControl::cancel() {
    // Set before the pause is lifted: a waiter that wakes to a cleared `paused` must already find
    // the cancellation, or the checkpoint would return success.
    cancelled.store(true);
    {
        std::lock_guard lock(mutex);
        paused = false;
        pause_requested.store(false);
    }
    wake.notify_all();
}

void JobControl::pause() {
    std::lock_guard lock(mutex);
    paused = true;
    pause_requested.store(true);
}

void JobControl::resume() {
    {
        std::lock_guard lock(mutex);
        paused = false;
        pause_requested.store(false);
    }
    wake.notify_all();
}

bool JobControl::is_paused() {
    std::lock_guard lock(mutex);
    return paused;
}

error::Result<void> check_job_control(JobControl& control) {
    if (control.cancelled.load()) return error::fail(error::make_error(error::ErrorKind::ScanCancelled));
    if (!control.pause_requested.load()) return {};
    std::unique_lock lock(control.mutex);
    // Spurious wakeups and elapsed slices just loop again. Cancellation is tested after each wait,
    // before `paused` is read again.
    while (control.paused) {
        control.wake.wait_until(lock, Clock::now() + kPauseSlice);
        if (control.cancelled.load()) return error::fail(error::make_error(error::ErrorKind::ScanCancelled));
    }
    return {};
}

// The initializers depend on the members' declaration order: `now_` must be set before `start_`,
// and `start_` before `last_report_`.
JobProgress::JobProgress(std::string job_id, std::string kind, ProgressSink sink, std::shared_ptr<JobControl> control,
                         std::function<Clock::time_point()> now)
    : job_id_(std::move(job_id)),
      kind_(std::move(kind)),
      sink_(std::move(sink)),
      control_(std::move(control)),
      now_(std::move(now)),
      start_(now_()),
      // One second before the start, so the first item is reported at once.
      last_report_((start_ - std::chrono::seconds(1)).time_since_epoch().count()) {}

void JobProgress::set_phase(std::string_view phase) {
    {
        std::lock_guard lock(phase_mutex_);
        phase_ = phase;
    }
    report(false);
}

std::string JobProgress::phase() {
    std::lock_guard lock(phase_mutex_);
    return phase_;
}

void JobProgress::record_scanned_item(std::string_view path, std::uint64_t size_bytes) {
    files_scanned.fetch_add(1);
    bytes_scanned.fetch_add(size_bytes);
    const Clock::rep now = now_().time_since_epoch().count();
    Clock::rep last = last_report_.load();
    // With the last report at 1000 ms, an item at 1100 ms is only counted and one at 1125 ms goes
    // on. The difference is signed, so a clock reading older than another thread's report counts
    // as too soon.
    if (Clock::duration(now - last) < kReportInterval) return;
    if (!last_report_.compare_exchange_strong(last, now)) return;  // another thread reports this one
    {
        std::lock_guard lock(path_mutex_);
        current_path_ = error::display_text(path);
    }
    report(false);
}

nlohmann::ordered_json JobProgress::snapshot(bool done) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start_).count();
    const std::uint64_t elapsed_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    std::string phase;
    std::optional<std::string> path;
    bool paused = false;
    const std::uint64_t files = files_scanned.load();
    const std::uint64_t expected = total.load();
    {
        // Locks nest as phase, path, then the control mutex inside is_paused(); code that takes
        // several of them must keep this order to avoid deadlock.
        std::lock_guard phase_lock(phase_mutex_);
        phase = phase_;
        std::lock_guard path_lock(path_mutex_);
        path = current_path_;
        paused = control_->is_paused();
    }
    nlohmann::ordered_json snapshot;
    snapshot["jobId"] = job_id_;
    snapshot["kind"] = kind_;
    snapshot["phase"] = phase;
    snapshot["filesScanned"] = files;
    snapshot["bytesScanned"] = bytes_scanned.load();
    snapshot["findings"] = findings.load();
    snapshot["errors"] = errors.load();
    snapshot["currentPath"] = path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr);
    snapshot["elapsedMs"] = elapsed_ms;
    // 25 of 100 files after 2000 ms give 75 * 2000 / 25 = 6000 ms. The tests rule out a division
    // by zero and an unsigned wrap when more files than expected were counted.
    if (expected > 0 && files > 0 && files < expected) {
        snapshot["estimatedRemainingMs"] = (expected - files) * elapsed_ms / files;
    } else {
        snapshot["estimatedRemainingMs"] = nullptr;
    }
    snapshot["paused"] = paused;
    snapshot["done"] = done;
    return snapshot;
}

void JobProgress::report(bool done) {
    const auto payload = snapshot(done);
    if (sink_) sink_(payload);
}

}  // namespace velmor::jobs
