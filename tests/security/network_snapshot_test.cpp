// One sample of the network view end to end over a fixture /proc tree, its
// JSON byte for byte, the order of the programs and the open-port count.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "fakes/fake_proc_tree.hpp"
#include "fakes/fixture_startup_context.hpp"
#include "platform/proc_info.hpp"
#include "security/network_snapshot.hpp"
#include "security/startup.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

// The fixture tree with byte counters, which only sock_diag would give.
class CountedProcInfo final : public platform::ProcInfo {
public:
    // Takes ownership of inner and forwards to it whatever the fixture tree can answer, so
    // tcp_traffic() is the one reply that does not come from the files.
    CountedProcInfo(std::unique_ptr<platform::ProcInfo> inner, std::map<std::uint64_t, platform::SocketTraffic> traffic)
        : inner_(std::move(inner)), traffic_(std::move(traffic)) {}
    std::vector<std::int32_t> process_ids() const override { return inner_->process_ids(); }
    std::vector<std::uint64_t> socket_inodes(std::int32_t pid) const override { return inner_->socket_inodes(pid); }
    std::optional<std::string> executable_path(std::int32_t pid) const override { return inner_->executable_path(pid); }
    std::optional<std::string> command_name(std::int32_t pid) const override { return inner_->command_name(pid); }
    std::optional<platform::ParentAndUser> parent_and_user(std::int32_t pid) const override {
        return inner_->parent_and_user(pid);
    }
    std::optional<std::string> cgroup(std::int32_t pid) const override { return inner_->cgroup(pid); }
    error::Result<std::string> net_table(std::string_view name) const override { return inner_->net_table(name); }
    std::map<std::uint64_t, platform::SocketTraffic> tcp_traffic() const override { return traffic_; }

private:
    std::unique_ptr<platform::ProcInfo> inner_;
    // Keyed by socket inode, the same number that ends a table line and stands in a process's
    // inode list. A count under an inode that no fixture process holds has no program to go to.
    std::map<std::uint64_t, platform::SocketTraffic> traffic_;
};

namespace fs = std::filesystem;

