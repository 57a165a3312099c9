// What the application sent off this computer, read back from the privacy
// ledger, beside what it only looked at locally.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "error/error.hpp"
#include "support/time.hpp"

namespace velmor::state {
struct AppState;
}

namespace velmor::home {

// The PrivacyReport at the clock reading `now`: the 30 days counted end there.
// {"privacyMode", "aiRequests30d", "bytesSent30d", "breachChecks30d", "events",
// "filesAnalyzedLocally", "vault", "security"}. Fails on the first reader that fails.
[[nodiscard]] error::Result<nlohmann::ordered_json> privacy_report(state::AppState& app, support::SystemTime now);

// No argument; replies privacy_report at the current time.
[[nodiscard]] commands::CommandResult get_privacy_report_command(commands::CommandContext& context);

}  // namespace velmor::home
