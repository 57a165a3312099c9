// The lifecycle commands through the real dispatcher: the throttle on a manual
// clock, concurrent guesses, the order of the change's checks, creation,
// the legacy upgrade at unlock and the status record.
#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "logging/log.hpp"
#include "support/test_state.hpp"
#include "vault/commands.hpp"
#include "vault/items.hpp"
#include "vault/lifecycle.hpp"
#include "vault/state.hpp"
#include "vault_test_support.hpp"

namespace velmor::vault {
namespace {

using nlohmann::json;

// Drives vault creation, unlocking, locking and password change by command name, then checks the
// JSON replies against the state and the database rows behind them. The fixture's call() wraps a
// reply under "ok" or "error", and the tests go on to look at the failure counter, the log or the
// tables. Time is a pair of shared counters that move when a test moves them, so waits come out
// exact and nothing sleeps. An unlock needs a vault created first. The wait arithmetic, its
// restore after a restart and the task wrapper are also called directly, without a command.
constexpr const char* kPassword = "correct horse battery staple";
// Both passwords have to meet the ten-character minimum, or create and change would refuse them
// before reaching the behaviour under test.
constexpr const char* kNewPassword = "purple elephant dances quietly at noon";

// Linux keeps this id unchanged until the next boot, so storing it beside a failure marks that
// failure as belonging to the running boot. getline drops the newline; an unreadable file gives an
// empty string.
std::string current_boot() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

// A real state with the fastest derivation the bounds allow and a manual uptime clock.
class Lifecycle : public ::testing::Test {
protected:
    testing::TestApp app;
    // The counters are shared pointers because the clock functions stored in a state hold their
    // own copies. Members are destroyed in reverse order, so these go before app, and the copies
    // inside its state keep the counters alive until then. The uptime starts at 1000 s, which
    // leaves room for a test to set it 900 s back.
    std::shared_ptr<std::atomic<std::int64_t>> uptime_ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
    std::shared_ptr<std::atomic<std::int64_t>> wall_ns =
        std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000'000'000);

    // Runs before each test body, so the first command already sees the fast derivation and the
    // manual clocks.
    void SetUp() override { use_manual_clocks(*app.state->vault); }
    // Takes the state as an argument so that a second VaultState, standing for a restarted
    // process, can read the same two counters as the app's own.
    void use_manual_clocks(VaultState& state) {
        state.kdf_defaults = testing::kFastKdf;
        state.uptime_now = [clock = uptime_ns] { return UptimeInstant(std::chrono::nanoseconds(clock->load())); };
        state.wall_now = [clock = wall_ns] { return WallClock::time_point(std::chrono::nanoseconds(clock->load())); };
    }
    // Both clocks move together, as they do while nobody touches the time.
    void advance(std::chrono::nanoseconds by) {
        uptime_ns->fetch_add(by.count());
        wall_ns->fetch_add(by.count());
    }
    VaultState& vault() { return *app.state->vault; }
    database::Db& db() { return *app.state->db; }

