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
    std::string analyzed_at;
};

// A login (or an item without a kind) with a password: the items that password
// health and the breach check look at.
[[nodiscard]] bool is_analysed_login(const Item& item);

// The domain of the first address with a host, every leading "www." removed.
[[nodiscard]] std::optional<std::string> login_domain(const std::vector<std::string>& urls);

// 100 with no login; else 100 × (1 − min(penalty, 1)), halves away from zero.
[[nodiscard]] int password_health_score(const PasswordHealthReport& counts);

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
