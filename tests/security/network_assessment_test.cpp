// The judgement of one program of the network view: where its peers are, who
// can reach its open ports, and what the user is told about it.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "fakes/fake_identity_source.hpp"
#include "security/firewall.hpp"
#include "security/network_assessment.hpp"

namespace velmor::security {
namespace {

EndpointAddress address(const char* text) {
    EndpointAddress parsed;
    if (::inet_pton(AF_INET, text, parsed.bytes.data()) == 1) {
        parsed.kind = EndpointAddress::Kind::ipv4;
    } else if (::inet_pton(AF_INET6, text, parsed.bytes.data()) == 1) {
        parsed.kind = EndpointAddress::Kind::ipv6;
    } else {
        ADD_FAILURE() << text;
    }
    return parsed;
}

SocketEndpoint at(const char* text, std::optional<std::uint16_t> port) { return {address(text), port}; }
// An endpoint with a default address stands for "no particular address": as a local side it means
// listening everywhere, as a remote side it means there is no peer.
SocketEndpoint any(std::optional<std::uint16_t> port = std::nullopt) { return {{}, port}; }

TEST(ClassifyAddressScope, PlacesEachAddressRange) {
    const std::vector<std::pair<const char*, ConnectionScope>> rows{
        {"127.0.0.1", ConnectionScope::loopback},          {"127.255.0.9", ConnectionScope::loopback},
        {"::1", ConnectionScope::loopback},                {"::ffff:127.0.0.1", ConnectionScope::loopback},
        {"::ffff:10.0.0.5", ConnectionScope::private_network}, {"10.1.2.3", ConnectionScope::private_network},
        {"172.16.0.1", ConnectionScope::private_network},  {"172.31.255.255", ConnectionScope::private_network},
        {"172.32.0.1", ConnectionScope::internet},         {"192.168.1.5", ConnectionScope::private_network},
        {"169.254.1.1", ConnectionScope::private_network}, {"100.64.0.1", ConnectionScope::private_network},
        {"100.128.0.1", ConnectionScope::internet},        {"224.0.0.251", ConnectionScope::private_network},
        {"239.255.255.250", ConnectionScope::private_network}, {"240.0.0.1", ConnectionScope::internet},
        {"0.0.0.0", ConnectionScope::private_network},     {"0.1.2.3", ConnectionScope::internet},
        {"255.255.255.255", ConnectionScope::private_network}, {"93.184.216.34", ConnectionScope::internet},
        {"fe80::1", ConnectionScope::private_network},     {"febf::1", ConnectionScope::private_network},
        {"fec0::1", ConnectionScope::internet},            {"fd00::1", ConnectionScope::private_network},
        {"fc00::1", ConnectionScope::private_network},     {"ff02::fb", ConnectionScope::private_network},
        {"::", ConnectionScope::private_network},          {"2001:db8::1", ConnectionScope::internet},
    };
    for (const auto& [text, scope] : rows) {
        SCOPED_TRACE(text);
        // Compares the names and not the enum values, so that a failure prints readable text
        // beside the traced address.
        EXPECT_EQ(scope_name(classify_address_scope(address(text))), scope_name(scope));
    }
}

TEST(ClassifyProgramLocation, TellsTemporaryAndHiddenPlacesFromNormalOnes) {
    // The folder must match as a whole and with its case, so /tmpfoo/x and /TMP/x are normal. A
    // folder starting with a dot is hidden, except for "." and "..". Where both rules apply, as in
    // /tmp/.hidden/x, the temporary folder wins.
    const std::vector<std::pair<const char*, ProgramLocation>> rows{
        {"/tmp/x", ProgramLocation::temporary_or_shared},        {"/var/tmp/a/b", ProgramLocation::temporary_or_shared},
        {"/dev/shm/run", ProgramLocation::temporary_or_shared},  {"/run/user/1000/x", ProgramLocation::temporary_or_shared},
        {"/tmpfoo/x", ProgramLocation::normal},                  {"/TMP/x", ProgramLocation::normal},
        {"/home/a/.local/bin/tool", ProgramLocation::hidden},    {"/home/a/./bin/tool", ProgramLocation::normal},
        {"/home/a/../bin/tool", ProgramLocation::normal},        {"/usr/bin/python3", ProgramLocation::normal},
        {"/tmp/.hidden/x", ProgramLocation::temporary_or_shared}, {"/opt/.x/y", ProgramLocation::hidden},
    };
    for (const auto& [path, location] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(classify_program_location(path), location);
    }
}

TEST(AddressText, WritesTheStandardForms) {
    EXPECT_EQ(address_text(address("192.168.1.5")), "192.168.1.5");
    EXPECT_EQ(address_text(address("2001:0db8:0000:0000:0000:0000:0000:0001")), "2001:db8::1");
    EXPECT_EQ(address_text(EndpointAddress{}), "");
}

// ---- One program at a time -------------------------------------------------

ProcessIdentity process(std::int32_t pid, std::optional<std::string> path, std::vector<NetworkConnection> connections,
                        std::uint64_t bytes_in = 0, std::uint64_t bytes_out = 0) {
    ProcessIdentity identity;
    // The name differs from the file names in the paths, so a test can tell which source was used:
    // with the path /usr/bin/tool the program is called "tool", without a path "nettop-name".
    identity.process = {"nettop-name", pid, bytes_in, bytes_out, std::move(connections)};
    identity.path = std::move(path);
    // Parent 500 is an ordinary process unless the identity source lists it as a service manager.
    // Together with user 1000 it makes a process that may be quit, and rows that need something
    // else change these two fields.
    identity.parent_pid = 500;
    identity.user_id = 1000;
    return identity;
}

NetworkConnection listen(std::uint16_t port, SocketEndpoint local = any(), NetworkProtocol protocol = NetworkProtocol::tcp) {
    local.port = port;
    return {protocol, local, any(), protocol == NetworkProtocol::tcp ? "Listen" : "", 0, 0};
}

NetworkConnection connection(const char* remote, std::uint16_t port, std::string state = "Established",
                             std::uint64_t bytes_in = 0, std::uint64_t bytes_out = 0) {
    // The fixed local port 40000 and the "Established" default keep this socket from being taken
    // for an open port.
    return {NetworkProtocol::tcp, any(40000), at(remote, port), std::move(state), bytes_in, bytes_out};
}

// What the judgement should be for one row. The defaults describe a harmless program: identified,
// no open port, nothing to report and free to be quit. The test derives can_quit from why_not_quit
// and needs_review from reasons, so these are not repeated in the rows.
struct Expected {
    SignatureTrust trust = SignatureTrust::Identified;
    std::optional<Reach> exposure;
    std::optional<std::string> why_not_quit;
    std::vector<std::string> reasons;
    Severity severity = Severity::Info;
    bool risky = false;
};

struct AssessmentRow {
    const char* name;
    std::vector<ProcessIdentity> processes;
    // Keyed by program path, so a process without a path cannot have an entry here; the "no_path"
    // row expects Unknown for it.
    std::map<std::string, SignatureTrust> trust;  // missing: identified
    // No value stands for a firewall whose state could not be read. Such a firewall must not hide
    // an open port, as "unreadable_firewall_still_exposes" checks.
    std::optional<bool> block_all;
    Expected expected;
};

const std::string kExposed22 = "Accepts connections from other devices on any network this computer joins (port 22)";
const std::string kInternet = "Talks to the internet, and the system cannot say who made it";
const std::string kTemporary = "Runs from a temporary or shared folder, where long-running programs do not normally live";
const std::string kHidden = "Runs from a hidden folder, and no signature says who put it there";

std::vector<AssessmentRow> assessment_rows() {
    const std::string tool = "/usr/bin/tool";
    // Parent 1 is init. With the Apple verdict this makes the process part of the system even
    // though no service manager is listed for that row.
    auto child_of_init = [](ProcessIdentity identity) {
        identity.parent_pid = 1;
        return identity;
    };
    // An unset id is allowed, because "no_user_id_counts_as_another" expects the same refusal to
    // quit as user 0 gets.
    auto as_user = [](ProcessIdentity identity, std::optional<std::uint32_t> uid) {
        identity.user_id = uid;
        return identity;
    };
    // Marks the process as started by a systemd unit, which is a reason not to quit it.
    // "own_process_first" uses it together with the test's own pid to show that the own-process
    // answer comes before this one.
    auto started = [](ProcessIdentity identity) {
        identity.started_by = LaunchOwner{"tool.service", "/etc/systemd/system/tool.service", "System service", false,
                                          "admin"};
        return identity;
    };
    // Exposure and reasons are separate: with block_all set, port 22 keeps the reach every_network
    // but gives no reason and stays at Info. An open port is Medium for an identified program and
    // High for an unsigned one, and a temporary folder follows the same two steps. A hidden folder
    // matters only without a signature. In the last row the processes are Identified, AdHoc and
    // Unknown, and AdHoc must win although it is neither first nor last; the missing path still
    // forbids quitting.
    return {
        {"exposed_identified", {process(10, tool, {listen(22)})}, {}, false,
         {SignatureTrust::Identified, Reach::every_network, {}, {kExposed22}, Severity::Medium}},
        {"exposed_unsigned", {process(10, tool, {listen(22)})}, {{tool, SignatureTrust::Unsigned}}, false,
         {SignatureTrust::Unsigned, Reach::every_network, {}, {kExposed22}, Severity::High}},
        {"block_all_hides_the_port", {process(10, tool, {listen(22)})}, {}, true,
         {SignatureTrust::Identified, Reach::every_network, {}, {}, Severity::Info}},
        {"unreadable_firewall_still_exposes", {process(10, tool, {listen(22)})}, {}, std::nullopt,
         {SignatureTrust::Identified, Reach::every_network, {}, {kExposed22}, Severity::Medium}},
        {"loopback_and_private_listeners", {process(10, tool, {listen(80, at("127.0.0.1", {})), listen(81, at("192.168.1.5", {}))})},
         {}, false, {SignatureTrust::Identified, Reach::one_network, {}, {}, Severity::Info}},
        {"tcp_and_udp_53_name_one_port",
         {process(10, tool, {listen(53), listen(53, any(), NetworkProtocol::udp)})}, {}, false,
         {SignatureTrust::Identified, Reach::every_network, {},
          {"Accepts connections from other devices on any network this computer joins (port 53)"}, Severity::Medium}},
        {"several_ports", {process(10, tool, {listen(443), listen(22), listen(80)})}, {}, false,
         {SignatureTrust::Identified, Reach::every_network, {},
          {"Accepts connections from other devices on any network this computer joins (ports 22, 80, 443)"},
          Severity::Medium}},
        {"part_of_the_system", {child_of_init(process(10, tool, {listen(22)}))}, {{tool, SignatureTrust::Apple}}, false,
         {SignatureTrust::Apple, Reach::every_network,
          "This is part of the system, and the system starts it again whenever it is needed.", {}, Severity::Info}},
        {"child_of_the_user_manager_is_the_systems",
         {process(10, tool, {listen(22)})}, {{tool, SignatureTrust::Apple}}, false,
         {SignatureTrust::Apple, Reach::every_network,
          "This is part of the system, and the system starts it again whenever it is needed.", {}, Severity::Info}},
        {"own_process_first", {started(process(4242, tool, {listen(22)}))}, {}, true,
         {SignatureTrust::Identified, Reach::every_network, "This is velmor one.", {}, Severity::Info}},
        {"started_by_a_unit", {started(process(10, tool, {connection("10.0.0.2", 22)}))}, {}, false,
         {SignatureTrust::Identified, {},
          "systemd started this and keeps it running, so quitting it would only last until it is started again. "
          "Turn it off at startup instead.",
          {}, Severity::Info}},
        {"another_user", {as_user(process(10, tool, {connection("10.0.0.2", 22)}), 0)}, {}, false,
         {SignatureTrust::Identified, {}, "It runs as the system or as another user, so only an administrator can stop it.",
          {}, Severity::Info}},
        {"no_user_id_counts_as_another", {as_user(process(10, tool, {connection("10.0.0.2", 22)}), std::nullopt)}, {},
         false,
         {SignatureTrust::Identified, {}, "It runs as the system or as another user, so only an administrator can stop it.",
          {}, Severity::Info}},
        {"no_path", {process(10, std::nullopt, {connection("93.184.216.34", 443)})}, {}, false,
         {SignatureTrust::Unknown, {},
          "The system did not say which program this is, so it cannot be stopped safely from here.", {kInternet},
          Severity::Medium}},
        {"invalid_beats_internet", {process(10, tool, {connection("93.184.216.34", 443)})},
         {{tool, SignatureTrust::Invalid}}, false,
         {SignatureTrust::Invalid, {}, {},
          {"Its signature does not match its code, so it was changed after it was signed"}, Severity::High}},
        {"identified_in_a_temporary_folder", {process(10, "/tmp/tool", {connection("10.0.0.2", 22)})}, {}, false,
         {SignatureTrust::Identified, {}, {}, {kTemporary}, Severity::Medium, true}},
        {"unsigned_in_a_temporary_folder", {process(10, "/dev/shm/tool", {connection("10.0.0.2", 22)})},
         {{"/dev/shm/tool", SignatureTrust::Unsigned}}, false,
         {SignatureTrust::Unsigned, {}, {}, {kTemporary}, Severity::High, true}},
        {"identified_in_a_hidden_folder", {process(10, "/home/a/.local/bin/tool", {connection("10.0.0.2", 22)})}, {},
         false, {SignatureTrust::Identified, {}, {}, {}, Severity::Info, false}},
        {"unsigned_in_a_hidden_folder", {process(10, "/home/a/.local/bin/tool", {connection("10.0.0.2", 22)})},
         {{"/home/a/.local/bin/tool", SignatureTrust::Unsigned}}, false,
         {SignatureTrust::Unsigned, {}, {}, {kHidden}, Severity::Medium, true}},
        {"highest_ranked_verdict_wins",
         {process(10, tool, {}, 1), process(11, "/usr/bin/helper", {}, 1), process(12, std::nullopt, {}, 1)},
         {{"/usr/bin/helper", SignatureTrust::AdHoc}}, false,
         {SignatureTrust::AdHoc, {}, "The system did not say which program this is, so it cannot be stopped safely from here.",
          {}, Severity::Info}},
    };
}

TEST(ExplainNetworkProgram, JudgesEachGroupOfProcesses) {
    for (const AssessmentRow& row : assessment_rows()) {
        // Names the row in a failure message. The checks below do not stop the loop, so one wrong
        // row does not hide the rows after it.
        SCOPED_TRACE(row.name);
        testing::FakeIdentitySource source;
        // The pid used by "own_process_first"; the other rows use 10 to 12 and so are not taken
        // for velmor itself.
        source.own_pid = 4242;
        source.service_managers = {500};
        // 500 is the parent that process() gives by default, so leaving the list filled would make
        // it a service manager for the other rows too. One row alone needs that.
        if (std::string(row.name) != "child_of_the_user_manager_is_the_systems") source.service_managers.clear();
        for (const ProcessIdentity& identity : row.processes) {
            // Gives each known path a good signature first. The loop after this one then replaces
            // it where the row names another verdict, so the two must stay in this order.
            if (identity.path) source.signatures[*identity.path] = {SignatureTrust::Identified, "Debian"};
        }
        for (const auto& [path, trust] : row.trust) source.signatures[path] = {trust, std::nullopt};
        FirewallState firewall;
        // Leaves the other fields unset, so the rows depend on block_all alone and not on whether
        // the firewall is known to be on.
        firewall.block_all = row.block_all;
        const NetworkProgram program = explain_network_program("id", row.processes, source, firewall);
        const Expected& expected = row.expected;
        EXPECT_EQ(trust_name(program.trust), trust_name(expected.trust));
        EXPECT_EQ(program.trust_label, trust_label(expected.trust));
        EXPECT_EQ(program.exposure, expected.exposure);
        EXPECT_EQ(program.why_not_quit, expected.why_not_quit);
        EXPECT_EQ(program.can_quit, !expected.why_not_quit);
        EXPECT_EQ(program.reasons, expected.reasons);
        EXPECT_EQ(program.needs_review, !expected.reasons.empty());
        EXPECT_EQ(severity_name(program.severity), severity_name(expected.severity));
        EXPECT_EQ(program.risky_location, expected.risky);
    }
}

TEST(ExplainNetworkProgram, MergesConnectionsPerPeerAndKeepsTheBusiestForty) {
    std::vector<NetworkConnection> sockets;
    // Peer .1 gets 0 bytes and peer .45 gets 44, so each peer has its own place when the groups
    // are sorted by traffic.
    for (int index = 0; index < 45; ++index) {
        const std::string peer = "93.184.216." + std::to_string(index + 1);
        sockets.push_back({NetworkProtocol::tcp, any(40000), at(peer.c_str(), 443), "Established",
                           static_cast<std::uint64_t>(index), 0});
    }
    // Three sockets to one peer: one group, its state "Established" once any was.
    sockets.push_back({NetworkProtocol::tcp, any(1), at("10.0.0.9", 22), "Established", 1000, 1});
    // Joins the group of the socket before it, because the peer and protocol are the same although
    // the local port differs. The later "CloseWait" must not replace "Established".
    sockets.push_back({NetworkProtocol::tcp, any(2), at("10.0.0.9", 22), "CloseWait", 1000, 1});
    sockets.push_back({NetworkProtocol::tcp, any(3), at("10.0.0.9", 22), "TimeWait", 1000, 1});  // counts for nothing
    // A UDP socket with a peer counts as a connection, but its empty state has to come out as no
    // value.
    sockets.push_back({NetworkProtocol::udp, any(50000), at("fe80::1", 5353), "", 1000, 1000});
    // Has no peer, so it is no connection. It is no open port either, although it differs from the
    // UDP listener on 5353 in the next test only by its port number; the listeners are expected to
    // be empty below.
    sockets.push_back({NetworkProtocol::udp, any(50001), any(), "", 0, 0});  // neither
    testing::FakeIdentitySource source;
    const NetworkProgram program =
        explain_network_program("id", std::vector{process(10, "/usr/bin/tool", sockets, 5, 6)}, source, FirewallState{});

    EXPECT_EQ(program.connections_total, 47U);
    EXPECT_EQ(program.internet_connections, 45U);
    EXPECT_EQ(program.private_connections, 2U);
    // Has to stop the test on failure, because the lines below index into the list and call back()
    // on it.
    ASSERT_EQ(program.connections.size(), 40U);
    // Two sockets are left after the "TimeWait" one is dropped, so the group has 2 connections, 2
    // x 1000 bytes in and 2 x 1 out. Its total of 2002 puts it just ahead of the next group's
    // 2000.
    EXPECT_EQ(program.connections[0],
              (ConnectionGroup{NetworkProtocol::tcp, "10.0.0.9:22", ConnectionScope::private_network,
                               "Local or private network", "Established", 2, 2000, 2}));
    // An IPv6 address is put in brackets, so that its own colons cannot be confused with the one
    // before the port.
    EXPECT_EQ(program.connections[1],
              (ConnectionGroup{NetworkProtocol::udp, "[fe80::1]:5353", ConnectionScope::private_network,
                               "Local or private network", std::nullopt, 1, 1000, 1000}));
    // The first two places go to the private peers, which leaves 38 for internet peers, busiest
    // first: .45 with 44 bytes down to .8 with 7.
    EXPECT_EQ(program.connections[2].remote, "93.184.216.45:443");
    EXPECT_EQ(program.connections.back().remote, "93.184.216.8:443");  // the seven quietest fall off
    EXPECT_EQ(program.bytes_in, 5U);  // the processes' own counters, not the groups'
    EXPECT_EQ(program.bytes_out, 6U);
    EXPECT_TRUE(program.listeners.empty());
    EXPECT_EQ(program.name, "tool");
    EXPECT_EQ(program.path, "/usr/bin/tool");
}

// Reach is compared before the port, so UDP 5353 on every network comes ahead of TCP 80 on one
// network, and the loopback ports come last as 631, then 8080.
TEST(ExplainNetworkProgram, ListsOpenPortsByReachThenPortOnceEach) {
    testing::FakeIdentitySource source;
    // The sockets are given out of order on purpose, so the expected list can come only from
    // sorting. The repeated port 22 must give one entry, not two.
    const std::vector<NetworkConnection> sockets{listen(8080, at("127.0.0.1", {})), listen(631, at("::1", {})),
                                                 listen(22), listen(22),  // the same key twice
                                                 listen(5353, any(), NetworkProtocol::udp), listen(80, at("10.0.0.4", {}))};
    const NetworkProgram program =
        explain_network_program("id", std::vector{process(10, std::nullopt, sockets)}, source, FirewallState{});
    // A listener on no particular address has no address value; the others keep theirs as text.
    std::vector<NetworkListener> expected{
        {NetworkProtocol::tcp, 22, std::nullopt, Reach::every_network, "Every network"},
        {NetworkProtocol::udp, 5353, std::nullopt, Reach::every_network, "Every network"},
        {NetworkProtocol::tcp, 80, "10.0.0.4", Reach::one_network, "One network"},
        {NetworkProtocol::tcp, 631, "::1", Reach::this_mac, "Only this computer"},
        {NetworkProtocol::tcp, 8080, "127.0.0.1", Reach::this_mac, "Only this computer"},
    };
    EXPECT_EQ(program.listeners, expected);
    EXPECT_EQ(program.name, "nettop-name");
    // Without a path, both the program and its process entry fall back to the name that came with
    // the process.
    EXPECT_EQ(program.processes, (std::vector<NetworkProgramProcess>{{10, "nettop-name", std::nullopt}}));
}

}  // namespace
}  // namespace velmor::security
