// The vault's lifecycle: the unlock throttle, creating, unlocking (with the
// upgrade of legacy items), changing the master password, and the status
// record that the vault pages, the home summary and the privacy report show.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/state.hpp"

namespace velmor::database { struct Db; }

namespace velmor::vault {

struct VaultStatus {
    bool initialized = false;
    bool locked = true;
    std::uint64_t item_count = 0;           // live rows, those failing the integrity check included
    std::uint64_t retry_after_seconds = 0;  // whole seconds of the throttle's wait, fraction dropped
    std::uint64_t integrity_failures = 0;
};

// The wait left after failures: none below 3 failures, else 2^min(n-2, 8) s
// from the last failure, minus the time since.
[[nodiscard]] UptimeClock::duration remaining_unlock_wait(const UnlockThrottle& throttle, UptimeInstant now);
[[nodiscard]] UptimeClock::duration check_unlock_throttle(VaultState& vault);

// The throttle as the database keeps it (written at every failed and
// successful unwrap), so a new process waits as the last one would have: the
// time since the stored failure is the wall clock's, but never more than the
// uptime clock's while the computer has not restarted, and never below zero,
// so setting the clock either way cannot shorten a wait. Called at start-up.
[[nodiscard]] error::Result<void> restore_unlock_throttle(VaultState& vault, database::Db& db);

// The vault key, through the throttle: a wait left refuses the attempt
// uncounted; only a wrap that does not open counts as a failure. Attempts
// pass one at a time (the vault's unlock gate), so each one judges the
// throttle as the attempt before it left it.
[[nodiscard]] error::Result<SecretBytes> unlock_vault(VaultState& vault, database::Db& db, std::string_view password);

[[nodiscard]] error::Result<VaultStatus> load_vault_status(VaultState& vault, database::Db& db);
// {initialized, locked, itemCount, retryAfterSeconds, integrityFailures}, in this order.
void serialize_vault_status(const VaultStatus& status, nlohmann::ordered_json& out);

// The bodies of the three blocking tasks. Each leaves the vault unlocked on success.
[[nodiscard]] error::Result<void> create_vault(VaultState& vault, database::Db& db, std::string_view password);
[[nodiscard]] error::Result<void> unlock_and_upgrade_vault(VaultState& vault, database::Db& db,
                                                           std::string_view password);
[[nodiscard]] error::Result<void> change_master_password(VaultState& vault, database::Db& db,
                                                         std::string_view current_password,
                                                         std::string_view new_password);

}  // namespace velmor::vault
