// The lower half of the network view: the socket tables joined to their
// processes (over fixture /proc trees and over this machine's own /proc), the
// unit of a cgroup, the owners of running units, the ancestor walk and the
// signature cache.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_identity_source.hpp"
#include "fakes/fake_proc_tree.hpp"
#include "fakes/fixture_startup_context.hpp"
#include "fakes/replaying_runner.hpp"
#include "platform/proc_info.hpp"
#include "security/network.hpp"
#include "security/network_assessment.hpp"
#include "security/startup.hpp"
#include "support/temp_home.hpp"
#include "support/unique_fd.hpp"

namespace velmor::security {
namespace {

namespace fs = std::filesystem;

// Fills the first four address bytes in reading order and leaves the rest at their defaults, so
// the result compares equal to an endpoint that the reader parsed.
SocketEndpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::optional<std::uint16_t> port) {
    SocketEndpoint endpoint;
    endpoint.address.kind = EndpointAddress::Kind::ipv4;
    endpoint.address.bytes[0] = a;
    endpoint.address.bytes[1] = b;
    endpoint.address.bytes[2] = c;
    endpoint.address.bytes[3] = d;
    endpoint.port = port;
    return endpoint;
}

// The default address stands for the wildcard. Without a port it is the remote side of a listener
// or of an unconnected UDP socket.
SocketEndpoint any(std::optional<std::uint16_t> port = std::nullopt) { return SocketEndpoint{{}, port}; }

// The address ::1 is fifteen zero bytes and a last byte of 1.
SocketEndpoint loopback6(std::uint16_t port) {
    SocketEndpoint endpoint;
    endpoint.address.kind = EndpointAddress::Kind::ipv6;
    endpoint.address.bytes[15] = 1;
    endpoint.port = port;
    return endpoint;
}

// The tables below are written as a little-endian kernel writes them.
class ProcFixture : public ::testing::Test {
protected:
    testing::TempHome temp;
    testing::FakeProcTree tree{temp.path() + "/proc"};
    // Built last, as it needs the root of tree, which in turn needs temp. It reads the files when
    // asked, so a test may write or replace tables after this point and use the same object.
    std::unique_ptr<platform::ProcInfo> proc = platform::new_proc_info(tree.root());
};

TEST_F(ProcFixture, ReadsEachSocketOnceUnderTheLowestPidThatHoldsIt) {
    using testing::table_line;
    tree.set_table("tcp", {table_line(0, "00000000:0016", "00000000:0000", "0A", 101),     // *:22 listening
                           table_line(1, "0100007F:A000", "0500000A:01BB", "01", 102),     // 127.0.0.1 -> 10.0.0.5:443
                           table_line(2, "0100007F:A001", "0500000A:01BB", "06", 0),       // time-wait: no owner
                           table_line(3, "0100007F:A002", "0500000A:01BB", "01", 777),     // another user's
                           "   4: not a socket line", table_line(5, "0100007F", "x", "01", 103)});
    tree.set_table("tcp6", {table_line(0, "00000000000000000000000001000000:1F90", std::string(32, '0') + ":0000",
                                       "0A", 104),
                            table_line(1, "0000000000000000FFFF00000100007F:A003",
                                       "0000000000000000FFFF00000500000A:0050", "08", 105)});
    tree.set_table("udp", {table_line(0, "00000000:14E9", "00000000:0000", "07", 106)});
    // No udp6 table: a kernel without IPv6 has none.
    tree.add({10, "sshd", "/usr/sbin/sshd", 1, 0, "0::/\n", {101, 106}});
    // Its single socket, 101, already goes to pid 10, which leaves pid 20 with nothing; it is
    // missing from the result altogether.
    tree.add({20, "sshd", "/usr/sbin/sshd", 10, 0, "0::/\n", {101}});  // a forked child sharing the listener
    // The byte ff is not valid UTF-8 and becomes the replacement character, ef bf bd, while the
    // control character 01 is kept. The inodes are listed as 102, 105, 104 on purpose out of
    // order: the connections follow the order of the tables, not of the descriptors.
    tree.add({30, "curl\x01<->\xff", "/usr/bin/curl", 1, 1000, "0::/\n", {102, 105, 104}});

    const auto read = read_network_processes(*proc);
    ASSERT_TRUE(read) << read.error().message;
    // The UDP socket has an empty state, since the state names describe TCP alone. All byte counts
    // are 0 because a fixture tree has no traffic counters.
    std::vector<NetworkProcess> expected{
        {"sshd", 10, 0, 0,
         {{NetworkProtocol::tcp, any(22), any(), "Listen", 0, 0}, {NetworkProtocol::udp, any(5353), any(), "", 0, 0}}},
        {"curl\x01<->\xef\xbf\xbd", 30, 0, 0,
         {{NetworkProtocol::tcp, v4(127, 0, 0, 1, 0xA000), v4(10, 0, 0, 5, 443), "Established", 0, 0},
          {NetworkProtocol::tcp, loopback6(8080), any(), "Listen", 0, 0},
          {NetworkProtocol::tcp, v4(127, 0, 0, 1, 0xA003), v4(10, 0, 0, 5, 80), "CloseWait", 0, 0}}},
    };
    EXPECT_EQ(*read, expected);
}

TEST_F(ProcFixture, FailsOnlyWhenATableItselfCannotBeRead) {
    tree.set_table("udp", {});
    auto read = read_network_processes(*proc);  // no tcp table at all
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ(read.error().path, tree.root() + "/net/tcp");

    // The file can be opened but is not a socket table. This must not pass as an empty one, or a
    // broken read would look like a computer without connections.
    testing::write_file(tree.root() + "/net/tcp", "garbage that is no table\n");
    read = read_network_processes(*proc);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, error::ErrorKind::InvalidArgument);
    EXPECT_EQ(read.error().message, "The system did not report network activity this time. Try refreshing.");

