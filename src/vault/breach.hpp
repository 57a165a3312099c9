// The k-anonymity breach check: which logins use a password that a public
// corpus of breached passwords holds, asking the range service with the first
// 5 hex digits of each password's SHA-1 only and comparing the rest here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "error/error.hpp"

namespace velmor::state { struct AppState; }

namespace velmor::vault {

struct BreachedItem {
    std::string item_id;
    std::string title;
    std::uint64_t breach_count = 0;
};

struct BreachCheckReport {
    std::uint32_t checked = 0;
    std::vector<BreachedItem> breached;  // in the order of the checked logins
    std::uint32_t prefixes_sent = 0;     // range requests answered, one per distinct prefix
    std::string destination;             // the range service's host, as the privacy ledger names it
    std::string data_sent;
};

// The count a range reply gives for a 35-digit hash suffix; 0 when no line
// matches, the first matching line's count does not read, or it is a padding
// row. Lines are trimmed, the suffix compared without regard to ASCII case.
[[nodiscard]] std::uint64_t breach_count_in_range(std::string_view range_reply, std::string_view suffix);

// The whole check against state.breach_check: the switch, the requests, the
// privacy-ledger entry and the `breached` flags of `password_health`. A run
// that fails after a request went out still records what left the machine.
[[nodiscard]] error::Result<BreachCheckReport> run_breach_check(state::AppState& state);

// No argument; replies the report. Asynchronous: it waits for the network.
commands::CommandResult vault_breach_check_command(commands::CommandContext& context);

}  // namespace velmor::vault
