// src/security/network_assessment.hpp: what one program of the network view
// is, who can reach it and whether the user should look at it. Pure work over
// the program's processes, apart from the identity source's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security/findings.hpp"
#include "security/network.hpp"

namespace velmor::security {

struct FirewallState;

enum class ConnectionScope { loopback, private_network, internet };
enum class Reach { this_mac, one_network, every_network };  // in rising order
enum class ProgramLocation { normal, hidden, temporary_or_shared };

[[nodiscard]] std::string_view scope_name(ConnectionScope scope) noexcept;
[[nodiscard]] std::string_view scope_label(ConnectionScope scope) noexcept;
[[nodiscard]] std::string_view reach_name(Reach reach) noexcept;
[[nodiscard]] std::string_view reach_label(Reach reach) noexcept;
[[nodiscard]] std::string_view protocol_name(NetworkProtocol protocol) noexcept;

struct NetworkProgramProcess {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> path;

    bool operator==(const NetworkProgramProcess&) const = default;
};

struct ConnectionGroup {
    NetworkProtocol protocol = NetworkProtocol::tcp;
    std::string remote;
    ConnectionScope scope = ConnectionScope::internet;
    std::string scope_label;
    std::optional<std::string> state;
    std::uint32_t count = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;

    bool operator==(const ConnectionGroup&) const = default;
};

struct NetworkListener {
    NetworkProtocol protocol = NetworkProtocol::tcp;
    std::uint16_t port = 0;
    std::optional<std::string> address;  // absent when bound to every address
    Reach reach = Reach::this_mac;
    std::string reach_label;

    bool operator==(const NetworkListener&) const = default;
};

struct NetworkProgram {
    std::string id;
    std::string name;
    std::optional<std::string> path;
    std::vector<NetworkProgramProcess> processes;
    SignatureTrust trust = SignatureTrust::Unknown;
    std::string trust_label;
    std::optional<std::string> authority;
    bool risky_location = false;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::vector<ConnectionGroup> connections;  // at most 40, the busiest
    std::uint64_t connections_total = 0;
    std::uint64_t internet_connections = 0;
    std::uint64_t private_connections = 0;
    std::vector<NetworkListener> listeners;
    std::optional<Reach> exposure;
    std::optional<LaunchOwner> started_by;
    bool can_quit = true;
    std::optional<std::string> why_not_quit;
    std::vector<std::string> reasons;
    bool needs_review = false;
    Severity severity = Severity::Info;
};

// An address's text form: dotted IPv4, RFC 5952 IPv6; empty for "any".
[[nodiscard]] std::string address_text(const EndpointAddress& address);
// IPv4-mapped IPv6 counts as its IPv4 address. `any` is not an address and reads as private.
[[nodiscard]] ConnectionScope classify_address_scope(const EndpointAddress& address) noexcept;
// Temporary or shared when under one of the table's prefixes, else hidden
// when a component is a dot name (not "." or ".."), else normal.
[[nodiscard]] ProgramLocation classify_program_location(std::string_view path) noexcept;

// `processes` is never empty. Never fails: missing facts have fixed fallbacks.
[[nodiscard]] NetworkProgram explain_network_program(const std::string& id, std::span<const ProcessIdentity> processes,
                                                     const ProcessIdentitySource& source,
                                                     const FirewallState& firewall);

}  // namespace velmor::security