    // An empty table is a success with no processes. The tcp6 and udp6 tables are still absent
    // here, and that is no failure.
    tree.set_table("tcp", {});
    read = read_network_processes(*proc);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
}

TEST_F(ProcFixture, ReadsIdentityFactsAndAFlatpakProgramsHostPath) {
    const std::string app = "/var/lib/flatpak/app/org.example.Chat/x86_64/stable/abc/files";
    tree.add({40, "chat", "/app/bin/chat", 7, 1000, "0::/\n", {}});
    // Inside the sandbox the program sees itself below /app. The app-path line of this file, found
    // through the root of the process, gives the host folder that takes the place of /app, so
    // /app/bin/chat becomes the files folder plus /bin/chat.
    testing::write_file(tree.root() + "/40/root/.flatpak-info",
                        "[Application]\nname=org.example.Chat\n\n[Instance]\ninstance-id=1\napp-path=" + app +
                            "\nruntime-path=/var/lib/flatpak/runtime/x/files\n");
    tree.add({41, "gone", "/usr/bin/gone (deleted)", 40, 0, "0::/\n", {}});
    // The name contains what looks like the end of the name field, a state and a parent. A parser
    // that stopped at the first ")" would report parent 99 instead of 41.
    tree.add({42, "odd) S 99 (x", std::nullopt, 41, 1000, "0::/\n", {}});

    EXPECT_EQ(proc->executable_path(40), app + "/bin/chat");
    // The suffix that the kernel adds to a removed executable is passed on unchanged, so a caller
    // has to expect it.
    EXPECT_EQ(proc->executable_path(41), "/usr/bin/gone (deleted)");
    EXPECT_EQ(proc->executable_path(42), std::nullopt);
    // Pid 43 does not exist. This gives the same empty answer as pid 42, which exists but has no
    // readable path.
    EXPECT_EQ(proc->executable_path(43), std::nullopt);
    EXPECT_EQ(proc->parent_and_user(40), (platform::ParentAndUser{7, 1000}));
    EXPECT_EQ(proc->parent_and_user(42), (platform::ParentAndUser{41, 1000}));  // after the last ")"
    EXPECT_EQ(proc->parent_and_user(43), std::nullopt);
    EXPECT_EQ(proc->command_name(42), "odd) S 99 (x");
    EXPECT_EQ(proc->process_ids(), (std::vector<std::int32_t>{40, 41, 42}));

    // A path below /usr belongs to the runtime, so /usr is replaced by runtime-path.
    EXPECT_EQ(platform::flatpak_host_path("/usr/bin/env", "[Instance]\napp-path=/a\nruntime-path=/r/files\n"),
              "/r/files/bin/env");
    // A path that is neither below /app nor below /usr has no host path here.
    EXPECT_EQ(platform::flatpak_host_path("/opt/x", "[Instance]\napp-path=/a\n"), std::nullopt);
    // The key counts in the [Instance] section alone; the same line below [Application] is
    // ignored.
    EXPECT_EQ(platform::flatpak_host_path("/app/x", "[Application]\napp-path=/a\n"), std::nullopt);
}

