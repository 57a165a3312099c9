// src/security/firewall.hpp: whether a firewall guards this computer, read
// from ufw's configuration and firewalld's own answers, and the sentence that
// says what that means for the open ports of the network view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::security {

// Each answer: true (on), false (off) or absent (not readable here).
struct FirewallState {
    std::string summary;
    std::optional<bool> enabled;
    std::optional<bool> block_all;
    std::optional<bool> stealth;
    std::optional<bool> allows_signed;  // no Linux firewall asks about signed programs: always absent

    bool operator==(const FirewallState&) const = default;
};

// The sentence for the answers, the first rule that applies.
[[nodiscard]] std::string firewall_summary(const FirewallState& state);

// Never fails. `root` is a test seam for /etc/ufw/ufw.conf; `runner` runs
// /usr/bin/firewall-cmd (none: firewalld is not asked).
[[nodiscard]] FirewallState read_firewall_state(support::ProcessRunner* runner, std::string_view root = "/");

}  // namespace velmor::security
