// src/security/network_snapshot.hpp: one sample of the network view, from
// the socket tables to the ordered, assessed programs with their summary, the
// firewall state and what the view covers; and its JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "security/firewall.hpp"
#include "security/network.hpp"
#include "security/network_assessment.hpp"

namespace velmor::support {
class ProcessRunner;
}

namespace velmor::security {

struct NetworkSummary {
    std::uint64_t apps = 0;
    std::uint64_t connections = 0;
    std::uint64_t internet_connections = 0;
    std::uint64_t exposed_apps = 0;
    std::uint64_t open_ports = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t needs_review = 0;
};

struct NetworkSnapshot {
    std::string taken_at;  // RFC 3339, UTC
    std::vector<NetworkProgram> apps;
    NetworkSummary summary;
    FirewallState firewall;
    std::string coverage;
};

// What a snapshot reads. The program's own: new_proc_info(), the startup
// context of the home folder, the process-wide cache, the package check and
// the process runner; tests hand in fixtures.
struct NetworkReaders {
    const platform::ProcInfo& proc;
    const StartupContext& startup;
    SignatureCache& signatures;
    SignatureCache::Check check_signature;
    support::ProcessRunner* runner = nullptr;  // for firewall-cmd
    std::string root = "/";                    // where /etc/ufw is read
    // The package check of many programs at once, for the pre-warm; without
    // it each program is checked alone.
    SignatureCache::Checks check_signatures = {};
};

// Fails only when the socket tables cannot be read.
[[nodiscard]] error::Result<NetworkSnapshot> read_nettop_snapshot(const NetworkReaders& readers);

[[nodiscard]] bool program_sort_before(const NetworkProgram& left, const NetworkProgram& right);
[[nodiscard]] std::uint64_t count_open_ports(std::span<const NetworkProgram> programs);

[[nodiscard]] nlohmann::ordered_json network_program_json(const NetworkProgram& program);
[[nodiscard]] nlohmann::ordered_json network_snapshot_json(const NetworkSnapshot& snapshot);

}  // namespace velmor::security