    // An unknown command throws, which fails the test at once instead of passing for a refusal. A
    // known one gives {"ok": body} or {"error": body}, so a test can tell success from failure by
    // the key alone, even when the body is null.
    json call(const std::string& command, json args = json::object()) {
        const auto reply = app.invoke(command, std::move(args));
        if (!reply) throw std::runtime_error("not a command: " + command);
        json body = json::parse(reply->json);
        return reply->ok ? json{{"ok", body}} : json{{"error", body}};
    }
    json unlock(const char* password) { return call("vault_unlock", {{"masterPassword", password}}); }
    // Takes an error reply whose error is an object; the reply is const, so the "error" key has to
    // be there. An object without a message gives an empty string.
    static std::string message(const json& reply) { return reply["error"].value("message", ""); }
    // Reads the counter under the throttle's own mutex, since commands may change it from other
    // threads. The caller must not already hold that mutex.
    std::uint32_t failed_attempts() {
        const std::lock_guard lock(vault().throttle_mutex);
        return vault().throttle.failed_attempts;
    }
};

TEST_F(Lifecycle, AFreshStartReportsNoVaultLockedAndNothingElse) {
    const auto status = app.invoke("vault_status");  // the raw reply: its key order is part of the record
    ASSERT_TRUE(status && status->ok);
    // Compared as text because parsing into json sorts the keys and would hide a change in their
    // order.
    EXPECT_EQ(status->json,
              R"({"initialized":false,"locked":true,"itemCount":0,"retryAfterSeconds":0,"integrityFailures":0})");
    EXPECT_EQ(unlock(kPassword)["error"]["kind"], "VaultNotInitialized");
    // An unlock with no vault to open is refused without counting as a wrong guess.
    EXPECT_EQ(failed_attempts(), 0u);
    std::vector<std::string> lines;
    {
        // The capture ends with the block, before the lines are examined. The lock command
        // succeeds even though the vault was never unlocked.
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(call("vault_lock")["ok"]["locked"], true);
    }
    EXPECT_TRUE(lines.empty()) << lines.front();  // no key was held: nothing to log
}

// The vault is locked and carries one failed attempt when the second create arrives, so the test
// can see that the refusal neither unlocks it, nor resets the counter, nor replaces the password.
TEST_F(Lifecycle, CreateUnlocksOnceAndASecondCreateChangesNothing) {
    EXPECT_EQ(call("vault_create", {{"masterPassword", "short"}})["error"]["message"],
              "Invalid request: master password must be at least 10 characters");
    EXPECT_EQ(call("vault_create", {{"masterPassword", kPassword}})["ok"],
              (json{{"initialized", true}, {"locked", false}, {"itemCount", 0}, {"retryAfterSeconds", 0},
                    {"integrityFailures", 0}}));
    EXPECT_EQ(call("vault_lock")["ok"]["locked"], true);
    EXPECT_EQ(unlock("wrong password entirely")["error"]["kind"], "DecryptionFailed");
    const json again = call("vault_create", {{"masterPassword", kNewPassword}});
    EXPECT_EQ(again["error"]["kind"], "VaultAlreadyExists");
    EXPECT_EQ(again["error"]["message"], "The vault already exists.");
    EXPECT_TRUE(call("vault_status")["ok"]["locked"]);
    EXPECT_EQ(failed_attempts(), 1u);
    EXPECT_EQ(unlock(kPassword)["ok"]["locked"], false);  // the first password still opens it
}

struct ThrottleStep {
    const char* name;
    std::chrono::milliseconds advance;  // on the uptime clock before the attempt
    const char* password;
    const char* outcome;                // "ok", "DecryptionFailed" or the throttle message
    std::uint32_t failed_after;
    std::uint64_t retry_after_seconds;  // the status right after the attempt
};

TEST_F(Lifecycle, ThrottleWaitsGrowFromTheThirdFailureAndASuccessResetsThem) {
    using std::chrono::milliseconds;
    ASSERT_TRUE(call("vault_create", {{"masterPassword", kPassword}}).contains("ok"));
    const ThrottleStep steps[] = {
        {"first_failure", milliseconds(0), "wrong-password-1", "DecryptionFailed", 1, 0},
        {"second_failure", milliseconds(0), "wrong-password-2", "DecryptionFailed", 2, 0},
        {"third_failure_starts_2s", milliseconds(0), "wrong-password-3", "DecryptionFailed", 3, 2},
        {"right_password_refused_uncounted", milliseconds(500), kPassword,
         "Invalid request: too many attempts — try again in 1 seconds", 3, 1},
        {"under_a_second_left_says_1", milliseconds(1000), kPassword,
         "Invalid request: too many attempts — try again in 1 seconds", 3, 0},
        {"fourth_failure_after_the_wait", milliseconds(600), "wrong-password-4", "DecryptionFailed", 4, 4},
        {"success_resets", milliseconds(4000), kPassword, "ok", 0, 0},
    };
    for (const ThrottleStep& step : steps) {
        SCOPED_TRACE(step.name);
        // Moving the clock before the attempt means the status read at the end of the step sees
        // the same instant as the attempt itself.
        advance(step.advance);
        const json reply = unlock(step.password);
        if (std::string_view(step.outcome) == "ok") {
            EXPECT_TRUE(reply.contains("ok")) << reply;
        } else if (std::string_view(step.outcome) == "DecryptionFailed") {
            EXPECT_EQ(reply["error"]["kind"], "DecryptionFailed") << reply;
        } else {
            EXPECT_EQ(message(reply), step.outcome) << reply;
        }
        // A refused attempt leaves the counter at 3 and doesn't restart the wait, even with the
        // right password.
        EXPECT_EQ(failed_attempts(), step.failed_after);
        EXPECT_EQ(call("vault_status")["ok"]["retryAfterSeconds"], step.retry_after_seconds);
    }
}

// Tests the wait as a plain function of the counter and two instants. From the third failure it is
// 2^(failures - 2) seconds: 5 failures give 8, 9 give 128 and 10 give 256, where it stays. The row
// with 40 checks that a large count still lands on the cap.
TEST(UnlockThrottleWait, DoublesFromTwoSecondsAndStopsAt256) {
    const UptimeInstant failed_at(std::chrono::seconds(1000));
    const struct {
        std::uint32_t failures;
        std::int64_t wait_seconds;
    } rows[] = {{0, 0}, {2, 0}, {3, 2}, {4, 4}, {5, 8}, {9, 128}, {10, 256}, {11, 256}, {40, 256}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failures);
        const UnlockThrottle throttle{row.failures, failed_at};
        EXPECT_EQ(remaining_unlock_wait(throttle, failed_at), std::chrono::seconds(row.wait_seconds));
        // The end of the wait is inclusive: exactly wait_seconds after the failure nothing
        // remains, so an attempt at that instant is let through.
        EXPECT_EQ(remaining_unlock_wait(throttle, failed_at + std::chrono::seconds(row.wait_seconds)),
                  UptimeClock::duration::zero());
    }
    // Without the instant of the last failure there is nothing to measure from, so five failures
    // alone impose no wait.
    EXPECT_EQ(remaining_unlock_wait(UnlockThrottle{5, std::nullopt}, failed_at), UptimeClock::duration::zero());
}

