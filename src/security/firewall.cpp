#include "security/firewall.hpp"

#include <array>

#include "filesystem/read_only_file.hpp"
#include "support/process_runner.hpp"

// Where the firewall's state is read.
//
// | macOS                                   | Linux                                                      |
// |-----------------------------------------|------------------------------------------------------------|
// | socketfilterfw --getglobalstate         | ENABLED= of /etc/ufw/ufw.conf (ufw(8), world-readable);    |
// |                                         | firewall-cmd --state: exit 0 "running" on, exit 252 off    |
// | socketfilterfw --getblockall            | firewall-cmd --get-default-zone: "drop" and "block" on     |
// | socketfilterfw --getstealthmode         | the same zone: "drop" on (nothing is answered at all)       |
// | socketfilterfw --getallowsigned         | none: always absent                                        |
// | (bare nftables or iptables rules)       | not readable without root: absent                          |

namespace velmor::security {
namespace {

constexpr std::string_view kFirewallCmd = "/usr/bin/firewall-cmd";
// firewall-cmd's exit status when firewalld is not running (firewall-cmd(1)).
constexpr int kNotRunning = 252;
// ufw.conf holds a handful of lines.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;

std::optional<bool> ufw_enabled(std::string_view root) {
    std::string path(root);
    while (!path.empty() && path.back() == '/') path.pop_back();
    path.append("/etc/ufw/ufw.conf");
    const auto text = filesystem::read_file_head(path, kMaxConfigBytes);
    if (!text) return std::nullopt;
    std::optional<bool> enabled;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.starts_with("ENABLED=")) continue;
        line.remove_prefix(8);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
            line = line.substr(1, line.size() - 2);
        }
        if (line == "yes") enabled = true;
        if (line == "no") enabled = false;
    }
    return enabled;
}

struct ToolAnswer {
    int exit_code = -1;
    std::string out;
};

std::optional<ToolAnswer> ask_firewalld(support::ProcessRunner& runner, std::string_view argument) {
    support::ProcessRequest request;
    request.argv = {std::string(kFirewallCmd), std::string(argument)};
    request.environment = {"LC_ALL=C"};
    const auto outcome = runner.run(request);
    if (!outcome || !outcome->exit_code) return std::nullopt;
    std::string out = outcome->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return ToolAnswer{*outcome->exit_code, std::move(out)};
}

void read_firewalld(support::ProcessRunner& runner, FirewallState& state) {
    const auto running = ask_firewalld(runner, "--state");
    if (!running) return;
    if (running->exit_code == kNotRunning) {
        if (!state.enabled) state.enabled = false;
        return;
    }
    if (running->exit_code != 0 || running->out != "running") return;
    state.enabled = true;
    const auto zone = ask_firewalld(runner, "--get-default-zone");
    if (!zone || zone->exit_code != 0 || zone->out.empty()) return;
    state.block_all = zone->out == "drop" || zone->out == "block";
    state.stealth = zone->out == "drop";
}

}  // namespace

std::string firewall_summary(const FirewallState& state) {
    std::string_view text;
    if (!state.enabled) {
        text = "The firewall's state could not be read.";
    } else if (!*state.enabled) {
        text = "The firewall is off, so a port open to every network can be reached by any device on the networks this "
               "computer joins.";
    } else if (state.block_all == true) {
        text = "The firewall is blocking all incoming connections, so other devices cannot reach the open ports below.";
    } else if (state.allows_signed == true) {
        text = "The firewall is on, but it lets signed apps accept connections without asking, so an open port here "
               "may still be reachable.";
    } else {
        text = "The firewall is on and blocks connections from other devices unless a rule allows them.";
    }
    return std::string(text);
}

FirewallState read_firewall_state(support::ProcessRunner* runner, std::string_view root) {
    FirewallState state;
    state.enabled = ufw_enabled(root);
    // firewalld running decides over a ufw that is switched off or not set up.
    if (runner != nullptr && state.enabled != true) read_firewalld(*runner, state);
    state.summary = firewall_summary(state);
    return state;
}

}  // namespace velmor::security
