// Keeping the process's memory, where passwords and the vault key pass
// through, out of core dumps and away from other processes of the same user.
#pragma once

namespace velmor::lib {

// prctl(PR_SET_DUMPABLE, 0): no core file is written, and processes of the
// same user can neither ptrace this one nor read its /proc memory files. Called
// first thing at start, before any secret exists; a refusal is ignored (the
// key page is also kept out of dumps on its own).
void forbid_core_dumps() noexcept;

}  // namespace velmor::lib