// A new process reads the failures back: the wait counts from the stored
// failure by the wall clock, held to the uptime clock within one boot, so no
// setting of the clock shortens it.
TEST_F(Lifecycle, ThrottleOutlivesARestartWhicheverWayTheClockIsSet) {
    using std::chrono::seconds;
    ASSERT_TRUE(call("vault_create", {{"masterPassword", kPassword}}).contains("ok"));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(unlock("wrong-password")["error"]["kind"], "DecryptionFailed");
    // Each advance uses up exactly the wait in force, 2 s after the third failure and 4 s after
    // the fourth. Anything shorter would have the next guess refused instead of counted, and the
    // counter would never reach five.
    advance(seconds(2));
    ASSERT_EQ(unlock("wrong-password")["error"]["kind"], "DecryptionFailed");
    advance(seconds(4));
    ASSERT_EQ(unlock("wrong-password")["error"]["kind"], "DecryptionFailed");  // the fifth: 8 s from now
    // The instant of the fifth failure is the origin for the rows below. They set the clocks from
    // it with store(), so no row inherits the time of the one before.
    const std::int64_t failed_uptime = uptime_ns->load();
    const std::int64_t failed_wall = wall_ns->load();

    // The fifth failure calls for 8 s. Within one boot the shorter of the two elapsed times
    // counts: with the wall clock an hour ahead and uptime 3 s on, 8 - 3 = 5 remain. A wall clock
    // set back counts as no time passed, so the full 8 remain. After a reboot the uptime reading
    // says nothing about the failure, and the wall clock decides alone: 3 s later leaves 5, and 9
    // s later leaves none.
    const struct {
        const char* name;
        seconds wall_later;    // the wall clock at the restart, from the failure
        seconds uptime_later;  // the uptime clock likewise
        bool rebooted;
        std::int64_t wait_seconds;
    } rows[] = {
        {"three_seconds_later", seconds(3), seconds(3), false, 5},
        {"clock_set_an_hour_forward", seconds(3600), seconds(3), false, 5},
        {"clock_set_an_hour_back", seconds(-3600), seconds(3), false, 8},
        {"rebooted_three_seconds_later", seconds(3), seconds(-900), true, 5},
        {"rebooted_after_the_wait", seconds(9), seconds(-900), true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uptime_ns->store(failed_uptime + std::chrono::nanoseconds(row.uptime_later).count());
        wall_ns->store(failed_wall + std::chrono::nanoseconds(row.wall_later).count());
        {
            // Rewriting the stored boot id is how a row chooses between the same boot and a later
            // one, as a test can't restart the machine. The block frees the database mutex before
            // the restore is handed the same database.
            const std::lock_guard lock(db().mutex);
            ASSERT_TRUE(db().connection.run("UPDATE vault_unlock_throttle SET boot_id = ?1",
                                            row.rebooted ? std::string("another boot") : current_boot()));
        }
        // A fresh state knows of no failures until the restore, so the five it reports must have
        // come from the database.
        VaultState restarted;
        use_manual_clocks(restarted);
        ASSERT_TRUE(restore_unlock_throttle(restarted, db()));
        EXPECT_EQ(restarted.throttle.failed_attempts, 5u);
        EXPECT_EQ(check_unlock_throttle(restarted), seconds(row.wait_seconds));
    }

    // The process's own state after such a start: the right password waits,
    // then opens and clears what was stored.
    uptime_ns->store(failed_uptime + seconds(1).count() * 1'000'000'000);
    wall_ns->store(failed_wall + seconds(1).count() * 1'000'000'000);
    // Loads the stored failures into the app's own state, so the unlock command below meets them.
    // Both clocks stand one second after the fifth failure, which leaves 8 - 1 = 7 seconds.
    ASSERT_TRUE(restore_unlock_throttle(vault(), db()));
    EXPECT_EQ(message(unlock(kPassword)), "Invalid request: too many attempts — try again in 7 seconds");
    advance(seconds(7));
    EXPECT_TRUE(unlock(kPassword).contains("ok"));
    // Another fresh state shows that the success cleared the stored record and not just the
    // counter in memory. It gets no manual clocks, as zero failures leave no wait to measure.
    VaultState after_success;
    ASSERT_TRUE(restore_unlock_throttle(after_success, db()));
    EXPECT_EQ(after_success.throttle.failed_attempts, 0u);
    EXPECT_EQ(check_unlock_throttle(after_success), UptimeClock::duration::zero());
}

// Two failures impose no wait yet, so the eight threads all start with the gate open. The first
// wrong guess to be tried becomes the third failure and starts a 2 s wait, which the other seven
// must meet. Were the check and the count not one step as seen by other threads, several guesses
// could pass before the counter moved.
TEST_F(Lifecycle, ParallelWrongGuessesAfterTwoFailuresGetOneDerivation) {
    ASSERT_TRUE(call("vault_create", {{"masterPassword", kPassword}}).contains("ok"));
    ASSERT_EQ(unlock("wrong-password-1")["error"]["kind"], "DecryptionFailed");
    ASSERT_EQ(unlock("wrong-password-2")["error"]["kind"], "DecryptionFailed");
    std::atomic<int> derived{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference, which holds because the threads are joined before those
        // variables go away.
        guesses.emplace_back([&, i] {
            const json reply = unlock(("parallel-guess-" + std::to_string(i)).c_str());
            if (reply["error"]["kind"] == "DecryptionFailed") ++derived;
            if (message(reply).starts_with("Invalid request: too many attempts")) ++refused;
        });
    }
    for (auto& guess : guesses) guess.join();
    // The manual clock stands still: only the first through the gate derived.
    EXPECT_EQ(derived.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    // Two earlier failures plus the one guess that was tried: the seven refusals added nothing.
    EXPECT_EQ(failed_attempts(), 3u);
}

TEST_F(Lifecycle, ChangeChecksLockStateThenTheNewPasswordThenTheCurrentOne) {
    ASSERT_TRUE(call("vault_create", {{"masterPassword", kPassword}}).contains("ok"));
    ASSERT_EQ(unlock("wrong-password-1")["error"]["kind"], "DecryptionFailed");
    const auto change = [&](const char* current, const char* replacement) {
        return call("vault_change_master_password", {{"currentPassword", current}, {"newPassword", replacement}});
    };
    // Both passwords are bad here, so the answer shows which check comes first: the complaint is
    // about the new one.
    EXPECT_EQ(change("wrong-password-2", "weak")["error"]["message"],
              "Invalid request: master password must be at least 10 characters");
    EXPECT_EQ(failed_attempts(), 1u);  // the new password was refused before the current one was tried
    // A wrong current password feeds the same counter as a failed unlock, so guessing through the
    // change command gains no extra attempts.
    EXPECT_EQ(change("wrong-password-2", kNewPassword)["error"]["kind"], "DecryptionFailed");
    EXPECT_EQ(failed_attempts(), 2u);
    ASSERT_TRUE(call("vault_lock").contains("ok"));
    // Both passwords are acceptable and two failures impose no wait, so the lock state is the one
    // thing left to refuse.
    EXPECT_EQ(change(kPassword, kNewPassword)["error"]["kind"], "VaultLocked");
    EXPECT_EQ(failed_attempts(), 2u);
}

// Reads the first column of the first row as bytes. It takes the database mutex itself, so the
// caller must not hold it, and the query has to give a row.
std::vector<std::uint8_t> blob(database::Db& db, const std::string& sql) {
    const std::lock_guard lock(db.mutex);
    return *database::query_one(db.connection, sql, [](database::Statement& row) { return row.column_blob(0); });
}

// The vault key encrypts the items and the password only wraps that key. A change therefore
// replaces the salt, nonce and wrapped key, while the item's encrypted bytes must stay identical.
TEST_F(Lifecycle, ChangeKeepsTheKeyAndItemsAndReplacesTheWrapWithTheDefaults) {
    ASSERT_TRUE(call("vault_create", {{"masterPassword", kPassword}}).contains("ok"));
    Item item;
    item.id = "item-1";
    item.password = SecretBytes::copy_of("hunter22");
    ASSERT_TRUE(store_vault_item(vault(), db(), item, true));
    const auto payload = blob(db(), "SELECT encrypted_payload FROM encrypted_vault_items");
    const auto salt = blob(db(), "SELECT salt FROM vault_metadata");
    const auto nonce = blob(db(), "SELECT wrapped_key_nonce FROM vault_metadata");
    const auto wrapped = blob(db(), "SELECT wrapped_key FROM vault_metadata");
    // Without this step a change that touched the activity time would write the value already
    // there, and the comparison below would miss it.
    advance(std::chrono::minutes(3));
    const UptimeInstant activity_before = vault().unlocked.last_activity;
    vault().kdf_defaults = KdfParams{19456, 2, 2};  // the defaults a change moves the vault to

    // The command succeeds with a null body, which is why success is judged by the "ok" key.
    EXPECT_EQ(call("vault_change_master_password", {{"currentPassword", kPassword}, {"newPassword", kNewPassword}}),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(vault().unlocked.last_activity, activity_before);
    EXPECT_EQ(blob(db(), "SELECT encrypted_payload FROM encrypted_vault_items"), payload);
    EXPECT_NE(blob(db(), "SELECT salt FROM vault_metadata"), salt);
    EXPECT_NE(blob(db(), "SELECT wrapped_key_nonce FROM vault_metadata"), nonce);
    EXPECT_NE(blob(db(), "SELECT wrapped_key FROM vault_metadata"), wrapped);
    {
        const std::lock_guard lock(db().mutex);
        EXPECT_EQ(*database::query_one(db().connection, "SELECT kdf_parallelism FROM vault_metadata",
                                       [](database::Statement& row) { return row.column_int64(0); }),
                  2);
        EXPECT_EQ(*database::query_one(db().connection, "SELECT value FROM cloud_meta WHERE key = 'envelope_dirty'",
                                       [](database::Statement& row) { return row.column_text(0); }),
                  "1");
    }
    // Locking drops the key from memory, so the unlocks that follow must go through the new wrap.
    // Reading the item afterwards shows that it yields the same vault key.
    ASSERT_TRUE(call("vault_lock").contains("ok"));
    EXPECT_EQ(unlock(kPassword)["error"]["kind"], "DecryptionFailed");
    ASSERT_TRUE(unlock(kNewPassword).contains("ok"));
    EXPECT_EQ(load_vault_item(vault(), db(), "item-1")->password.text(), "hunter22");
}

// An item sealed with sequence 0 counts as legacy, and the unlock seals it again with sequence 1.
// One that can't be decrypted is logged and left as it was, without failing the unlock.
TEST_F(Lifecycle, UnlockUpgradesLegacyItemsAndLeavesAnUnreadableOneBehind) {
    ASSERT_TRUE(call("vault_create", {{"masterPassword", kPassword}}).contains("ok"));
    for (const char* id : {"legacy-a", "legacy-b", "broken"}) {
        Item item;
        item.id = id;
        const SecretBytes text = write_item_json(item);
        const auto use = use_vault_key(vault());
        // The sequence number is part of the authenticated data, so the 0 here has to match the
        // seq written to the row; otherwise even the good items would fail to decrypt.
        const auto sealed = aes_gcm_seal(use->key(), text.bytes(), vault_item_aad(id, 0));
        const std::lock_guard lock(db().mutex);
        // The broken row keeps a valid nonce but gets 40 bytes of 1 as its payload, which fails
        // AES-GCM authentication. The spans may point at temporary vectors because those live
        // until run() has returned.
        ASSERT_TRUE(db().connection.run("INSERT INTO encrypted_vault_items(id, nonce, encrypted_payload, created_at, "
                                        "updated_at, seq) VALUES (?1, ?2, ?3, 'c', 'u', 0)",
                                        std::string(id), std::span<const std::uint8_t>(sealed->nonce),
                                        std::span<const std::uint8_t>(std::string_view(id) == "broken"
                                                                          ? std::vector<std::uint8_t>(40, 1)
                                                                          : sealed->ciphertext)));
    }
    ASSERT_TRUE(call("vault_lock").contains("ok"));
    std::vector<std::string> lines;
    json reply;
    {
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        reply = unlock(kPassword);
    }
    // The unreadable item is still counted: two upgraded plus one left behind.
    EXPECT_EQ(reply["ok"]["itemCount"], 3);
    const auto line_with = [&](std::string_view text) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    EXPECT_EQ(line_with("legacy vault item could not be upgraded"), 1);
    EXPECT_EQ(line_with("\"error\":\"DecryptionFailed\""), 1);
    EXPECT_EQ(line_with("\"upgraded\":2"), 1);
    const std::lock_guard lock(db().mutex);
    // Joining id and sequence into one string lets a single comparison cover which rows moved to
    // 1, which stayed at 0, and that none was lost.
    const auto seqs = *database::query_all(db().connection, "SELECT id || ':' || seq FROM encrypted_vault_items ORDER BY id",
                                           [](database::Statement& row) { return row.column_text(0); });
    EXPECT_EQ(seqs, (std::vector<std::string>{"broken:0", "legacy-a:1", "legacy-b:1"}));
}

// An exception inside the task must come back as an error value instead of escaping to the caller,
// while a normal result passes through unchanged. The lambdas spell out their return type because
// a body that just throws would be deduced as void.
TEST(BlockingTask, ATaskThatThrowsGivesInternal) {
    const auto outcome = run_blocking_task([]() -> error::Result<void> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, error::ErrorKind::Internal);
    EXPECT_TRUE(run_blocking_task([]() -> error::Result<void> { return {}; }));
}

}  // namespace
}  // namespace velmor::vault