// Programs of the fixture live where the temporary-folder rule does not match:
// below the build tree, or the user's home when the build tree itself lies in
// a temporary folder.
class ProgramFolder {
public:
    ProgramFolder() {
        fs::path base = fs::path(VELMOR_BINARY_DIR) / "test-programs";
        // The location is judged from the path of a file "x" that need not exist, since base
        // itself is created further down. The same probe runs again after the fallback, because a
        // home folder can lie in a temporary place too. Without it fetch and sshd could be rated
        // as risky for the wrong reason and the expected JSON would not match.
        if (classify_program_location((base / "x").string()) != ProgramLocation::normal) {
            // The home comes from the account database, not from HOME, so a test that redirects
            // HOME does not move this folder. The returned record belongs to the C library and is
            // not freed.
            const passwd* user = ::getpwuid(::getuid());
            if (user == nullptr || user->pw_dir == nullptr) throw std::runtime_error("no home folder");
            base = fs::path(user->pw_dir) / "velmor-test-programs";
        }
        if (classify_program_location((base / "x").string()) != ProgramLocation::normal) {
            throw std::runtime_error("no folder outside the temporary places for test programs");
        }
        fs::create_directories(base);
        // mkdtemp replaces the six X in place, so the string must be writable, and path_ may be
        // taken from it only after the call succeeded.
        std::string pattern = (base / "network-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ProgramFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor. Just
        // the unique folder goes; base stays, as a parallel run may have its own folder there.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the same folder a second time, or while the first object still uses it.
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

class SnapshotFixture : public ::testing::Test {
protected:
    // The declaration order matters: tree is initialised from temp.path(), so temp has to be
    // constructed before it and destroyed after it.
    testing::TempHome temp;
    ProgramFolder programs;
    testing::FakeProcTree tree{temp.path() + "/proc"};
    StartupContext context;
    SignatureCache cache;
    std::map<std::string, SignatureAnswer> answers;
    // Each path handed to the signature check, in call order and with repeats, so a test can tell
    // a cached answer from a second check.
    std::vector<std::string> checked;

    void SetUp() override {
        context = testing::fixture_startup_context(temp.path());
    }
    std::string program(const std::string& relative, SignatureAnswer answer) {
        const std::string path = programs.path() + "/" + relative;
        // The literal is split because a hex escape takes as many hex digits as follow: in
        // "\x7fELF" the E would be read as part of the number.
        testing::write_file(path, "\x7f" "ELF");
        answers[path] = std::move(answer);
        return path;
    }
    // Takes one sample with the given byte counts. The cache and the checked list belong to the
    // fixture, so they carry over if a test calls this twice.
    error::Result<NetworkSnapshot> snapshot(std::map<std::uint64_t, platform::SocketTraffic> traffic = {}) {
        const CountedProcInfo proc(platform::new_proc_info(tree.root()), std::move(traffic));
        const NetworkReaders readers{proc, context, cache,
                                     [this](const std::string& path) {
                                         checked.push_back(path);
                                         // at() throws for a path that program() did not register,
                                         // so a check of an unexpected file cannot pass unnoticed.
                                         return answers.at(path);
                                     },
                                     nullptr, context.root};
        return read_nettop_snapshot(readers);
    }
    // The JSON with the time and the temporary folder made fixed.
    std::string written(const NetworkSnapshot& snapshot) {
        std::string text = network_snapshot_json(snapshot).dump();
        // The shape of the time is tested before it is masked, else the replacement below would
        // hide a malformed one. The fraction of a second is optional, the UTC offset is not.
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\{"takenAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00",)")))
            << text.substr(0, 60);
        text = std::regex_replace(text, std::regex(R"("takenAt":"[^"]*")"), R"("takenAt":"T")");
        for (const auto& [folder, name] : {std::pair{programs.path(), "{bin}"}, std::pair{temp.path(), "{tmp}"}}) {
            // Each round searches from the front again. That ends because neither "{bin}" nor
            // "{tmp}" contains the folder it replaces.
            for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder)) {
                text.replace(at, folder.size(), name);
            }
        }
        return text;
    }
};

TEST_F(SnapshotFixture, WritesTheWholeSampleByteForByte) {
    using testing::table_line;
    const std::uint32_t uid = ::getuid();
    const std::string sshd = program("sbin/sshd", {SignatureTrust::Apple, "Debian"});
    const std::string fetch = program("home/.cache/fetch", {SignatureTrust::Unsigned, std::nullopt});
    // The unit file below the fixture root is what lets the cgroup of pid 10 resolve to an owner;
    // it supplies the "startedBy" object of sshd.
    testing::write_file(context.root + "/usr/lib/systemd/system/ssh.service", "[Service]\nExecStart=" + sshd + "\n");
    tree.set_table("tcp", {table_line(0, "00000000:0016", "00000000:0000", "0A", 11),
                           table_line(1, "0201A8C0:9C40", "22D8B85D:01BB", "01", 31),
                           table_line(2, "0201A8C0:9C41", "22D8B85D:01BB", "06", 32)});
    // The IPv6 twin of the listener on port 22 belongs to the same process. The two sockets come
    // out as a single listener of sshd.
    tree.set_table("tcp6", {table_line(0, std::string(32, '0') + ":0016", std::string(32, '0') + ":0000", "0A", 12)});
    // 14E9 is 5353, a port below the ephemeral range, so this unconnected UDP socket counts as a
    // listener.
    tree.set_table("udp", {table_line(0, "00000000:14E9", "00000000:0000", "07", 41)});
    tree.set_table("udp6", {});
    tree.add({10, "sshd", sshd, 1, 0, "0::/system.slice/ssh.service\n", {11, 12}});
    // The process runs in a session scope, not in a service, which is why "startedBy" is null for
    // it.
    tree.add({30, "fetch", fetch, 20, uid, "0::/user.slice/user-1000.slice/session-2.scope\n", {31, 32}});
    // Without an executable path the id falls back to "pid:40", the trust stays unknown and
    // quitting is refused. The tab and the quotes in the name must come out escaped in the JSON.
    tree.add({40, "ghost\t\"x\"", std::nullopt, 20, uid, "0::/\n", {41}});

    // Inode 32 is in time-wait, so it gives no connection row, yet its bytes still count for the
    // program: 100 + 7 = 107 in and 50 + 7 = 57 out, beside a row that shows 100 and 50.
    const auto taken = snapshot({{31, {100, 50}}, {32, {7, 7}}});
    ASSERT_TRUE(taken) << taken.error().message;
    const std::string why_not =
        "This one lives outside your own settings folders, so changing it needs an administrator. Use the app that "
        "installed it, or remove it in a terminal.";
    // The raw strings need the delimiter j because the text itself contains a parenthesis followed
    // by a quote, after "port 5353", which would end a plain raw string. The programs stand in
    // sort order: ghost needs review at high severity, fetch at medium, and sshd needs none. Open
    // ports are 5353 of ghost and 22 of sshd, so 2.
    const std::string expected =
        R"j({"takenAt":"T","apps":[)j"
        R"j({"id":"pid:40","name":"ghost\t\"x\"","path":null,"processes":[{"pid":40,"name":"ghost\t\"x\"","path":null}],)j"
        R"j("trust":"unknown","trustLabel":"Could not be verified","authority":null,"riskyLocation":false,"bytesIn":0,)j"
        R"j("bytesOut":0,"connections":[],"connectionsTotal":0,"internetConnections":0,"privateConnections":0,)j"
        R"j("listeners":[{"protocol":"udp","port":5353,"address":null,"reach":"every_network","reachLabel":"Every network"}],)j"
        R"j("exposure":"every_network","startedBy":null,"canQuit":false,"whyNotQuit":"The system did not say which )j"
        R"j(program this is, so it cannot be stopped safely from here.","reasons":["Accepts connections from other )j"
        R"j(devices on any network this computer joins (port 5353)"],"needsReview":true,"severity":"high"},)j"
        R"j({"id":"{bin}/home/.cache/fetch","name":"fetch","path":"{bin}/home/.cache/fetch","processes":[{"pid":30,)j"
        R"j("name":"fetch","path":"{bin}/home/.cache/fetch"}],"trust":"unsigned","trustLabel":"Not signed",)j"
        R"j("authority":null,"riskyLocation":true,"bytesIn":107,"bytesOut":57,"connections":[{"protocol":"tcp",)j"
        R"j("remote":"93.184.216.34:443","scope":"internet","scopeLabel":"Internet","state":"Established","count":1,)j"
        R"j("bytesIn":100,"bytesOut":50}],"connectionsTotal":1,"internetConnections":1,"privateConnections":0,)j"
        R"j("listeners":[],"exposure":null,"startedBy":null,"canQuit":true,"whyNotQuit":null,"reasons":["Talks to the )j"
        R"j(internet, and the system cannot say who made it","Runs from a hidden folder, and no signature says who put )j"
        R"j(it there"],"needsReview":true,"severity":"medium"},)j"
        R"j({"id":"{bin}/sbin/sshd","name":"sshd","path":"{bin}/sbin/sshd","processes":[{"pid":10,"name":"sshd",)j"
        R"j("path":"{bin}/sbin/sshd"}],"trust":"apple","trustLabel":"System vendor","authority":"Debian",)j"
        R"j("riskyLocation":false,"bytesIn":0,"bytesOut":0,"connections":[],"connectionsTotal":0,)j"
        R"j("internetConnections":0,"privateConnections":0,"listeners":[{"protocol":"tcp","port":22,"address":null,)j"
        R"j("reach":"every_network","reachLabel":"Every network"}],"exposure":"every_network","startedBy":)j"
        R"j({"label":"ssh.service","plist":"{tmp}/root/usr/lib/systemd/system/ssh.service","categoryLabel":)j"
        R"j("System service","canDisable":false,"whyNot":")j" + why_not + R"j("},"canQuit":false,"whyNotQuit":"This is )j"
        R"j(part of the system, and the system starts it again whenever it is needed.","reasons":[],"needsReview":false,)j"
        R"j("severity":"info"}],)j"
        R"j("summary":{"apps":3,"connections":1,"internetConnections":1,"exposedApps":2,"openPorts":2,"bytesIn":107,)j"
        R"j("bytesOut":57,"needsReview":2},)j"
        R"j("firewall":{"enabled":null,"blockAll":null,"stealth":null,"allowsSigned":null,"summary":"The firewall's )j"
        R"j(state could not be read."},)j"
        R"j("coverage":"Every program's connections as the system counts them, the system's own included. A connection )j"
        R"j(that opens and closes between two refreshes is not seen, and the data totals are what the system has )j"
        R"j(counted for each program so far."})j";
    EXPECT_EQ(written(*taken), expected);
    // The pre-warm filled the cache: each program went through the check once.
    std::sort(checked.begin(), checked.end());
    // ghost is absent because it has no path to check. The list is sorted first, so the order in
    // which the checks ran is not part of the test.
    EXPECT_EQ(checked, (std::vector<std::string>{fetch, sshd}));
}

