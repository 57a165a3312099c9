// The frame every job follows: register, run the body on the blocking pool,
// report the end, store the result, notify, unregister, emit the finish event.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "jobs/progress.hpp"

namespace velmor::database { struct Db; }
namespace velmor::platform { class AppHandle; }
namespace velmor::settings { struct NotificationSettings; }
namespace velmor::state { struct AppState; }

namespace velmor::jobs {

using JobBody = std::function<error::Result<nlohmann::json>(JobProgress&)>;

// Registers the job and starts `body` on the blocking pool; gives the job id.
// When no thread can be started the job is unregistered again and Internal returned.
[[nodiscard]] error::Result<std::string> start_job(const std::shared_ptr<state::AppState>& state,
                                                   const std::shared_ptr<platform::AppHandle>& app,
                                                   std::string kind, JobBody body);

// The shared scan-history row of the duplicates, large-file, old-file and applications jobs.
[[nodiscard]] error::Result<void> record_scan_history(database::Db& db, std::string_view kind,
                                                      const JobProgress& progress, const nlohmann::json& summary);

// The notification a finished job posts, if any: (title, body). `main_window_focused`
// is nullopt when there is no main window.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> job_notification(
    const settings::NotificationSettings& settings, std::optional<bool> main_window_focused, std::string_view kind,
    const nlohmann::json& result);

// Posts the notification of a completed job through the application; never fails.
void notify_job_finished(platform::AppHandle& app, const state::AppState& state, std::string_view kind,
                         const nlohmann::json& result);

}  // namespace velmor::jobs
