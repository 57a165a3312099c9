// How the process's allocator hands back memory it no longer uses.
#pragma once

namespace velmor::lib {

// Keeps up to 64 MiB of freed heap memory for reuse instead of returning it
// to the system at once, and serves blocks up to 32 MiB from the heap rather
// than from a mapping of their own. A scan allocates and frees tens of
// megabytes in waves on many threads; returning them means unmapping (which
// interrupts every thread of the process) and touching fresh pages again,
// each first touch costing several microseconds. Called once, first thing.
void tune_memory_reuse();

}  // namespace velmor::lib