// One cgroup text and the unit expected from it. An empty unit means that no service can be named
// for the process.
struct CgroupRow {
    const char* name;
    std::string cgroup;
    std::optional<CgroupUnit> unit;
};

TEST(UnitOfCgroup, FindsTheServiceThatRunsAProcess) {
    const std::vector<CgroupRow> rows{
        {"system_service", "0::/system.slice/ssh.service\n", CgroupUnit{"ssh.service", false, std::nullopt}},
        {"user_service", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/syncthing.service\n",
         CgroupUnit{"syncthing.service", true, 1000}},
        {"generated_autostart_unit",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-chat-1234@autostart.service\n",
         CgroupUnit{"app-gnome-chat-1234@autostart.service", true, 1000}},
        {"terminal_scope", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/vte-spawn-1.scope\n",
         std::nullopt},
        {"session_scope", "0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"scope_below_a_service", "0::/system.slice/docker.service/container-1.scope\n", std::nullopt},
        {"user_manager_itself", "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", std::nullopt},
        {"user_manager_bare", "0::/user.slice/user-1000.slice/user@1000.service\n", std::nullopt},
        {"deep_path", "0::/system.slice/a.service/b/c/d/e/f.service/g/h\n", CgroupUnit{"f.service", false, {}}},
        {"legacy_hierarchy", "12:pids:/\n1:name=systemd:/system.slice/cron.service\n0::/\n",
         CgroupUnit{"cron.service", false, std::nullopt}},
        {"root", "0::/\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const CgroupRow& row : rows) {
        // Names the row in a failure message, as all rows share the one check below.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(unit_of_cgroup(row.cgroup), row.unit);
    }
}

// Units and autostart entries below a fixture root, processes in a fixture /proc.
class OwnerFixture : public ::testing::Test {
protected:
    testing::TempHome temp;
    testing::FakeProcTree tree{temp.path() + "/proc"};
    std::unique_ptr<platform::ProcInfo> proc = platform::new_proc_info(tree.root());
    StartupContext context;
    SignatureCache cache;

    void SetUp() override {
        context = testing::fixture_startup_context(temp.path());
    }
    // Each test calls this after it has written its files and processes. The signature check
    // returns a default answer, because these tests look at owners and not at trust.
    SystemProcessSource source() {
        return build_system_process_source(*proc, context, cache, [](const std::string&) { return SignatureAnswer{}; });
    }
};

TEST_F(OwnerFixture, ResolvesTheUnitFileOrTheAutostartEntryOfEachRunningService) {
    const std::uint32_t uid = ::getuid();
    // The cgroup folder in which the user manager of this uid runs its units. The uid must be the
    // real one, as it also appears in the runtime folder of the generated unit below.
    const std::string user_slice = "0::/user.slice/user-" + std::to_string(uid) + ".slice/user@" +
                                   std::to_string(uid) + ".service/app.slice/";
    testing::write_file(context.root + "/usr/lib/systemd/system/ssh.service", "[Service]\nExecStart=/usr/sbin/sshd\n");
    testing::write_file(context.config_home + "/systemd/user/sync.service", "[Service]\nExecStart=/usr/bin/sync\n");
    const std::string entry = context.config_home + "/autostart/chat.desktop";
    testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=Chat\nExec=/usr/bin/true\n");
    // For an autostart entry systemd runs a generated unit, not the entry. SourcePath leads back
    // to the desktop file, so the owner of pid 300 is the entry, with its name "Chat" and its
    // path, and not the generated file.
    testing::write_file(context.root + "/run/user/" + std::to_string(uid) +
                            "/systemd/generator.late/app-chat@autostart.service",
                        "[Unit]\nDescription=Chat\nSourcePath=" + entry + "\n[Service]\nExecStart=/usr/bin/true\n");
    tree.add({100, "sshd", "/usr/sbin/sshd", 1, 0, "0::/system.slice/ssh.service\n", {}});
    // A second process of the same unit, which has to resolve to the same owner as pid 100.
    tree.add({101, "sshd", "/usr/sbin/sshd", 100, 0, "0::/system.slice/ssh.service\n", {}});
    tree.add({200, "sync", "/usr/bin/sync", 150, uid, user_slice + "sync.service\n", {}});
    tree.add({300, "chat", "/usr/bin/true", 150, uid, user_slice + "app-chat@autostart.service\n", {}});
    // A program started from a terminal lives in a scope, so it has no owner even though it runs
    // below the user manager.
    tree.add({400, "bash", "/usr/bin/bash", 150, uid, user_slice + "vte-spawn-1.scope\n", {}});
    tree.add({500, "ghost", "/usr/bin/ghost", 1, 0, "0::/system.slice/ghost.service\n", {}});  // no unit file

    const SystemProcessSource built = source();
    // The unit of sshd lies outside the user's settings folders. The owner is therefore reported
    // with can_disable false and this reason, while the entries below config_home can be disabled
    // and carry no reason.
    const std::string why_not =
        "This one lives outside your own settings folders, so changing it needs an administrator. Use the app that "
        "installed it, or remove it in a terminal.";
    const LaunchOwner ssh{"ssh.service", context.root + "/usr/lib/systemd/system/ssh.service", "System service",
                          false, why_not};
    EXPECT_EQ(built.launch_owner_by_pid(100), ssh);
    EXPECT_EQ(built.launch_owner_by_pid(101), ssh);
    EXPECT_EQ(built.launch_owner_by_pid(200), (LaunchOwner{"sync.service", context.config_home + "/systemd/user/sync.service",
                                                           "Autostart entry", true, std::nullopt}));
    EXPECT_EQ(built.launch_owner_by_pid(300), (LaunchOwner{"Chat", entry, "Autostart entry", true, std::nullopt}));
    EXPECT_EQ(built.launch_owner_by_pid(400), std::nullopt);
    EXPECT_EQ(built.launch_owner_by_pid(500), std::nullopt);
}

TEST_F(OwnerFixture, KeysAgentsAndServicesByTheirCanonicalProgramFirstEntryWinning) {
    const std::string program = temp.path() + "/bin/agent";
    testing::write_file(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    // Two names for one file: the first entry starts the program through the link and the second
    // by its real path. Both must end up under the same key for the duplicate to be noticed.
    fs::create_symlink(program, temp.path() + "/bin/alias");
    const std::string head = "[Desktop Entry]\nType=Application\n";
    // The file names set the order. a.desktop is taken before b.desktop, so "First" stays and
    // "Second" is dropped.
    testing::write_file(context.config_home + "/autostart/a.desktop", head + "Name=First\nExec=" + temp.path() + "/bin/alias\n");
    testing::write_file(context.config_home + "/autostart/b.desktop", head + "Name=Second\nExec=" + program + "\n");

    const SystemProcessSource built = source();
    // The path asked for is made canonical too, so the "./" in it does not prevent the match.
    const auto owner = built.launch_owner_by_program(temp.path() + "/bin/./agent");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->label, "First");
    EXPECT_TRUE(owner->can_disable);
    EXPECT_EQ(built.launch_owner_by_program(temp.path() + "/bin/missing"), std::nullopt);
}

// One process tree. parents maps a pid to its parent and user, lookups is the exact sequence of
// pids asked for an owner, and owner is the label expected in the end.
struct WalkRow {
    const char* name;
    std::map<std::int32_t, std::pair<std::uint32_t, std::uint32_t>> parents;
    std::map<std::int32_t, std::string> owners;  // pid -> label
    std::vector<std::int32_t> lookups;
    std::optional<std::string> owner;
};

TEST(IdentifyNetworkProcess, WalksAtMostEightPidsAndNeverAsksForTheKernelOrInit) {
    std::map<std::int32_t, std::pair<std::uint32_t, std::uint32_t>> long_chain;
    // Pids 50 to 59, each the child of the next. The walk covers 50 to 57 and stops, so the owner
    // placed at 58 is out of reach.
    for (std::int32_t pid = 50; pid < 60; ++pid) long_chain[pid] = {static_cast<std::uint32_t>(pid + 1), 1000};
    // The walk starts at the process itself and ends at the first owner. In "grandparent" it asks
    // 50, 40 and 30 and stops there. A parent of 0 or 1, or a process that is its own parent, ends
    // it early, which also keeps a loop from going round. The label "program" marks rows in which
    // no pid had an owner.
    const std::vector<WalkRow> rows{
        {"own_owner", {{50, {1, 0}}}, {{50, "own"}}, {50}, "own"},
        {"grandparent", {{50, {40, 0}}, {40, {30, 0}}, {30, {1, 0}}}, {{30, "grand"}, {1, "init"}}, {50, 40, 30}, "grand"},
        {"stops_before_init", {{50, {40, 0}}, {40, {1, 0}}}, {{1, "init"}}, {50, 40}, "program"},
        {"stops_before_kernel_threads", {{50, {0, 0}}}, {}, {50}, "program"},
        {"stops_at_a_parent_that_is_itself", {{50, {50, 0}}}, {}, {50}, "program"},
        {"eight_at_most", long_chain, {{58, "too far"}}, {50, 51, 52, 53, 54, 55, 56, 57}, "program"},
    };
    for (const WalkRow& row : rows) {
        SCOPED_TRACE(row.name);
        testing::FakeIdentitySource source;
        source.parents = row.parents;
        source.paths[50] = "/usr/bin/tool";
        for (const auto& [pid, label] : row.owners) source.owners_by_pid[pid] = LaunchOwner{label, "", "", false, {}};
        // The fallback by executable path. It is set in each row, so a row that expects another
        // label also proves that an owner found by pid goes first.
        source.owners_by_program["/usr/bin/tool"] = LaunchOwner{"program", "", "", false, {}};
        // One byte of traffic is enough for the process to be kept; with no traffic and no
        // connections it would be dropped and there would be no identity to test.
        NetworkProcess process{"tool", 50, 1, 0, {}};
        const auto identity = identify_network_process(process, source);
        ASSERT_TRUE(identity);
        // Comparing the whole sequence also catches a lookup that finds nothing, such as a
        // needless question about pid 1.
        EXPECT_EQ(source.owner_lookups(), row.lookups);
        ASSERT_TRUE(identity->started_by);
        EXPECT_EQ(identity->started_by->label, row.owner);
        EXPECT_EQ(identity->parent_pid, row.parents.at(50).first);
    }
}

TEST(IdentifyNetworkProcess, KeepsAProcessWithTrafficAListenerOrAnActiveConnection) {
    testing::FakeIdentitySource source;
    // Builds a process with the given traffic and connections and tells whether an identity comes
    // back, which means that it stays in the view.
    const auto stays = [&](std::uint64_t bytes, std::vector<NetworkConnection> connections) {
        return identify_network_process({"p", 7, bytes, 0, std::move(connections)}, source).has_value();
    };
    const SocketEndpoint peer = v4(93, 184, 216, 34, 443);
    EXPECT_TRUE(stays(1, {}));
    EXPECT_TRUE(stays(0, {{NetworkProtocol::tcp, any(22), any(), "Listen", 0, 0}}));
    EXPECT_FALSE(stays(0, {{NetworkProtocol::tcp, any(), any(), "Listen", 0, 0}}));  // no port
    // Connections that are over do not keep a process, even with a remote address on them.
    EXPECT_FALSE(stays(0, {{NetworkProtocol::tcp, any(1), peer, "TimeWait", 0, 0},
                           {NetworkProtocol::tcp, any(2), peer, "Closed", 0, 0}}));
    EXPECT_TRUE(stays(0, {{NetworkProtocol::udp, any(50000), peer, "", 0, 0}}));  // a connected UDP socket
    EXPECT_TRUE(stays(0, {{NetworkProtocol::udp, any(5353), any(), "", 0, 0}}));
    // An unconnected UDP socket on a port from 49152 upwards is taken for a client's own port and
    // not for a service. The connected socket on port 50000 above stays because it has a peer.
    EXPECT_FALSE(stays(0, {{NetworkProtocol::udp, any(49152), any(), "", 0, 0}}));  // an ephemeral port
    EXPECT_FALSE(stays(0, {{NetworkProtocol::quic, any(443), any(), "", 0, 0}}));
}

TEST(SignatureCache, RunsThePackageCheckOncePerModificationTime) {
    testing::TempHome home;
    const std::string program = home.path() + "/home/a.out";
    testing::write_file(program, "\x7f" "ELF");
    auto runner = std::make_shared<testing::ReplayingRunner>();
    // The recorded answer names the folder in which it was captured, so that path is exchanged for
    // the temporary home of this run.
    runner->add_fixture("dpkg-query/search_not_owned", {{"/tmp/velmor-capture/home", home.path() + "/home"}});
    PackageToolOptions replayed_dpkg;
    // With direct reading of the package database switched off, the question has to go through
    // dpkg-query, where the runner can count it.
    replayed_dpkg.read_dpkg_database = false;
    ProgramTrust trust(runner, replayed_dpkg);
    SignatureCache cache;
    const SignatureCache::Check check = package_signature_check(trust, "Debian");
    const SignatureAnswer not_signed{SignatureTrust::Unsigned, std::nullopt};

    EXPECT_EQ(cache.lookup(program, check), not_signed);
    // The second lookup finds the file unchanged and is answered from the cache, which the count
    // of 1 below proves.
    EXPECT_EQ(cache.lookup(program, check), not_signed);
    EXPECT_EQ(runner->calls_of("/usr/bin/dpkg-query"), 1U);

    // Only the nanoseconds change: still a new file.
    struct stat status {};
    ASSERT_EQ(::stat(program.c_str(), &status), 0);
    timespec times[2] = {status.st_atim, status.st_mtim};
    // The remainder keeps the value in the range utimensat accepts: 999,999,999 wraps to 0. The
    // seconds stay as they are, so a cache that compared whole seconds would miss the change.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
    EXPECT_EQ(cache.lookup(program, check), not_signed);
    EXPECT_EQ(runner->calls_of("/usr/bin/dpkg-query"), 2U);

    // A file that is gone is missing, and no tool runs for it, however often asked.
    const std::string gone = home.path() + "/home/gone";
    EXPECT_EQ(cache.lookup(gone, check), (SignatureAnswer{SignatureTrust::Missing, std::nullopt}));
    EXPECT_EQ(cache.lookup(gone, check), (SignatureAnswer{SignatureTrust::Missing, std::nullopt}));
    // Counts the calls of all tools, not just dpkg-query: still the two from before the missing
    // file was asked for.
    EXPECT_EQ(runner->calls().size(), 2U);
}

TEST(SignatureCache, FillsManyPathsWithOneBatchAndAsksOnlyForMisses) {
    testing::TempHome home;
    const std::string first = home.path() + "/home/first";
    const std::string second = home.path() + "/home/second";
    const std::string gone = home.path() + "/home/gone";
    testing::write_file(first, "\x7f" "ELF");
    testing::write_file(second, "\x7f" "ELF");
    std::vector<std::vector<std::string>> batches;
    const SignatureCache::Checks checks = [&](std::span<const std::string> paths) {
        batches.emplace_back(paths.begin(), paths.end());
        std::vector<SignatureAnswer> answers;
        // The path is stored as the authority, so a lookup can prove that each answer was filed
        // under its own path. The answers must come back in the order of the paths.
        for (const std::string& path : paths) answers.push_back({SignatureTrust::Unsigned, path});
        return answers;
    };
    // A single check that fails the test when called. Passing it to lookup proves that the answer
    // came from the cache.
    const SignatureCache::Check never = [](const std::string& path) -> SignatureAnswer {
        ADD_FAILURE() << "a single check for " << path;
        return {};
    };
    SignatureCache cache;
    // Gives the first path an answer different from what the batch would return, so the later
    // lookup shows that fill() did not overwrite it.
    EXPECT_EQ(cache.lookup(first, [](const std::string&) { return SignatureAnswer{SignatureTrust::Apple, "Debian"}; }),
              (SignatureAnswer{SignatureTrust::Apple, "Debian"}));

    const std::vector<std::string> paths{first, second, gone};
    cache.fill(paths, checks);
    // Only the path without an answer was asked for, in one batch; a file
    // that is not there is missing without asking.
    ASSERT_EQ(batches, (std::vector<std::vector<std::string>>{{second}}));
    EXPECT_EQ(cache.lookup(first, never), (SignatureAnswer{SignatureTrust::Apple, "Debian"}));
    EXPECT_EQ(cache.lookup(second, never), (SignatureAnswer{SignatureTrust::Unsigned, second}));
    EXPECT_EQ(cache.lookup(gone, never), (SignatureAnswer{SignatureTrust::Missing, std::nullopt}));

    cache.fill(paths, checks);  // every answer current: nothing asked
    EXPECT_EQ(batches.size(), 1U);
}

// ---- This machine's own sockets ---------------------------------------------

support::UniqueFd tcp_listener(int family, const char* address) {
    support::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0 in the zeroed storage, so the kernel picks a free one and parallel runs do
    // not collide. local_port() finds out which it was.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in->sin_addr);
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address, &in6->sin6_addr);
        length = sizeof(sockaddr_in6);
    }
    // EXPECT is needed here: the ASSERT macros leave with a plain return, which does not compile
    // in a function that returns a value.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
}

