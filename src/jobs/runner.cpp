#include "jobs/runner.hpp"

#include <fmt/format.h>

#include "jobs/blocking_pool.hpp"
#include "logging/log.hpp"
#include "platform/app_handle.hpp"
#include "jobs/table.hpp"
#include "support/thread_crypto.hpp"

namespace velmor::jobs {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::jobs";

// Posts unless the user is looking at the main window; a window whose focus
// cannot be read, or no window at all, does not stop it. Asked only when there
// is something to post: the answer comes from the main thread.
void post_notification(platform::AppHandle& app, const Notification& notification) {
    if (app.main_window_focused().value_or(false)) return;
    app.notify(notification.title, notification.body);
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
void finish_job(const JobBook& book, platform::AppHandle& app, JobProgress& progress,
                error::Result<JobOutcome> outcome) {
    const std::string& id = progress.job_id();
    const std::string& kind = progress.kind();
    progress.report(true);
    std::string_view status = "completed";
    std::optional<error::AppError> failure;
    if (outcome) {
        // Results are kept as their JSON text; one that cannot be written as
        // text (invalid UTF-8 from a body) is not stored, and the job still completes.
        try {
            std::string text = outcome->result_text ? std::move(*outcome->result_text)
                                                    : serialize_job_result(outcome->result);
            if (outcome->notification) post_notification(app, *outcome->notification);
            book.results->store_job_result_text(id, std::move(text));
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
    book.table->unregister_job(id);
    emit_job_finished(app, id, kind, status, failure);
}

}  // namespace

error::Result<std::string> start_job(const JobBook& book, const std::shared_ptr<platform::AppHandle>& app,
                                     std::string kind, JobBody body) {
    auto [id, control] = book.table->register_job();
    auto sink = [app](const nlohmann::ordered_json& snapshot) { app->emit("velmor://job-progress", snapshot); };
    auto progress = std::make_shared<JobProgress>(id, std::move(kind), std::move(sink), control);
    auto started = spawn_blocking([book, app, progress, body = std::move(body)] {
        logging::info(kTarget, "job started", {{"job", progress->job_id()}, {"kind", progress->kind()}});
        error::Result<JobOutcome> outcome = error::fail(error::make_error(error::ErrorKind::Internal));
        try {
            outcome = body(*progress);
        } catch (const std::exception&) {
            // A body that throws is a bug of ours; the job fails instead of the process.
        }
        // Before the finish event: whoever waits for it may end the process at once.
        support::release_thread_crypto_state();
        finish_job(book, *app, *progress, std::move(outcome));
    });
    if (!started) {
        book.table->unregister_job(id);
        return error::fail(started.error());
    }
    return id;
}

}  // namespace velmor::jobs
