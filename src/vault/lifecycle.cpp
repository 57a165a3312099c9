/*
 * Creates, unlocks and reports on the vault, changes its password, and makes repeated wrong
 * passwords wait. Both unlocking and a password change pass through unlock_vault, which checks the
 * wait, unwraps the key and records the outcome in memory and in `vault_unlock_throttle`.
 * restore_unlock_throttle brings that record back in a new process and has to run before the first
 * attempt for the wait to carry over. Upgrading and reviewing items need the installed key, so
 * they follow it. The throttle mutex and the database lock are taken one after the other, never
 * nested.
 */
#include "vault/lifecycle.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "logging/log.hpp"
#include "vault/items.hpp"
#include "vault/keys.hpp"
#include "vault/superseded.hpp"

namespace velmor::vault {
namespace {

using error::ErrorKind;
using error::make_error;

constexpr std::string_view kLogTarget = "velmor_one_lib::vault";
// Two failures cost nothing; the third is the first to bring a wait, of 2 s.
constexpr std::uint32_t kFreeAttempts = 2;
constexpr std::uint32_t kMaximumBackoffExponent = 8;  // 256 s

// This boot's id: uptime instants compare across processes only within one boot.
std::string current_boot_id() {
    // If the file cannot be read the id stays empty, which time_since_failure treats as a
    // different boot.
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

std::int64_t unix_ms(WallClock::time_point instant) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}

std::int64_t uptime_ns(UptimeInstant instant) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

// The failure just counted, or the success that cleared the count, for the next process.
error::Result<void> store_unwrap_outcome(VaultState& vault, database::Db& db, std::uint32_t attempts) {
    const std::lock_guard lock(db.mutex);
    // Zero attempts stands for success. Deleting the row is enough, as restore_unlock_throttle
    // reads a missing row as no failures.
    if (attempts == 0) {
        auto cleared = db.connection.run("DELETE FROM vault_unlock_throttle");
        if (!cleared) return error::fail(std::move(cleared.error()));
        return {};
    }
    // The fixed id keeps a single row that each failure replaces. Both clocks are saved so that a
    // later process can compare them.
    auto stored = db.connection.run(
        "INSERT OR REPLACE INTO vault_unlock_throttle(id, failed_attempts, last_failure_unix_ms, "
        "last_failure_uptime_ns, boot_id) VALUES (1, ?1, ?2, ?3, ?4)",
        attempts, unix_ms(vault.wall_now()), uptime_ns(vault.uptime_now()), current_boot_id());
    if (!stored) return error::fail(std::move(stored.error()));
    return {};
}

// Memory is updated before the database, so the wait holds in this process even when the write
// fails. unlock_vault calls this under its gate, so the counts are also stored in the order they
// were reached.
void record_unwrap_outcome(VaultState& vault, database::Db& db, bool succeeded) {
    std::uint32_t attempts = 0;
    {
        const std::lock_guard lock(vault.throttle_mutex);
        if (succeeded) {
            vault.throttle = UnlockThrottle{};
        } else {
            // Copied while the mutex is held, so the number stored and logged is the one this
            // failure produced.
            attempts = ++vault.throttle.failed_attempts;
            vault.throttle.last_failure = vault.uptime_now();
        }
    }
    // Taken after the throttle mutex is released: that mutex is never held with another lock.
    if (auto stored = store_unwrap_outcome(vault, db, attempts); !stored) {
        // Only logged: a correct password still unlocks the vault when the table cannot be
        // written.
        logging::warn(kLogTarget, "vault unlock throttle not stored",
                      {{"kind", std::string(error::error_kind_name(stored.error()))}});
    }
    if (!succeeded) logging::warn(kLogTarget, "vault unlock failed", {{"attempts", attempts}});
}

struct StoredThrottle {
    std::int64_t failed_attempts = 0;
    std::int64_t last_failure_unix_ms = 0;
    std::int64_t last_failure_uptime_ns = 0;
    std::string boot_id;
};

// Column numbers follow the SELECT list in restore_unlock_throttle.
error::Result<StoredThrottle> read_stored_throttle(database::Statement& row) {
    StoredThrottle stored;
    for (auto [column, target] : {std::pair{0, &stored.failed_attempts}, {1, &stored.last_failure_unix_ms},
                                  {2, &stored.last_failure_uptime_ns}}) {
        auto number = row.column_int64(column);
        if (!number) return error::fail(std::move(number.error()));
        *target = *number;
    }
    auto boot_id = row.column_text(3);
    if (!boot_id) return error::fail(std::move(boot_id.error()));
    stored.boot_id = std::move(*boot_id);
    return stored;
}

// How long ago the stored failure happened, by the clock that says the least.
UptimeClock::duration time_since_failure(VaultState& vault, const StoredThrottle& stored) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    // A wall clock set back since the failure would give a negative age; it counts as zero, so the
    // full wait applies.
    const UptimeClock::duration by_wall = std::max<UptimeClock::duration>(
        milliseconds(unix_ms(vault.wall_now()) - stored.last_failure_unix_ms), UptimeClock::duration::zero());
    // Uptime starts again at each boot, so after a restart only the wall clock can say anything.
    if (stored.boot_id.empty() || stored.boot_id != current_boot_id()) return by_wall;
    const UptimeClock::duration by_uptime = std::max<UptimeClock::duration>(
        nanoseconds(uptime_ns(vault.uptime_now()) - stored.last_failure_uptime_ns), UptimeClock::duration::zero());
    // Taking the smaller age keeps a clock change from shortening the wait: with the wall clock
    // moved an hour ahead and 5 s of uptime passed, the answer is 5 s.
    return std::min(by_wall, by_uptime);
}

// Needs no key, so the count is available while the vault is locked.
error::Result<std::uint64_t> count_live_items(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    auto count = database::query_one(db.connection, "SELECT count(*) FROM encrypted_vault_items WHERE deleted_at IS NULL",
                                     [](database::Statement& row) { return row.column_int64(0); });
    if (!count) return error::fail(std::move(count.error()));
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

// Items stored before sequence numbers are re-encrypted under the next seq.
error::Result<void> upgrade_legacy_items(VaultState& vault, database::Db& db) {
    // Only the ids are read under the lock. load_vault_item and store_vault_item take the database
    // lock themselves, and the store takes the key first, so holding it through the loop would
    // deadlock or reverse that order.
    auto ids = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_all(db.connection,
                                   "SELECT id FROM encrypted_vault_items WHERE seq = 0 AND deleted_at IS NULL",
                                   [](database::Statement& row) { return row.column_text(0); });
    }();
    if (!ids) return error::fail(std::move(ids.error()));
    std::uint64_t upgraded = 0;
    for (const std::string& id : *ids) {
        auto item = load_vault_item(vault, db, id);
        // An unreadable item is passed over so that it cannot block the others. It keeps seq 0 and
        // is tried again at the next unlock.
        if (!item) {
            logging::warn(kLogTarget, "legacy vault item could not be upgraded",
                          {{"error", std::string(error::error_kind_name(item.error()))}});
            continue;
        }
        // A failed write, by contrast, ends the loop. Items already done have left seq 0, so the
        // next unlock goes on with the rest.
        if (auto stored = store_vault_item(vault, db, *item, false); !stored) return stored;
        ++upgraded;
    }
    if (upgraded > 0) {
        logging::info(kLogTarget, "vault items upgraded to sequence-bound encryption", {{"upgraded", upgraded}});
    }
    return {};
}

}  // namespace

