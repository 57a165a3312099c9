/*
 * Hands the calling thread's cleanup to OpenSSL's own per-thread stop call.
 */
#include "support/thread_crypto.hpp"

#include <openssl/crypto.h>

namespace velmor::support {

void release_thread_crypto_state() noexcept { OPENSSL_thread_stop(); }

}  // namespace velmor::support
