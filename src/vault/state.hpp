// The vault's part of the shared state as start-up builds it: locked, with no
// failed attempts, and the key-derivation parameters for a new vault.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor::vault {

struct KdfParams {
    std::uint32_t memory_kib = 131072;
    std::uint32_t iterations = 3;
    std::uint32_t parallelism = 4;
};

struct UnlockLimiter {
    std::uint32_t failed_attempts = 0;
    std::optional<std::chrono::system_clock::time_point> retry_not_before;
};

// The key material of an unlocked vault; wiped when the vault locks.
struct UnlockedKey {
    std::vector<std::uint8_t> key;
    std::chrono::steady_clock::time_point last_activity;
    ~UnlockedKey();
};

struct VaultState {
    std::mutex limiter_mutex;
    UnlockLimiter limiter;
    std::mutex key_mutex;
    std::optional<UnlockedKey> unlocked;  // none: locked
    KdfParams new_vault_kdf;
};

}  // namespace velmor::vault
