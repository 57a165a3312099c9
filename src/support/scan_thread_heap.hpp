// The working memory of the threads that read and hash a scan's files.
#pragma once

namespace velmor::support {

// Readies the calling thread's heap for a scan, once per thread: the next
// 16 MiB it hands out are claimed from the system in one step and marked for
// transparent huge pages, where the system offers them. A scan thread fills
// megabytes of fresh memory (file contents, read pieces, records, hash
// texts); every small page costs a fault on its first touch (several
// microseconds on a virtual machine), where a huge page costs one fault for
// 512 of them. The stretch of the claim below its first huge page is held
// unused while the thread lives, so the thread's allocations start on huge
// pages. Without huge pages the claim alone still spares the heap growing a
// page at a time. The heap keeps the memory once it is freed
// (lib::tune_memory_reuse), so the advice lasts for the thread's later scans.
void prepare_scan_thread_heap();

}  // namespace velmor::support
