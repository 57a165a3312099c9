// The network view through velmor-invoke on this machine: a program of the
// build tree listening on every address, and Debian's own Python serving on
// the loopback address, as the user would see them.
#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

using nlohmann::json;

// A child whose standard input stays open until it is stopped.
class Child {
public:
    // Starts argv[0] with two pipes as its input and output. argv[0] has to be a path, because
    // execv does not search PATH. If a pipe cannot be made the object stays without a process, and
    // first_line() then gives an empty string.
    explicit Child(const std::vector<std::string>& argv) {
        int input[2];
        int output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::close(input[1]);
            ::close(output[0]);
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            // execv finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // Holding this end open keeps the helper's read on its standard input waiting, and so
        // keeps its port open while the object lives.
        stdin_ = input[1];
        stdout_ = output[0];
    }
    // Waiting after the signal collects the child, so that no zombie is left behind. The pid check
    // matters: kill() with -1 would signal every process the user may signal.
    ~Child() {
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptors and signal the same pid a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    [[nodiscard]] pid_t pid() const { return pid_; }
    // The first line it prints.
    [[nodiscard]] std::string first_line() const {
        // Reads byte by byte up to the newline, and also stops at end of input or an error. An
        // empty result therefore means that the child printed nothing usable.
        std::string line;
        char byte = 0;
        while (::read(stdout_, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
        return line;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// The result points into the snapshot, so it is valid only until the snapshot is assigned again.
const json* program_with_pid(const json& snapshot, pid_t pid) {
    for (const json& app : snapshot["apps"]) {
        for (const json& process : app["processes"]) {
            if (process["pid"] == pid) return &app;
        }
    }
    return nullptr;
}

TEST(NetworkActivityCommand, ShowsAnOpenPortOfTheBuildTreeAndALoopbackServer) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "Debian's python3 is not installed";
    testing::TempHome home;
    const std::string helper_path = testing::program_path("velmor-listen-helper");
    // Port 0 lets the system choose a free one. The helper prints it after listen() has succeeded,
    // so once the line is read the port is already open.
    const Child helper({helper_path, "0"});
    const std::string port = helper.first_line();
    ASSERT_FALSE(port.empty());
    const Child server({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "0"});

    json snapshot;
    const json* listener = nullptr;
    const json* python = nullptr;
    // The server needs a moment before it listens.
    for (int attempt = 0; attempt < 50 && (listener == nullptr || python == nullptr); ++attempt) {
        // With 50 attempts there are at most 49 waits of 200 ms, just under ten seconds besides
        // the time the command itself takes.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto result = testing::run_process({testing::program_path("velmor-invoke"), "security_network_activity"},
                                                 {.env_set = {"HOME=" + home.path()}});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        snapshot = json::parse(result.out);
        ASSERT_TRUE(snapshot.contains("apps")) << result.out.substr(0, 400);
        // Both programs are looked up again on each attempt, because parsing a new snapshot leaves
        // the earlier pointers invalid.
        listener = program_with_pid(snapshot, helper.pid());
        python = program_with_pid(snapshot, server.pid());
    }
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(python, nullptr);

    const json& open = *listener;
    EXPECT_EQ(open["id"], std::filesystem::canonical(helper_path).string());
    EXPECT_EQ(open["name"], "velmor-listen-helper");
    EXPECT_EQ(open["trust"], "unsigned");
    EXPECT_EQ(open["trustLabel"], "Not signed");
    EXPECT_EQ(open["exposure"], "every_network");
    // Another test may run the same helper program at the same time: its
    // ports then join this program's, so ours is looked for among them.
    ASSERT_FALSE(open["reasons"].empty());
    const std::string reason = open["reasons"][0];
    // The text stops at "(port" so that it fits both "(port 22)" and "(ports 22, 80)".
    EXPECT_TRUE(reason.starts_with("Accepts connections from other devices on any network this computer joins (port"))
        << reason;
    // The space before and the mark after the number make it match as a whole: 4100 is not found
    // inside 41000.
    EXPECT_TRUE(reason.find(" " + port + ")") != std::string::npos || reason.find(" " + port + ",") != std::string::npos)
        << reason;
    EXPECT_EQ(open["severity"], "high");
    EXPECT_EQ(open["canQuit"], true) << open["whyNotQuit"];
    const json our_listener = {{"protocol", "tcp"}, {"port", std::stoi(port)}, {"address", nullptr},
                               {"reach", "every_network"}, {"reachLabel", "Every network"}};
    // Compares whole objects, so protocol, port, address, reach and label must all agree in the
    // same entry.
    EXPECT_NE(std::find(open["listeners"].begin(), open["listeners"].end(), our_listener), open["listeners"].end())
        << open["listeners"].dump();

    EXPECT_EQ((*python)["trust"], "apple");
    EXPECT_EQ((*python)["trustLabel"], "System vendor");
    EXPECT_EQ((*python)["exposure"], "this_mac");
    EXPECT_EQ((*python)["severity"], "info");
    EXPECT_EQ((*python)["listeners"][0]["reachLabel"], "Only this computer");

    // Lower bounds, because other programs of the machine appear in the snapshot as well.
    EXPECT_GE(snapshot["summary"]["apps"], 2);
    EXPECT_GE(snapshot["summary"]["openPorts"], 1);
    EXPECT_EQ(snapshot["firewall"].size(), 5U);
}

}  // namespace
}  // namespace velmor::security
