#include "jobs/runner.hpp"

#include <fmt/format.h>

#include "commands/executors.hpp"
#include "database/connection.hpp"
#include "logging/log.hpp"
#include "platform/app_handle.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/thread_crypto.hpp"
#include "support/time.hpp"
#include "support/wording.hpp"

namespace velmor::jobs {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::commands";

std::uint64_t json_count(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return 0;
}

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

void emit_job_finished(platform::AppHandle& app, const std::string& id, const std::string& kind,
                       std::string_view status, const std::optional<error::AppError>& failure) {
    nlohmann::ordered_json payload;
    payload["jobId"] = id;
    payload["kind"] = kind;
    payload["status"] = status;
    payload["error"] = failure ? error::serialize_app_error(*failure) : nlohmann::ordered_json(nullptr);
    app.emit("velmor://job-finished", payload);
}

// Everything after the body: the final report, the result, the finish event.
void finish_job(state::AppState& state, platform::AppHandle& app, JobProgress& progress,
                error::Result<nlohmann::json> outcome) {
    const std::string& id = progress.job_id();
    const std::string& kind = progress.kind();
    progress.report(true);
    std::string_view status = "completed";
    std::optional<error::AppError> failure;
    if (outcome) {
        // Results are kept as their JSON text; one that cannot be written as
        // text (invalid UTF-8 from a body) is not stored, and the job still completes.
        try {
            std::string text = serialize_job_result(*outcome);
            notify_job_finished(app, state, kind, *outcome);
            state.job_results.store_job_result_text(id, std::move(text));
        } catch (const nlohmann::json::exception& ex) {
            logging::error(kTarget, "failed to serialize job result", {{"error", fmt::format("json error {}", ex.id)}});
        }
    } else if (outcome.error().kind == error::ErrorKind::ScanCancelled) {
        status = "cancelled";
    } else {
        status = "failed";
        logging::warn(kTarget, "job failed",
                      {{"job", id}, {"kind", kind}, {"error", std::string(error::error_kind_name(outcome.error()))}});
        failure = outcome.error();
    }
    state.jobs.unregister_job(id);
    emit_job_finished(app, id, kind, status, failure);
}

}  // namespace

error::Result<std::string> start_job(const std::shared_ptr<state::AppState>& state,
                                     const std::shared_ptr<platform::AppHandle>& app, std::string kind, JobBody body) {
    auto [id, control] = state->jobs.register_job();
    auto sink = [app](const nlohmann::ordered_json& snapshot) { app->emit("velmor://job-progress", snapshot); };
    auto progress = std::make_shared<JobProgress>(id, std::move(kind), std::move(sink), control);
    auto started = commands::spawn_blocking([state, app, progress, body = std::move(body)] {
        logging::info(kTarget, "job started", {{"job", progress->job_id()}, {"kind", progress->kind()}});
        error::Result<nlohmann::json> outcome = error::fail(error::make_error(error::ErrorKind::Internal));
        try {
            outcome = body(*progress);
        } catch (const std::exception&) {
            // A body that throws is a bug of ours; the job fails instead of the process.
        }
        // Before the finish event: whoever waits for it may end the process at once.
        support::release_thread_crypto_state();
        finish_job(*state, *app, *progress, std::move(outcome));
    });
    if (!started) {
        state->jobs.unregister_job(id);
        return error::fail(started.error());
    }
    return id;
}

error::Result<void> record_scan_history(database::Db& db, std::string_view kind, const JobProgress& progress,
                                        const nlohmann::json& summary) {
    const std::string summary_text = summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(db.mutex);
    const std::string now = support::now_rfc3339();
    auto written = db.connection.run(
        "INSERT OR REPLACE INTO scan_history(id, kind, roots_json, status, started_at, finished_at, files_scanned, "
        "bytes_scanned, errors, summary_json) VALUES (?1, ?2, '[]', 'completed', ?3, ?3, ?4, ?5, ?6, ?7)",
        progress.job_id(), kind, now, static_cast<std::int64_t>(progress.files_scanned.load()),
        static_cast<std::int64_t>(progress.bytes_scanned.load()), static_cast<std::int64_t>(progress.errors.load()),
        summary_text);
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

std::optional<std::pair<std::string, std::string>> job_notification(const settings::NotificationSettings& settings,
                                                                    std::optional<bool> main_window_focused,
                                                                    std::string_view kind,
                                                                    const nlohmann::json& result) {
    if (!settings.enabled) return std::nullopt;
    if (main_window_focused.value_or(false)) return std::nullopt;
    if (kind == "security") {
        const nlohmann::json& detections = member(result, "detections");
        std::uint64_t total = 0;
        std::uint64_t threats = 0;
        if (detections.is_array()) {
            total = detections.size();
            for (const auto& detection : detections) {
                const nlohmann::json& cls = member(detection, "class");
                if (cls.is_string() && cls.get<std::string>() == "threat") ++threats;
            }
        }
        if (settings.security_alerts && threats > 0) {
            return std::pair{std::string("Threat detected"),
                             fmt::format("{} file(s) matched malware signatures. Review them in Velmor Shield.", threats)};
        }
        if (settings.scan_completed) {
            return std::pair{std::string("Security scan completed"),
                             fmt::format("{} files checked \u00b7 {} item(s) to review.",
                                         json_count(member(result, "filesScanned")), total)};
        }
        return std::nullopt;
    }
    if (kind == "smart_clean") {
        if (!settings.scan_completed) return std::nullopt;
        const std::uint64_t safe_bytes = json_count(member(member(result, "safe"), "bytes"));
        const std::uint64_t threshold = static_cast<std::uint64_t>(settings.reclaimable_threshold_gb) * 1'000'000'000ull;
        if (safe_bytes < threshold) return std::nullopt;
        return std::pair{std::string("Smart Clean finished"),
                         fmt::format(fmt::runtime(support::linux_wording("Your Mac has {:.1f} GB of safe-to-clean data.")),
                                     static_cast<double>(safe_bytes) / 1'000'000'000.0)};
    }
    return std::nullopt;
}

void notify_job_finished(platform::AppHandle& app, const state::AppState& state, std::string_view kind,
                         const nlohmann::json& result) {
    const settings::NotificationSettings settings = state.settings_snapshot().notifications;
    if (!settings.enabled) return;
    if (kind != "security" && kind != "smart_clean") return;
    // Asked only when something could be posted: the answer comes from the main thread.
    const auto notification = job_notification(settings, app.main_window_focused(), kind, result);
    if (notification) app.notify(notification->first, notification->second);
}

}  // namespace velmor::jobs
