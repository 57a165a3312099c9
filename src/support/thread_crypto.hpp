// src/support/thread_crypto.hpp: what OpenSSL keeps for each thread that uses it.
#pragma once

namespace velmor::support {

// Frees the calling thread's OpenSSL state (its random generators, made by the
// first RAND_bytes on the thread). A short-lived thread calls it before it
// reports its work done: a process may exit as soon as that report is read,
// and OpenSSL's exit cleanup no longer reaches the state of a thread that is
// still ending, so it would be lost rather than freed. OpenSSL makes the state
// again if the thread uses it later.
void release_thread_crypto_state() noexcept;

}  // namespace velmor::support
