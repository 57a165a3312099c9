/*
 * Turns the processes of one program into the single record the network view shows: trust,
 * sockets, reach, whether it can be quit, and a severity with its reasons. explain_network_program
 * drives the work and the helpers fill one NetworkProgram in turn. Trust is settled first, then
 * connections and listeners are merged across the processes, then per-process details and the
 * startup owner are added. Only after that are the facts gathered, because they read the trust
 * already stored in the record, and the quit answer and the verdict are drawn from those facts. No
 * state outlives a call here; signatures, parents and users come from the identity source.
 */
#include "security/network_assessment.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "error/error.hpp"
#include "support/path_components.hpp"
#include "security/firewall.hpp"

namespace velmor::security {
namespace {

// Where a long-running program should not live.
//
// | macOS                                                 | Linux                                  |
// |-------------------------------------------------------|----------------------------------------|
// | /tmp/, /private/tmp/, /var/tmp/, /private/var/tmp/    | /tmp/, /var/tmp/                       |
// | /private/var/folders/, /var/folders/, /Users/Shared/  | /dev/shm/, /run/user/                  |
// | "/AppTranslocation/" anywhere: normal                 | none                                   |
// | a hidden component                                    | the same rule                          |
constexpr std::array<std::string_view, 4> kTemporaryPrefixes{"/tmp/", "/var/tmp/", "/dev/shm/", "/run/user/"};

// Limits only the list that is kept. place_connections takes its totals before cutting, so they
// still cover the groups that are dropped.
constexpr std::size_t kMaxConnectionGroups = 40;

// Lowest to highest: a later verdict replaces the current one only when it ranks higher.
int trust_rank(SignatureTrust trust) noexcept {
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // this switch when SignatureTrust grows.
    switch (trust) {
        case SignatureTrust::Apple: return 0;
        case SignatureTrust::Identified: return 1;
        case SignatureTrust::NotCode: return 2;
        case SignatureTrust::Unknown: return 3;
        case SignatureTrust::Missing: return 4;
        case SignatureTrust::AdHoc: return 5;
        case SignatureTrust::Unsigned: return 6;
        case SignatureTrust::Invalid: return 7;
    }
    // Reached only by a value outside the enumerators, which then ranks the same as Unknown.
    return 3;
}

// True for Unknown, Missing, AdHoc, Unsigned and Invalid. A process without a path is offered as
// Unknown, so it can make a whole program weak. NotCode is not weak, although it ranks above
// Identified.
bool is_weak(SignatureTrust trust) noexcept {
    return trust != SignatureTrust::Apple && trust != SignatureTrust::Identified && trust != SignatureTrust::NotCode;
}

std::string last_component(const std::string& path) { return std::string(support::path_file_name(path)); }

std::string remote_text(const SocketEndpoint& remote) {
    const std::string address = address_text(remote.address);
    if (!remote.port) return address;
    if (remote.address.kind == EndpointAddress::Kind::ipv6) return fmt::format("[{}]:{}", address, *remote.port);
    return fmt::format("{}:{}", address, *remote.port);
}

Reach listener_reach(const SocketEndpoint& local) noexcept {
    if (local.address.kind == EndpointAddress::Kind::any) return Reach::every_network;
    return classify_address_scope(local.address) == ConnectionScope::loopback ? Reach::this_mac : Reach::one_network;
}

struct Sockets {
    std::vector<ConnectionGroup> groups;  // in key order
    std::vector<NetworkListener> listeners;  // in key order
};

// Open ports keyed by (protocol, local address, port), active connections by (protocol, remote text).
Sockets gather_sockets(std::span<const ProcessIdentity> processes) {
    // Ordered maps merge duplicates across processes and also fix the output order, so the same
    // sockets give the same result whichever process holds them.
    std::map<std::tuple<NetworkProtocol, std::string, std::uint16_t>, NetworkListener> listeners;
    std::map<std::pair<NetworkProtocol, std::string>, ConnectionGroup> groups;
    for (const ProcessIdentity& identity : processes) {
        for (const NetworkConnection& connection : identity.process.connections) {
            if (is_network_listener(connection)) {
                const Reach reach = listener_reach(connection.local);
                std::optional<std::string> address;
                if (connection.local.address.kind != EndpointAddress::Kind::any) {
                    address = address_text(connection.local.address);
                }
                // The first listener for a key stays, so several processes or sockets on one port
                // make one entry. The port is dereferenced unchecked, which relies on
                // is_network_listener accepting only sockets that have a local port. An absent
                // address is keyed as the empty text.
                listeners.try_emplace({connection.protocol, address.value_or(""), *connection.local.port},
                                      NetworkListener{connection.protocol, *connection.local.port, address, reach,
                                                      std::string(reach_label(reach))});
            } else if (is_active_connection(connection)) {
                std::string remote = remote_text(connection.remote);
                // The key takes a copy of the text, so moving `remote` into the group below leaves
                // the key intact.
                auto [entry, added] = groups.try_emplace({connection.protocol, remote});
                ConnectionGroup& group = entry->second;
                if (added) {
                    group.protocol = connection.protocol;
                    group.remote = std::move(remote);
                    // Set once per group, because equal remote text means an equal address and so
                    // an equal scope.
                    group.scope = classify_address_scope(connection.remote.address);
                    group.scope_label = std::string(scope_label(group.scope));
                }
                ++group.count;
                group.bytes_in += connection.bytes_in;
                group.bytes_out += connection.bytes_out;
                // "Established" sticks once seen; before that the latest non-empty state wins. A
                // group with one established socket among closing ones therefore reads
                // "Established", and a group of UDP sockets keeps no state.
                if (!connection.state.empty() && group.state != "Established") group.state = connection.state;
            }
        }
    }
    Sockets sockets;
    for (auto& [key, group] : groups) sockets.groups.push_back(std::move(group));
    for (auto& [key, listener] : listeners) sockets.listeners.push_back(std::move(listener));
    return sockets;
}

// Counts are of groups, not sockets: five sockets to one remote over one protocol add one to
// connections_total, while the group's own count is 5.
void place_connections(NetworkProgram& program, std::vector<ConnectionGroup> groups) {
    program.connections_total = groups.size();
    for (const ConnectionGroup& group : groups) {
        if (group.scope == ConnectionScope::internet) ++program.internet_connections;
        if (group.scope == ConnectionScope::private_network) ++program.private_connections;
    }
    // Busiest first, by bytes in both directions, so the cut below drops the quietest. Equal
    // traffic falls back to the remote text, and the stable sort keeps key order when that is
    // equal too, as with TCP and UDP to the same remote.
    std::ranges::stable_sort(groups, [](const ConnectionGroup& left, const ConnectionGroup& right) {
        const std::uint64_t left_bytes = left.bytes_in + left.bytes_out;
        const std::uint64_t right_bytes = right.bytes_in + right.bytes_out;
        if (left_bytes != right_bytes) return left_bytes > right_bytes;
        return left.remote < right.remote;
    });
    if (groups.size() > kMaxConnectionGroups) groups.resize(kMaxConnectionGroups);
    program.connections = std::move(groups);
}

// The exposed ports: every_network listeners' port numbers, distinct and ascending.
std::vector<std::uint16_t> place_listeners(NetworkProgram& program, std::vector<NetworkListener> listeners) {
    // Widest reach first, then lowest port. This compares enumerators, so Reach must stay declared
    // from narrowest to widest; the exposure maximum below depends on the same order.
    std::ranges::stable_sort(listeners, [](const NetworkListener& left, const NetworkListener& right) {
        if (left.reach != right.reach) return left.reach > right.reach;
        return left.port < right.port;
    });
    // A set, because one port can be open on both TCP and UDP, or on several addresses, yet should
    // be named once in the reason.
    std::set<std::uint16_t> exposed;
    for (const NetworkListener& listener : listeners) {
        // Exposure stays absent for a program without listeners, which is different from this_mac.
        if (!program.exposure || listener.reach > *program.exposure) program.exposure = listener.reach;
        if (listener.reach == Reach::every_network) exposed.insert(listener.port);
    }
    program.listeners = std::move(listeners);
    return {exposed.begin(), exposed.end()};
}

void choose_trust(NetworkProgram& program, std::span<const ProcessIdentity> processes,
                  const ProcessIdentitySource& source) {
    // The worst answer among the program's files speaks for all of them: one Unsigned file (6)
    // outweighs any number of Identified ones (1).
    std::optional<SignatureAnswer> current;
    std::set<std::string> checked;
    const auto offer = [&](SignatureAnswer answer) {
        // Strictly greater, so on a tie the earlier process's answer stays, together with its
        // authority.
        if (!current || trust_rank(answer.trust) > trust_rank(current->trust)) current = std::move(answer);
    };
    for (const ProcessIdentity& identity : processes) {
        if (!identity.path) {
            // A process without a path counts as Unknown (3): it overrides Apple, Identified and
            // NotCode but not Unsigned or Invalid.
            offer(SignatureAnswer{SignatureTrust::Unknown, std::nullopt});
        } else if (checked.insert(*identity.path).second) {
            offer(source.cached_code_signature(*identity.path));
        }
    }
    const SignatureAnswer chosen = current.value_or(SignatureAnswer{SignatureTrust::Unknown, std::nullopt});
    program.trust = chosen.trust;
    program.trust_label = std::string(trust_label(chosen.trust));
    program.authority = chosen.authority;
}

// The program-wide answers that why_not_quit and judge share. Apart from part_of_system and
// exposed, one matching process is enough to set a flag.
struct Facts {
    bool own = false;
    bool part_of_system = false;
    bool other_user = false;
    bool no_path = false;
    bool exposed = false;
    bool any_temporary = false;
    bool any_hidden = false;
};

Facts gather_facts(const NetworkProgram& program, std::span<const ProcessIdentity> processes,
                   const ProcessIdentitySource& source, const FirewallState& firewall,
                   const std::vector<std::uint16_t>& exposed_ports) {
    Facts facts;
    bool started_by_system = true;
    for (const ProcessIdentity& identity : processes) {
        if (identity.process.pid == source.own_process_id()) facts.own = true;
        // Parents 0 and 1 and any service manager count as the system. One process with another
        // parent, say a shell with pid 812, clears the flag for the whole program; an unknown
        // parent leaves it as it was.
        if (identity.parent_pid && *identity.parent_pid >= 2 && !source.is_service_manager(*identity.parent_pid)) {
            started_by_system = false;
        }
        // An unreadable user counts as another user, so quitting is not offered on a guess.
        if (!identity.user_id || *identity.user_id != source.current_user_id()) facts.other_user = true;
        if (!identity.path) {
            facts.no_path = true;
            continue;
        }
        const ProgramLocation location = classify_program_location(error::display_text(*identity.path));
        facts.any_temporary = facts.any_temporary || location == ProgramLocation::temporary_or_shared;
        facts.any_hidden = facts.any_hidden || location == ProgramLocation::hidden;
    }
    // Apple has the lowest rank, so the program's trust is Apple only when every process's answer
    // was. This needs choose_trust to have run already.
    facts.part_of_system = program.trust == SignatureTrust::Apple && started_by_system;
    // Only a block_all equal to true lifts the exposure; any other value leaves the open ports
    // counted.
    facts.exposed = !facts.part_of_system && !exposed_ports.empty() && firewall.block_all != true;
    return facts;
}

// The first match wins, so the order decides which explanation is shown: a program systemd started
// as another user is told to turn it off at startup, not to find an administrator. No text means
// the program can be quit.
std::optional<std::string> why_not_quit(const NetworkProgram& program, const Facts& facts) {
    std::string_view text;
    if (facts.own) {
        text = "This is velmor one.";
    } else if (facts.part_of_system) {
        text = "This is part of the system, and the system starts it again whenever it is needed.";
    } else if (program.started_by) {
        text = "systemd started this and keeps it running, so quitting it would only last until it is started again. "
               "Turn it off at startup instead.";
    } else if (facts.other_user) {
        text = "It runs as the system or as another user, so only an administrator can stop it.";
    } else if (facts.no_path) {
        text = "The system did not say which program this is, so it cannot be stopped safely from here.";
    } else {
        return std::nullopt;
    }
    return std::string(text);
}

// Ports {22, 8080} read "ports 22, 8080" and {22} reads "port 22". The caller asks only when
// facts.exposed is set, which implies at least one port.
std::string exposure_reason(const std::vector<std::uint16_t>& ports) {
    std::string list = ports.size() == 1 ? "port " : "ports ";
    for (std::size_t index = 0; index < ports.size(); ++index) {
        if (index > 0) list.append(", ");
        list.append(std::to_string(ports[index]));
    }
    return fmt::format(
        "Accepts connections from other devices on any network this computer joins ({})",
        list);
}

void judge(NetworkProgram& program, const Facts& facts, const std::vector<std::uint16_t>& exposed_ports) {
    const bool weak = is_weak(program.trust);
    if (facts.exposed) program.reasons.push_back(exposure_reason(exposed_ports));
    // A broken signature replaces the internet reason rather than adding to it, since Invalid is
    // weak too and both would otherwise appear.
    if (program.trust == SignatureTrust::Invalid) {
        program.reasons.emplace_back("Its signature does not match its code, so it was changed after it was signed");
    } else if (program.internet_connections != 0 && weak) {
        program.reasons.emplace_back("Talks to the internet, and the system cannot say who made it");
    }
    if (facts.any_temporary) {
        program.reasons.emplace_back("Runs from a temporary or shared folder, where long-running programs do not "
                                     "normally live");
    } else if (facts.any_hidden && weak) {
        program.reasons.emplace_back("Runs from a hidden folder, and no signature says who put it there");
    }
    program.needs_review = !program.reasons.empty();
    program.risky_location = facts.any_temporary || (facts.any_hidden && weak);
    // These conditions cover the same cases as the reasons above, so Info goes with an empty list
    // and anything higher with at least one reason; change both together. An Identified program
    // with an exposed port is Medium, an Unsigned one High. An Unsigned program in a hidden folder
    // that talks to the internet has two reasons but stays Medium.
    if (program.trust == SignatureTrust::Invalid || (facts.exposed && weak) || (facts.any_temporary && weak)) {
        program.severity = Severity::High;
    } else if (facts.exposed || facts.any_temporary ||
               (weak && (facts.any_hidden || program.internet_connections != 0))) {
        program.severity = Severity::Medium;
    } else {
        program.severity = Severity::Info;
    }
}

}  // namespace

// This and the four lookups after it index an array by the enumerator's value, so each array must
// follow its enum's order. A value past the end makes at() throw inside a noexcept function, which
// ends the process; a new enumerator needs its text added at the same time.
std::string_view scope_name(ConnectionScope scope) noexcept {
    static constexpr std::array<std::string_view, 3> kNames{"loopback", "private_network", "internet"};
    return kNames.at(static_cast<std::size_t>(scope));
}

std::string_view scope_label(ConnectionScope scope) noexcept {
    static constexpr std::array<std::string_view, 3> kLabels{"This computer", "Local or private network", "Internet"};
    return kLabels.at(static_cast<std::size_t>(scope));
}

std::string_view reach_name(Reach reach) noexcept {
    static constexpr std::array<std::string_view, 3> kNames{"this_mac", "one_network", "every_network"};
    return kNames.at(static_cast<std::size_t>(reach));
}

std::string_view reach_label(Reach reach) noexcept {
    static constexpr std::array<std::string_view, 3> kLabels{"Only this computer", "One network", "Every network"};
    return kLabels.at(static_cast<std::size_t>(reach));
}

std::string_view protocol_name(NetworkProtocol protocol) noexcept {
    static constexpr std::array<std::string_view, 3> kNames{"tcp", "udp", "quic"};
    return kNames.at(static_cast<std::size_t>(protocol));
}

std::string address_text(const EndpointAddress& address) {
    // Large enough for either family with its terminator, and zeroed, so a failed conversion
    // returns empty text.
    std::array<char, INET6_ADDRSTRLEN> text{};
    switch (address.kind) {
        case EndpointAddress::Kind::any: return {};
        case EndpointAddress::Kind::ipv4: ::inet_ntop(AF_INET, address.bytes.data(), text.data(), text.size()); break;
        // glibc's inet_ntop writes the RFC 5952 form.
        case EndpointAddress::Kind::ipv6: ::inet_ntop(AF_INET6, address.bytes.data(), text.data(), text.size()); break;
    }
    return text.data();
}

ConnectionScope classify_address_scope(const EndpointAddress& address) noexcept {
    const auto& b = address.bytes;
    if (address.kind == EndpointAddress::Kind::any) return ConnectionScope::private_network;
    const bool mapped = address.kind == EndpointAddress::Kind::ipv6 &&
                        std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t byte) { return byte == 0; }) &&
                        b[10] == 0xFF && b[11] == 0xFF;
    if (address.kind == EndpointAddress::Kind::ipv4 || mapped) {
        const std::size_t at = mapped ? 12 : 0;
        const std::uint8_t first = b[at];
        const std::uint8_t second = b[at + 1];
        const bool zero = first == 0 && second == 0 && b[at + 2] == 0 && b[at + 3] == 0;
        const bool broadcast = first == 255 && second == 255 && b[at + 2] == 255 && b[at + 3] == 255;
        if (first == 127) return ConnectionScope::loopback;
        if (first == 10 || (first == 172 && (second & 0xF0) == 16) || (first == 192 && second == 168) ||
            (first == 169 && second == 254) || (first == 100 && (second & 0xC0) == 64) || (first >= 224 && first <= 239) ||
            zero || broadcast) {
            return ConnectionScope::private_network;
        }
        return ConnectionScope::internet;
    }
    const bool leading_zero = std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t byte) { return byte == 0; });
    if (leading_zero && b[15] == 1) return ConnectionScope::loopback;
    // Multicast (ff00::/8), link-local (fe80::/10), unique local (fc00::/7) and the unspecified
    // address. The last bit of the first byte is masked off for fc00::/7, so fd00:: matches as
    // 0xFD & 0xFE = 0xFC.
    if (b[0] == 0xFF || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC || (leading_zero && b[15] == 0)) {
        return ConnectionScope::private_network;
    }
    return ConnectionScope::internet;
}

