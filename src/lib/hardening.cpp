/*
 * Marks the whole process non-dumpable with one prctl call, ignoring its result.
 */
#include "lib/hardening.hpp"

#include <sys/prctl.h>

namespace velmor::lib {

void forbid_core_dumps() noexcept { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace velmor::lib
