// The vault's auto-lock: a thread that locks the vault after the configured
// idle time or after the computer slept, then tells the page.
#pragma once

#include <chrono>
#include <memory>

#include "error/error.hpp"
#include "vault/state.hpp"

namespace velmor::platform { class AppHandle; }
namespace velmor::state { struct AppState; }

namespace velmor::vault {

// Both clocks read together: the wall clock (CLOCK_REALTIME) runs on while
// the computer sleeps, the uptime clock does not; the difference is the sleep.
struct ClockReading {
    std::chrono::system_clock::time_point wall;
    UptimeInstant uptime;
};

enum class AutoLockOutcome { Nothing, LockedAfterSleep, LockedWhenIdle };

// One pass, from the readings of the previous pass and this one. Emits
// "velmor://vault-locked" (payload null) only when this pass locked the vault.
AutoLockOutcome run_auto_lock_pass(state::AppState& state, platform::AppHandle& app, const ClockReading& previous,
                                   const ClockReading& current);

// Starts the thread, which passes every 10 s for the life of the process.
// Internal when the thread cannot be started.
[[nodiscard]] error::Result<void> start_vault_auto_lock(std::shared_ptr<platform::AppHandle> app,
                                                        std::shared_ptr<state::AppState> state);

}  // namespace velmor::vault
