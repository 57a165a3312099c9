// The frame every job follows: register, run the body on the blocking pool,
// report the end, post the body's notification, store the result, unregister,
// emit the finish event. It knows no job kind: what a result means is the body's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "jobs/outcome.hpp"
#include "jobs/progress.hpp"

namespace velmor::platform { class AppHandle; }
namespace velmor::state { struct AppState; }

namespace velmor::jobs {

using JobBody = std::function<error::Result<JobOutcome>(JobProgress&)>;

// Registers the job and starts `body` on the blocking pool; gives the job id.
// When no thread can be started the job is unregistered again and Internal returned.
[[nodiscard]] error::Result<std::string> start_job(const std::shared_ptr<state::AppState>& state,
                                                   const std::shared_ptr<platform::AppHandle>& app,
                                                   std::string kind, JobBody body);

}  // namespace velmor::jobs