UptimeClock::duration remaining_unlock_wait(const UnlockThrottle& throttle, UptimeInstant now) {
    // Also keeps the unsigned subtraction below from wrapping when there are fewer than two
    // failures.
    if (throttle.failed_attempts <= kFreeAttempts || !throttle.last_failure) return UptimeClock::duration::zero();
    // Five failures give exponent 3, a wait of 8 s; if 3 s have passed, 5 s remain. From ten
    // failures on the wait stays at 256 s, and the cap also keeps the shift within 64 bits however
    // high the count climbs.
    const std::uint32_t exponent = std::min(throttle.failed_attempts - kFreeAttempts, kMaximumBackoffExponent);
    const UptimeClock::duration backoff = std::chrono::seconds(std::int64_t{1} << exponent);
    const UptimeClock::duration elapsed = now - *throttle.last_failure;
    return elapsed >= backoff ? UptimeClock::duration::zero() : backoff - elapsed;
}

// Copies the throttle under its mutex, so count and time belong to the same failure, and does the
// arithmetic after releasing it.
UptimeClock::duration check_unlock_throttle(VaultState& vault) {
    UnlockThrottle throttle;
    {
        const std::lock_guard lock(vault.throttle_mutex);
        throttle = vault.throttle;
    }
    return remaining_unlock_wait(throttle, vault.uptime_now());
}

// Replaces the count in memory with the stored one, so it belongs before any unlock attempt of
// this process. Without a usable row the memory is left alone.
error::Result<void> restore_unlock_throttle(VaultState& vault, database::Db& db) {
    auto stored = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_optional(db.connection,
                                        "SELECT failed_attempts, last_failure_unix_ms, last_failure_uptime_ns, boot_id "
                                        "FROM vault_unlock_throttle WHERE id = 1",
                                        read_stored_throttle);
    }();
    if (!stored) return error::fail(std::move(stored.error()));
    if (!*stored || (*stored)->failed_attempts <= 0) return {};
    const UptimeClock::duration since = time_since_failure(vault, **stored);
    // Capped before the cast: a stored 4294967296 would otherwise become 0 and lift the wait.
    const auto attempts = static_cast<std::uint32_t>(
        std::min<std::int64_t>((*stored)->failed_attempts, std::numeric_limits<std::uint32_t>::max()));
    const std::lock_guard lock(vault.throttle_mutex);
    // The failure is dated back on this process's uptime clock, so the wait resumes rather than
    // restarts: five failures, the last 3 s ago, leave 5 s. The instant may lie before boot, which
    // does no harm, as only differences are used.
    vault.throttle = UnlockThrottle{attempts, vault.uptime_now() - since};
    return {};
}

