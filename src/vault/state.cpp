#include "vault/state.hpp"

#include <openssl/crypto.h>

namespace velmor::vault {

UnlockedKey::~UnlockedKey() {
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace velmor::vault
