// The size of one storage location, measured by all workers of the calling
// task arena at once.
#pragma once

#include <cstdint>
#include <string>

#include "error/error.hpp"

namespace velmor::jobs {
class JobProgress;
}

namespace velmor::storage {

// Allocated bytes under `path`, counted exactly as filesystem::measure_package_size
// counts them: the path itself included, links not followed, a file with several
// hard links once within this location, unreadable entries added to
// progress.errors, the job's control checked every 512 items (ScanCancelled is
// the only failure). Each folder is listed by a task of its own, so a location
// that holds most of a home folder does not leave the other workers idle.
[[nodiscard]] error::Result<std::uint64_t> measure_location(const std::string& path, jobs::JobProgress& progress);

}  // namespace velmor::storage
