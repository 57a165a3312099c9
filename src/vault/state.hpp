// The vault's state in memory: the unlock throttle, the held vault key with
// its last use, the integrity-failure count and the derivation defaults; the
// key-use rule through which every operation reaches the key.
//
// Lock order: `unlocked_mutex` before the database lock, never the reverse;
// `throttle_mutex` alone. `unlock_gate` is taken before either by unlock
// attempts only, so that they pass the throttle one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "error/error.hpp"
#include "vault/keys.hpp"

namespace velmor::vault {

// The two clocks of the vault, by home:
//   clock                              macOS                   Linux
//   uptime (idle times, back-offs)     the uptime clock        CLOCK_MONOTONIC (std::chrono::steady_clock)
//   wall (stored times, sleep check)   the real-time clock     CLOCK_REALTIME (std::chrono::system_clock)
// CLOCK_MONOTONIC stands still while the computer is suspended, as the uptime
// clock does in a sleep (CLOCK_BOOTTIME would count the suspend).
using UptimeClock = std::chrono::steady_clock;
using UptimeInstant = UptimeClock::time_point;
using WallClock = std::chrono::system_clock;

struct UnlockThrottle {
    std::uint32_t failed_attempts = 0;          // failed unwraps since the last successful one
    std::optional<UptimeInstant> last_failure;  // absent at start and after a success
};

// One page of memory for the held key: locked against swapping and left out
// of core dumps (a refusal to lock is logged once and tolerated). The key is
// always written to and wiped at the same place.
class KeyPage {
public:
    KeyPage();
    ~KeyPage();
    KeyPage(const KeyPage&) = delete;
    KeyPage& operator=(const KeyPage&) = delete;
    [[nodiscard]] std::span<std::uint8_t, kVaultKeyBytes> key() noexcept {
        return std::span<std::uint8_t, kVaultKeyBytes>(page_, kVaultKeyBytes);
    }
    // The whole page, to check that a lock left nothing behind.
    [[nodiscard]] std::span<const std::uint8_t> page() const noexcept { return {page_, size_}; }

private:
    std::uint8_t* page_ = nullptr;
    std::size_t size_ = 0;
};

// The `unlocked` field: a key is held exactly while the vault is unlocked.
struct UnlockedKey {
    KeyPage page;
    bool held = false;
    UptimeInstant last_activity{};  // set when the key is put in place and at every use
};

struct VaultState {
    std::mutex throttle_mutex;
    UnlockThrottle throttle;
    std::mutex unlock_gate;
    std::mutex unlocked_mutex;
    UnlockedKey unlocked;
    std::atomic<std::uint64_t> integrity_failures{0};  // hidden by the latest full load
    KdfParams kdf_defaults;                             // 131072 KiB, 3 passes, 4 lanes
    // The uptime clock of `last_activity` and the throttle; tests put a manual clock here.
    std::function<UptimeInstant()> uptime_now = [] { return UptimeClock::now(); };
    // The wall clock of the stored throttle (a restart has no other); tests put a manual clock here.
    std::function<WallClock::time_point()> wall_now = [] { return WallClock::now(); };
};

// The key-use rule: the `unlocked` mutex stays held while this lives.
class KeyUse {
public:
    [[nodiscard]] std::span<const std::uint8_t> key() const noexcept { return state_->unlocked.page.key(); }

private:
    friend error::Result<KeyUse> use_vault_key(VaultState& state);
    KeyUse(std::unique_lock<std::mutex> lock, VaultState& state) : lock_(std::move(lock)), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    VaultState* state_;
};

// Locks `unlocked`; VaultLocked when no key is held, else restarts `last_activity`.
[[nodiscard]] error::Result<KeyUse> use_vault_key(VaultState& state);
[[nodiscard]] bool is_vault_unlocked(VaultState& state);
// Wipes a held key where it lies, then holds `key` (32 bytes) from now.
void install_vault_key(VaultState& state, std::span<const std::uint8_t> key);
// Wipes and drops the held key; logs "vault locked" when there was one. Gives whether there was.
bool lock_vault(VaultState& state);

}  // namespace velmor::vault