TEST_F(SnapshotFixture, WritesAnEmptySampleWithTheFirewallAndCoverage) {
    // The tables exist but hold no sockets, which is a valid sample; a missing tcp table would be
    // an error instead. The idle process owns no socket and therefore does not appear among the
    // apps.
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) tree.set_table(table, {});
    tree.add({10, "idle", "/usr/bin/idle", 1, 0, "0::/\n", {}});
    const auto taken = snapshot();
    ASSERT_TRUE(taken);
    const std::string text = written(*taken);
    const std::string head =
        R"({"takenAt":"T","apps":[],"summary":{"apps":0,"connections":0,"internetConnections":0,"exposedApps":0,)"
        R"("openPorts":0,"bytesIn":0,"bytesOut":0,"needsReview":0},"firewall":{"enabled":null,"blockAll":null,)"
        R"("stealth":null,"allowsSigned":null,"summary":"The firewall's state could not be read."})";
    // Just the front is compared byte for byte, as the coverage text follows it; the next check
    // looks for the start of that text.
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find(R"("coverage":"Every program's connections as the system counts them)"), std::string::npos);
}

TEST_F(SnapshotFixture, EndsWithTheErrorOfASocketTableThatCannotBeRead) {
    // No table was written, so the read stops at tcp and the error carries the path of that file.
    const auto taken = snapshot();
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ(taken.error().path, tree.root() + "/net/tcp");
}