std::uint16_t local_port(int fd) {
    sockaddr_storage storage{};
    // getsockname reads this as the room available, so it must be set before the call;
    // sockaddr_storage has room for either family.
    socklen_t length = sizeof(storage);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// Returns the first match or null. The pointer refers into the process's own list and is void once
// that list is replaced.
const NetworkConnection* find_local(const NetworkProcess& process, NetworkProtocol protocol, std::uint16_t port) {
    for (const NetworkConnection& connection : process.connections) {
        if (connection.protocol == protocol && connection.local.port == port) return &connection;
    }
    return nullptr;
}

TEST(NetworkReaderOnThisMachine, FindsTheSocketsThisTestOpensWithTheirTraffic) {
    const support::UniqueFd loopback = tcp_listener(AF_INET, "127.0.0.1");
    const support::UniqueFd everywhere = tcp_listener(AF_INET, "0.0.0.0");
    const support::UniqueFd listener6 = tcp_listener(AF_INET6, "::1");
    const support::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    // Connects to the port the loopback listener was given, so both ends of the connection belong
    // to this process.
    server.sin_port = htons(local_port(loopback.get()));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0);
    const support::UniqueFd accepted(::accept4(loopback.get(), nullptr, nullptr, SOCK_CLOEXEC));
    constexpr std::size_t kBytes = 1000;
    const std::string payload(kBytes, 'x');
    std::string received(kBytes, '\0');
    ASSERT_EQ(::send(client.get(), payload.data(), kBytes, 0), static_cast<ssize_t>(kBytes));
    // TCP may deliver the bytes in pieces. MSG_WAITALL waits for the full 1000, so nothing is left
    // unread when the counters are compared.
    ASSERT_EQ(::recv(accepted.get(), received.data(), kBytes, MSG_WAITALL), static_cast<ssize_t>(kBytes));
    ASSERT_EQ(::send(accepted.get(), payload.data(), kBytes, 0), static_cast<ssize_t>(kBytes));
    ASSERT_EQ(::recv(client.get(), received.data(), kBytes, MSG_WAITALL), static_cast<ssize_t>(kBytes));
    const support::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in udp_address{};
    udp_address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &udp_address.sin_addr);
    ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&udp_address), sizeof(udp_address)), 0);

    // A forked child holds the same sockets: each is still listed once, under the lower pid.
    int gate[2];
    // Keeps the child alive with its copies of the sockets while the parent reads /proc. The child
    // blocks on the read end and leaves at end of file, when the parent closes the write end. For
    // that the child has to close its own copy of the write end first, or the read would never
    // return.
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(gate[1]);
        char byte = 0;
        (void)!::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    // A child usually has the higher pid, but pids wrap round, so the lower one is worked out
    // instead of assumed.
    const std::int32_t holder = std::min<std::int32_t>(::getpid(), child);

    const auto proc = platform::new_proc_info();
    std::vector<NetworkProcess> processes;
    const NetworkConnection* client_side = nullptr;
    // The peer's acknowledgement of the last bytes may still be on its way.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto read = read_network_processes(*proc);
        ASSERT_TRUE(read) << read.error().message;
        processes = std::move(*read);
        const auto mine = std::find_if(processes.begin(), processes.end(),
                                       [&](const NetworkProcess& p) { return p.pid == holder; });
        ASSERT_NE(mine, processes.end());
        // Looked up again in each round, because the list the earlier pointer referred to has just
        // been replaced.
        client_side = find_local(*mine, NetworkProtocol::tcp, local_port(client.get()));
        // The client sent 1000 bytes and the accepted socket sent 1000 back, so the process total
        // must reach 2000. The loop tries 100 times at 20 ms, about two seconds; after that the
        // checks below report what is missing.
        if (client_side != nullptr && client_side->bytes_out == kBytes && mine->bytes_out == 2 * kBytes) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(gate[1]);
    ::waitpid(child, nullptr, 0);

    const NetworkProcess& mine = *std::find_if(processes.begin(), processes.end(),
                                               [&](const NetworkProcess& p) { return p.pid == holder; });
    // The other of the two processes holds the same sockets, all of them credited to the holder,
    // so it must not appear at all.
    EXPECT_FALSE(std::any_of(processes.begin(), processes.end(), [&](const NetworkProcess& p) {
        return p.pid != holder && (p.pid == child || p.pid == ::getpid());
    }));
    const auto* listener = find_local(mine, NetworkProtocol::tcp, local_port(loopback.get()));
    ASSERT_NE(listener, nullptr);
    // The accepted socket shares the listener's port: take the one that is listening.
    for (const NetworkConnection& connection : mine.connections) {
        if (connection.local.port == local_port(loopback.get()) && connection.state == "Listen") listener = &connection;
    }
    EXPECT_EQ(listener->local, v4(127, 0, 0, 1, local_port(loopback.get())));
    EXPECT_EQ(listener->remote, any());
    const auto* open = find_local(mine, NetworkProtocol::tcp, local_port(everywhere.get()));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->local, any(local_port(everywhere.get())));
    EXPECT_EQ(open->state, "Listen");
    const auto* six = find_local(mine, NetworkProtocol::tcp, local_port(listener6.get()));
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->local, loopback6(local_port(listener6.get())));
    ASSERT_NE(client_side, nullptr);
    EXPECT_EQ(client_side->state, "Established");
    EXPECT_EQ(client_side->remote, v4(127, 0, 0, 1, local_port(loopback.get())));
    EXPECT_EQ(client_side->bytes_in, kBytes);
    EXPECT_EQ(client_side->bytes_out, kBytes);
    const auto* datagram = find_local(mine, NetworkProtocol::udp, local_port(udp.get()));
    ASSERT_NE(datagram, nullptr);
    EXPECT_EQ(datagram->state, "");
    // The socket never sent anything, and the byte counts come from TCP alone.
    EXPECT_EQ(datagram->bytes_in + datagram->bytes_out, 0U);
    EXPECT_EQ(mine.bytes_in, 2 * kBytes);  // both ends of the pair are ours, and nothing else moved data
    EXPECT_EQ(mine.bytes_out, 2 * kBytes);
    // Parent and child both hold this listener, yet it is listed once.
    EXPECT_EQ(std::count_if(mine.connections.begin(), mine.connections.end(),
                            [&](const NetworkConnection& c) { return c.local.port == local_port(everywhere.get()); }),
              1);
}

}  // namespace
}  // namespace velmor::security
