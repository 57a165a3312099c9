// The blocking pool: one new thread for each running job body, so a scan that
// takes minutes never holds up the command thread or the async pool.
#pragma once

#include <functional>

#include "error/error.hpp"

namespace velmor::jobs {

// Starts `body` on a new detached thread of the blocking pool. Fails (Internal)
// when no thread can be started.
[[nodiscard]] error::Result<void> spawn_blocking(std::function<void()> body);

}  // namespace velmor::jobs