error::Result<SecretBytes> unlock_vault(VaultState& vault, database::Db& db, std::string_view password) {
    // Held across the derivation on purpose: a parallel guess waits here and
    // then meets the throttle the previous attempt left, instead of deriving
    // (and reserving the derivation's memory) on the same old count.
    const std::lock_guard gate(vault.unlock_gate);
    const auto wait = check_unlock_throttle(vault);
    if (wait > UptimeClock::duration::zero()) {
        // The cast drops fractions, so 7.9 s reads as 7; anything under a second is raised to 1 so
        // that the message never says 0.
        const auto seconds = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count(), 1);
        return error::fail(error::invalid_argument_error(
            fmt::format("too many attempts — try again in {} seconds", seconds)));
    }
    auto key = unwrap_vault_key(db, password);
    if (key) {
        record_unwrap_outcome(vault, db, true);
        return std::move(*key);
    }
    // A missing vault, a database error or stored costs out of range are returned without
    // counting, as they do not show that the password was wrong.
    if (key.error().wrong_password) record_unwrap_outcome(vault, db, false);
    return error::fail(std::move(key.error().error));
}

// Takes its values one after another under separate locks, so they need not all describe the same
// instant.
error::Result<VaultStatus> load_vault_status(VaultState& vault, database::Db& db) {
    VaultStatus status;
    auto count = count_live_items(db);
    if (!count) return error::fail(std::move(count.error()));
    status.item_count = *count;
    auto initialized = is_vault_initialized(db);
    if (!initialized) return error::fail(std::move(initialized.error()));
    status.initialized = *initialized;
    status.locked = !is_vault_unlocked(vault);
    status.retry_after_seconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(check_unlock_throttle(vault)).count());
    status.integrity_failures = vault.integrity_failures.load();
    return status;
}

void serialize_vault_status(const VaultStatus& status, nlohmann::ordered_json& out) {
    // Whatever `out` held before is discarded; the ordered type keeps the keys in the order they
    // are set.
    out = nlohmann::ordered_json::object();
    out["initialized"] = status.initialized;
    out["locked"] = status.locked;
    out["itemCount"] = status.item_count;
    out["retryAfterSeconds"] = status.retry_after_seconds;
    out["integrityFailures"] = status.integrity_failures;
}

// The quick checks come before the derivation, so an existing vault or a weak password is reported
// without that cost.
error::Result<void> create_vault(VaultState& vault, database::Db& db, std::string_view password) {
    auto exists = is_vault_initialized(db);
    if (!exists) return error::fail(std::move(exists.error()));
    if (*exists) return error::fail(make_error(ErrorKind::VaultAlreadyExists));
    if (auto strong = check_master_password_strength(password); !strong) return strong;
    auto key = create_vault_key_material(db, password, vault.kdf_defaults);
    if (!key) return error::fail(std::move(key.error()));
    // Only after the row is stored, so the vault cannot be open under a key that the database does
    // not hold.
    install_vault_key(vault, key->bytes());
    logging::info(kLogTarget, "vault created");
    return {};
}

error::Result<void> unlock_and_upgrade_vault(VaultState& vault, database::Db& db, std::string_view password) {
    auto key = unlock_vault(vault, db, password);
    if (!key) return error::fail(std::move(key.error()));
    install_vault_key(vault, key->bytes());
    // The local key is no longer needed: the upgrade and the review work through `vault`.
    key->release();
    logging::info(kLogTarget, "vault unlocked");
    // An error here reaches the caller although the key is already installed, so the vault stays
    // unlocked.
    if (auto upgraded = upgrade_legacy_items(vault, db); !upgraded) return upgraded;
    // The first moment the key is at hand since a sync may have replaced or deleted items.
    if (auto reviewed = review_superseded_items(vault, db); !reviewed) {
        // The review is not a condition for using the vault, so its failure is logged and the
        // unlock still succeeds.
        logging::warn(kLogTarget, "superseded vault item versions not reviewed",
                      {{"kind", std::string(error::error_kind_name(reviewed.error()))}});
    }
    return {};
}

error::Result<void> change_master_password(VaultState& vault, database::Db& db, std::string_view current_password,
                                           std::string_view new_password) {
    if (!is_vault_unlocked(vault)) return error::fail(make_error(ErrorKind::VaultLocked));
    // Tested before the current password, so a weak new one costs neither a derivation nor a
    // counted attempt.
    if (auto strong = check_master_password_strength(new_password); !strong) return strong;
    // An open vault is not enough: the current password must be proved again. Going through
    // unlock_vault puts wrong guesses here under the same count and wait as at unlocking, and a
    // right one clears them.
    auto key = unlock_vault(vault, db, current_password);
    if (!key) return error::fail(std::move(key.error()));
    // The vault key itself stays the same, so the installed key remains valid and no item has to
    // be encrypted again. If this fails before the row is updated, the old password still opens
    // the vault.
    if (auto rewrapped = rewrap_vault_key(db, key->bytes(), new_password, vault.kdf_defaults); !rewrapped) {
        return rewrapped;
    }
    logging::info(kLogTarget, "vault master password changed");
    return {};
}

}  // namespace velmor::vault
