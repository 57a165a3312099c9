// Auto-lock passes on manual clocks: idle time, sleep, settings read at each
// pass, and the event only after this thread locked.
#include <string>

#include <gtest/gtest.h>

#include "fakes/recording_app.hpp"
#include "settings/settings.hpp"
#include "support/test_state.hpp"
#include "vault/auto_lock.hpp"
#include "vault/state.hpp"

namespace velmor::vault {
namespace {

using std::chrono::seconds;

// One row of the table below. The clock fields are durations relative to a fixed moment, so a row
// describes a pass without naming real times.
struct PassCase {
    const char* name;
    bool unlocked;
    seconds idle;            // uptime since the key's last use, at this pass
    seconds wall_elapsed;    // since the previous pass (negative: clock set back)
    seconds uptime_elapsed;  // since the previous pass
    // The setting as stored, which may lie outside the accepted range: the last two rows show 0
    // acting as one minute and 100000 as 240.
    std::uint32_t auto_lock_minutes;
    bool lock_on_sleep;
    AutoLockOutcome outcome;
};

class AutoLockPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(AutoLockPass, LocksOnIdleTimeOrSleepAndTellsThePageOnlyThen) {
    const PassCase& row = GetParam();
    testing::TestApp app;
    VaultState& vault = *app.state->vault;
    const UptimeInstant now(std::chrono::hours(100));
    // Installing the key stamps its last use from this clock, so it runs `idle` behind `now`. The
    // pass itself takes its time from `current`, which makes the difference exactly `row.idle`.
    vault.uptime_now = [&] { return now - row.idle; };
    if (row.unlocked) install_vault_key(vault, std::vector<std::uint8_t>(kVaultKeyBytes, 0xA5));
    app.state->settings->vault.auto_lock_minutes = row.auto_lock_minutes;
    app.state->settings->vault.lock_on_sleep = row.lock_on_sleep;
    const std::chrono::system_clock::time_point wall(std::chrono::hours(500000));
    // Sleep shows as wall time running ahead of uptime: 31 s of wall time against 10 s of uptime
    // means 21 s asleep.
    const ClockReading previous{wall - row.wall_elapsed, now - row.uptime_elapsed};
    const ClockReading current{wall, now};

    EXPECT_EQ(run_auto_lock_pass(*app.state, *app.app, previous, current), row.outcome);
    const bool locked = row.outcome != AutoLockOutcome::Nothing;
    EXPECT_EQ(is_vault_unlocked(vault), row.unlocked && !locked);
    const auto events = app.app->events();
    // One event for a lock and none otherwise, also for the row whose vault was locked before the
    // pass. The assertion also guards the access to `events[0]`.
    ASSERT_EQ(events.size(), locked ? 1u : 0u);
    if (locked) {
        EXPECT_EQ(events[0].name, "velmor://vault-locked");
        EXPECT_TRUE(events[0].payload.is_null());
        // Locking must overwrite the key's bytes, not merely mark the vault as locked; the 0xA5
        // filling would show up here.
        for (const std::uint8_t byte : vault.unlocked.page.page()) ASSERT_EQ(byte, 0);
    }
}

// The usual step between two passes. Given to both clocks, it means that no time was spent asleep.
constexpr seconds kPass{10};
using enum AutoLockOutcome;

// The rows sit on both sides of the limits. Five minutes lock at exactly 300 s of idle time, while
// 20 s asleep is still tolerated and 21 s is not. A wall clock set back gives -3600 - 10 = -3610
// s, which must not count as sleep.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoLockPass,
    ::testing::Values(PassCase{"idle_299_seconds", true, seconds(299), kPass, kPass, 5, true, Nothing},
                      PassCase{"idle_300_seconds", true, seconds(300), kPass, kPass, 5, true, LockedWhenIdle},
                      PassCase{"asleep_20_seconds", true, seconds(1), seconds(30), kPass, 5, true, Nothing},
                      PassCase{"asleep_21_seconds", true, seconds(1), seconds(31), kPass, 5, true, LockedAfterSleep},
                      PassCase{"asleep_with_lock_on_sleep_off", true, seconds(1), seconds(3600), kPass, 5, false,
                               Nothing},
                      PassCase{"asleep_while_locked", false, seconds(1), seconds(3600), kPass, 5, true, Nothing},
                      PassCase{"wall_clock_set_back", true, seconds(1), seconds(-3600), kPass, 5, true, Nothing},
                      PassCase{"minutes_lowered_below_the_idle_time", true, seconds(61), kPass, kPass, 1, true,
                               LockedWhenIdle},
                      PassCase{"hand_edited_zero_minutes_waits_one", true, seconds(59), kPass, kPass, 0, true,
                               Nothing},
                      PassCase{"hand_edited_huge_minutes_stops_at_240", true, seconds(240 * 60), kPass, kPass,
                               100000, true, LockedWhenIdle}),
    [](const auto& info) { return std::string(info.param.name); });

// The lambda captures `now` by reference, so each increment moves the vault's clock. No setting is
// changed here, so the numbers rely on a default limit of five minutes.
TEST(AutoLock, UsingTheKeyRestartsTheIdleTimeAndAFailingEmitterIsIgnored) {
    testing::TestApp app;
    VaultState& vault = *app.state->vault;
    UptimeInstant now(std::chrono::hours(1));
    vault.uptime_now = [&] { return now; };
    install_vault_key(vault, std::vector<std::uint8_t>(kVaultKeyBytes, 0xA5));
    now += seconds(290);
    ASSERT_TRUE(use_vault_key(vault));
    // 580 s have passed since the installation but 290 s since the last use, so the first pass
    // must leave the vault open.
    now += seconds(290);
    const std::chrono::system_clock::time_point wall(std::chrono::hours(500000));
    EXPECT_EQ(run_auto_lock_pass(*app.state, *app.app, {wall - kPass, now - kPass}, {wall, now}), Nothing);
    now += seconds(10);
    // Ten more seconds reach the 300 s limit. The throwing emitter must neither escape the pass
    // nor change its outcome, and the vault must end locked.
    app.app->on_emit = [](std::string_view, const nlohmann::ordered_json&) { throw std::runtime_error("no window"); };
    EXPECT_EQ(run_auto_lock_pass(*app.state, *app.app, {wall - kPass, now - kPass}, {wall, now}), LockedWhenIdle);
    EXPECT_FALSE(is_vault_unlocked(vault));
}

}  // namespace
}  // namespace velmor::vault
