/*
 * Runs a body on its own detached thread and turns a failed start into an Internal error, whose
 * system reason goes only to the log.
 */
#include "jobs/blocking_pool.hpp"

#include <system_error>
#include <thread>

#include "logging/log.hpp"

namespace velmor::jobs {

error::Result<void> spawn_blocking(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return {};
    } catch (const std::system_error& failure) {
        logging::error("velmor_one_lib::jobs", "could not start job thread",
                       {{"error", failure.code().message()}});
        return error::fail(error::make_error(error::ErrorKind::Internal));
    }
}

}  // namespace velmor::jobs
