// Password health: every login of the unlocked vault rated for strength,
// reuse, age and user name, the derived rows and a summary stored for the
// screens that must not need the vault key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::vault {

struct VaultState;
struct Item;
class PasswordEstimator;

struct PasswordHealthItem {
    std::string id;
    std::string title;
    std::optional<std::string> domain;
    int strength_score = 0;
    std::uint32_t reuse_count = 0;  // other analysed logins with the same password
    std::int64_t age_days = 0;      // negative for a date in the future, 0 when unreadable
    bool has_username = false;
    bool has_totp = false;
    std::vector<std::string> issues;  // "weak", "reused", "old", "missing_username", in that order
};

struct PasswordHealthReport {
    int score = 100;
    std::uint32_t total_logins = 0;
    std::uint32_t weak = 0;
    std::uint32_t reused = 0;
    std::uint32_t old = 0;
    std::uint32_t missing_username = 0;
    std::uint32_t without_mfa = 0;
    std::uint32_t weak_or_reused = 0;  // logins that are weak, reused or both: each counted once
    std::vector<PasswordHealthItem> items;  // most issues first, then weakest first
    std::string analyzed_at;
};

// The stored summary under the settings key "password_health_summary".
struct HealthSummary {
    int score = 0;
    std::uint32_t total_logins = 0;
    std::uint32_t weak = 0;
    std::uint32_t reused = 0;
    std::uint32_t old = 0;
    std::uint32_t without_mfa = 0;
    // Logins to update, each counted once. A summary stored before this count
    // existed gives weak + reused, held to the number of logins.
    std::uint32_t weak_or_reused = 0;
    std::string analyzed_at;
};

// A login (or an item without a kind) with a password: the items that password
// health and the breach check look at.
[[nodiscard]] bool is_analysed_login(const Item& item);

// The domain of the first address with a host, every leading "www." removed.
[[nodiscard]] std::optional<std::string> login_domain(const std::vector<std::string>& urls);

// 100 with no login; else 100 × (1 − the mean of the logins' penalties),
// halves away from zero. A login's penalty is weak + reused + 0.35 × old +
// 0.1 × missing user name, at most 1: one login can cost at most its own
// share, so two logins sharing a weak password beside a perfect one give 33,
// not 0 as a penalty summed over the counters and capped only in total would.
[[nodiscard]] int password_health_score(const PasswordHealthReport& report);

// The analysis of `items` under the vault key, whose mutex it holds throughout:
// every other vault command waits this long. Writes nothing.
[[nodiscard]] error::Result<PasswordHealthReport> rate_password_health(VaultState& vault,
                                                                       const std::vector<Item>& items,
                                                                       const PasswordEstimator& estimator);

// Loads, analyses, then replaces the `password_health` rows and the summary in one transaction.
[[nodiscard]] error::Result<PasswordHealthReport> analyse_password_health(VaultState& vault, database::Db& db,
                                                                          const PasswordEstimator& estimator);

// None when no summary was stored or the stored text is not a summary.
[[nodiscard]] error::Result<std::optional<HealthSummary>> load_password_health_summary(database::Db& db);

// No argument; replies the report.
commands::CommandResult vault_password_health_command(commands::CommandContext& context);

}  // namespace velmor::vault
