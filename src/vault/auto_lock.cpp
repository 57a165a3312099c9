#include "vault/auto_lock.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include "logging/log.hpp"
#include "platform/app_handle.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "vault/state.hpp"

namespace velmor::vault {
namespace {

constexpr std::string_view kLogTarget = "velmor_one_lib::vault";
constexpr auto kPassInterval = std::chrono::seconds(10);
// A wall clock that ran ahead of the uptime clock by more than this slept.
constexpr auto kSleepThreshold = std::chrono::seconds(20);
// Saving refuses values outside 1–240; a row edited by hand must neither lock
// at once nor never, so the same bounds apply when the value is used.
constexpr std::uint32_t kMinimumMinutes = 1;
constexpr std::uint32_t kMaximumMinutes = 240;

bool slept_between(const ClockReading& previous, const ClockReading& current) {
    const auto wall_elapsed = std::max(current.wall - previous.wall, std::chrono::system_clock::duration::zero());
    const auto uptime_elapsed = current.uptime - previous.uptime;
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_elapsed);
    const auto uptime = std::chrono::duration_cast<std::chrono::nanoseconds>(uptime_elapsed);
    return wall >= uptime && wall - uptime > kSleepThreshold;
}

// Under the `unlocked` mutex: wipes the key when it has been idle for `idle_limit`.
bool lock_when_idle(VaultState& vault, UptimeInstant now, std::chrono::seconds idle_limit) {
    {
        const std::lock_guard lock(vault.unlocked_mutex);
        if (!vault.unlocked.held) return false;
        if (std::chrono::duration_cast<std::chrono::seconds>(now - vault.unlocked.last_activity) < idle_limit) {
            return false;
        }
        const auto key = vault.unlocked.page.key();
        OPENSSL_cleanse(key.data(), key.size());
        vault.unlocked.held = false;
        logging::info(kLogTarget, "vault auto-locked");
    }
    return true;
}

ClockReading read_clocks(const VaultState& vault) { return {std::chrono::system_clock::now(), vault.uptime_now()}; }

}  // namespace

AutoLockOutcome run_auto_lock_pass(state::AppState& state, platform::AppHandle& app, const ClockReading& previous,
                                   const ClockReading& current) {
    const bool slept = slept_between(previous, current);
    settings::VaultSettings settings;
    {
        const std::shared_lock lock(state.settings_mutex);
        settings = state.settings->vault;
    }
    AutoLockOutcome outcome = AutoLockOutcome::Nothing;
    if (slept && settings.lock_on_sleep && is_vault_unlocked(*state.vault)) {
        lock_vault(*state.vault);  // a command may have locked it meanwhile: the event goes out all the same
        outcome = AutoLockOutcome::LockedAfterSleep;
    } else {
        const auto minutes = std::clamp(settings.auto_lock_minutes, kMinimumMinutes, kMaximumMinutes);
        if (!lock_when_idle(*state.vault, current.uptime, std::chrono::minutes(minutes))) return outcome;
        outcome = AutoLockOutcome::LockedWhenIdle;
    }
    try {
        app.emit("velmor://vault-locked", nullptr);
    } catch (...) {
        // The page learns the state at its next status read; the loop goes on.
    }
    return outcome;
}

error::Result<void> start_vault_auto_lock(std::shared_ptr<platform::AppHandle> app,
                                          std::shared_ptr<state::AppState> state) {
    try {
        std::thread([app = std::move(app), state = std::move(state)] {
            ClockReading previous = read_clocks(*state->vault);
            for (;;) {
                std::this_thread::sleep_for(kPassInterval);
                const ClockReading current = read_clocks(*state->vault);
                run_auto_lock_pass(*state, *app, previous, current);
                previous = current;
            }
        }).detach();
        return {};
    } catch (const std::system_error& failure) {
        logging::error(kLogTarget, "could not start the vault auto-lock thread", {{"error", failure.code().message()}});
        return error::fail(error::make_error(error::ErrorKind::Internal));
    }
}

}  // namespace velmor::vault