// Sets the fields the order looks at. The traffic goes into bytes_in alone.
NetworkProgram ranked(std::string id, std::string name, bool review, Severity severity, std::uint64_t bytes) {
    NetworkProgram program;
    program.id = std::move(id);
    program.name = std::move(name);
    program.needs_review = review;
    program.severity = severity;
    program.bytes_in = bytes;
    return program;
}

TEST(ProgramSortBefore, OrdersByReviewSeverityTrafficThenLowerCaseName) {
    std::vector<NetworkProgram> programs{
        ranked("a", "zeta", false, Severity::Info, 0),     ranked("b", "beta", false, Severity::Info, 0),
        ranked("c", "Alpha", false, Severity::Info, 0),    ranked("d", "alpha", false, Severity::Info, 0),
        ranked("e", "alph", false, Severity::Info, 0),     ranked("f", "busy", false, Severity::Info, 10),
        ranked("g", "quiet", false, Severity::High, 0),    ranked("h", "look", true, Severity::Medium, 0),
        ranked("i", "look", true, Severity::High, 0),
    };
    // The sort has to be stable, because the comparison treats names that differ in case alone as
    // equal and leaves their order to the input.
    std::ranges::stable_sort(programs, program_sort_before);
    std::string order;
    for (const NetworkProgram& program : programs) order += program.id;
    // Review comes first (i high, h medium), then severity (g), then traffic (f with 10 bytes),
    // then the names: alph, Alpha, alpha, beta, zeta give e, c, d, b, a.
    EXPECT_EQ(order, "ihgfecdba");  // "Alpha" and "alpha" tie and keep their id order
}

TEST(CountOpenPorts, CountsDistinctPortsOpenToEveryNetworkPerProgram) {
    const auto listening = [](std::vector<NetworkListener> listeners) {
        NetworkProgram program;
        program.listeners = std::move(listeners);
        return program;
    };
    const NetworkListener tcp22{NetworkProtocol::tcp, 22, std::nullopt, Reach::every_network, ""};
    const NetworkListener tcp22_v6{NetworkProtocol::tcp, 22, "::", Reach::every_network, ""};
    const NetworkListener udp22{NetworkProtocol::udp, 22, std::nullopt, Reach::every_network, ""};
    const NetworkListener local{NetworkProtocol::tcp, 631, "127.0.0.1", Reach::this_mac, ""};
    const std::vector<NetworkProgram> programs{listening({tcp22, tcp22_v6, udp22, local}), listening({tcp22}),
                                               listening({local})};
    // The first program gives 2: its two TCP listeners on port 22 differ in address alone and
    // count once, UDP 22 counts apart, and the loopback one is left out. The second program adds 1
    // for its own TCP 22, the third nothing.
    EXPECT_EQ(count_open_ports(programs), 3U);
}

}  // namespace
}  // namespace velmor::security