ProgramLocation classify_program_location(std::string_view path) noexcept {
    // Prefixes are tested first, so /tmp/.cache/app is temporary and not hidden. Their closing
    // slash keeps a path such as /tmpfiles/app from matching.
    for (const std::string_view prefix : kTemporaryPrefixes) {
        if (path.starts_with(prefix)) return ProgramLocation::temporary_or_shared;
    }
    bool hidden = false;
    support::for_each_name(path, [&](std::string_view name) {
        // The size test drops "." and the last test drops "..", so only real dot names count. Any
        // component will do, the file name included: /opt/.tools/app and /opt/.app are both
        // hidden.
        if (name.size() > 1 && name.front() == '.' && name != "..") hidden = true;
    });
    return hidden ? ProgramLocation::hidden : ProgramLocation::normal;
}

NetworkProgram explain_network_program(const std::string& id, std::span<const ProcessIdentity> processes,
                                       const ProcessIdentitySource& source, const FirewallState& firewall) {
    NetworkProgram program;
    program.id = id;
    // An empty span would make this undefined, so the caller must pass at least one process. The
    // first process gives the program its name and path, which makes the order of the span matter.
    const ProcessIdentity& first = processes.front();
    // No application bundles on Linux: a program is named after its executable.
    program.name = first.path ? error::display_text(last_component(*first.path)) : first.process.name;
    choose_trust(program, processes, source);
    Sockets sockets = gather_sockets(processes);
    place_connections(program, std::move(sockets.groups));
    const std::vector<std::uint16_t> exposed_ports = place_listeners(program, std::move(sockets.listeners));
    for (const ProcessIdentity& identity : processes) {
        std::string name = identity.path ? error::display_text(last_component(*identity.path)) : std::string();
        // Covers both a missing path and a path whose last component is empty.
        if (name.empty()) name = identity.process.name;
        std::optional<std::string> path;
        if (identity.path) path = error::display_text(*identity.path);
        program.processes.push_back({identity.process.pid, std::move(name), std::move(path)});
        program.bytes_in += identity.process.bytes_in;
        program.bytes_out += identity.process.bytes_out;
        // The first process with a known owner decides for the program. This must be settled
        // before why_not_quit reads it.
        if (!program.started_by && identity.started_by) program.started_by = identity.started_by;
    }
    if (first.path) program.path = error::display_text(*first.path);
    const Facts facts = gather_facts(program, processes, source, firewall, exposed_ports);
    program.why_not_quit = why_not_quit(program, facts);
    program.can_quit = !program.why_not_quit;
    judge(program, facts, exposed_ports);
    return program;
}

}  // namespace velmor::security
