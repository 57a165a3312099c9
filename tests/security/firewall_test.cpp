// The firewall's state from ufw's configuration (as the ufw package ships it,
// and switched on) and firewalld's answers, and the sentence about it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/replaying_runner.hpp"
#include "security/firewall.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"

namespace velmor::security {
namespace {

// An unreadable fixture leaves the stream empty and gives an empty string. The table test catches
// that when it looks for "ENABLED=no" in the text.
std::string shipped_ufw_conf() {
    std::ifstream file(std::string(VELMOR_TEST_FIXTURES) + "/ufw/ufw.conf");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

enum class Ufw { absent, shipped, switched_on };

struct FirewallRow {
    const char* name;
    Ufw ufw;
    std::vector<std::string> answers;  // firewall-cmd fixtures; none: the tool cannot start
    std::optional<bool> enabled;
    std::optional<bool> block_all;
    std::optional<bool> stealth;
    std::string summary;
    // Expected number of calls to the runner, counting one that finds no fixture:
    // "nothing_installed" has no answers and still expects 1, and "firewalld_without_a_zone" has
    // one answer and expects 2. "ufw_on" expects 0, because ufw's file settles the state before
    // firewall-cmd is tried.
    std::size_t runs;
};

const std::string kUnread = "The firewall's state could not be read.";
const std::string kOff = "The firewall is off, so a port open to every network can be reached by any device on the "
                         "networks this computer joins.";
const std::string kBlocking =
    "The firewall is blocking all incoming connections, so other devices cannot reach the open ports below.";
const std::string kOn = "The firewall is on and blocks connections from other devices unless a rule allows them.";

class FirewallTable : public ::testing::TestWithParam<FirewallRow> {};

TEST_P(FirewallTable, ReadsUfwAndFirewalldAndSaysWhatItMeans) {
    const FirewallRow& row = GetParam();
    testing::TempHome temp;
    // The reader gets this directory as its root, so the result does not depend on an /etc/ufw of
    // the machine that runs the test.
    const std::string root = temp.path() + "/root";
    std::filesystem::create_directories(root);
    if (row.ufw != Ufw::absent) {
        std::string conf = shipped_ufw_conf();
        // Stops the row if the fixture lacks the line. Without this check find() could return
        // npos, and replace() would throw instead of giving a clear failure.
        ASSERT_NE(conf.find("ENABLED=no\n"), std::string::npos);
        // 10 is the length of "ENABLED=no", so the newline after it stays and the line becomes
        // "ENABLED=yes".
        if (row.ufw == Ufw::switched_on) conf.replace(conf.find("ENABLED=no"), 10, "ENABLED=yes");
        testing::write_file(root + "/etc/ufw/ufw.conf", conf);
    }
    testing::ReplayingRunner runner;
    for (const std::string& answer : row.answers) runner.add_fixture("firewall-cmd/" + answer);

    const FirewallState state = read_firewall_state(&runner, root);
    EXPECT_EQ(state.enabled, row.enabled);
    EXPECT_EQ(state.block_all, row.block_all);
    EXPECT_EQ(state.stealth, row.stealth);
    EXPECT_EQ(state.allows_signed, std::nullopt);
    EXPECT_EQ(state.summary, row.summary);
    EXPECT_EQ(runner.calls().size(), row.runs);
}

// A ufw that is off does not end the reading: with no answers the state stays off after 1 run, but
// with firewalld running its zone decides. The block and drop zones both set block_all, and drop
// alone also sets stealth. A running firewalld whose zone is not known counts as on, with the
// other fields left unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirewallTable,
    ::testing::Values(
        FirewallRow{"nothing_installed", Ufw::absent, {}, std::nullopt, std::nullopt, std::nullopt, kUnread, 1},
        FirewallRow{"ufw_as_shipped", Ufw::shipped, {}, false, std::nullopt, std::nullopt, kOff, 1},
        FirewallRow{"ufw_on", Ufw::switched_on, {}, true, std::nullopt, std::nullopt, kOn, 0},
        FirewallRow{"firewalld_stopped", Ufw::absent, {"state_not_running"}, false, std::nullopt, std::nullopt, kOff, 1},
        FirewallRow{"firewalld_public", Ufw::absent, {"state_running", "default_zone_public"}, true, false, false, kOn,
                    2},
        FirewallRow{"firewalld_block", Ufw::absent, {"state_running", "default_zone_block"}, true, true, false,
                    kBlocking, 2},
        FirewallRow{"firewalld_drop", Ufw::absent, {"state_running", "default_zone_drop"}, true, true, true, kBlocking,
                    2},
        FirewallRow{"firewalld_over_a_stopped_ufw", Ufw::shipped, {"state_running", "default_zone_drop"}, true, true,
                    true, kBlocking, 2},
        FirewallRow{"firewalld_without_a_zone", Ufw::absent, {"state_running"}, true, std::nullopt, std::nullopt, kOn,
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// The test machine has neither ufw nor firewalld.
TEST(FirewallOnThisMachine, ReadsNothingAndSaysSo) {
    // With either file present the reader could find a real firewall, and the expected "could not
    // be read" would not hold.
    if (std::filesystem::exists("/etc/ufw/ufw.conf") || std::filesystem::exists("/usr/bin/firewall-cmd")) {
        GTEST_SKIP() << "a firewall is installed here";
    }
    const auto runner = support::new_process_runner();
    const FirewallState state = read_firewall_state(runner.get());
    EXPECT_EQ(state, (FirewallState{kUnread, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

// One state is changed step by step, so fields set earlier still count. With all three true,
// block_all wins over allows_signed.
TEST(FirewallSummary, TakesTheFirstRuleThatApplies) {
    FirewallState state;
    state.enabled = true;
    state.block_all = true;
    state.allows_signed = true;
    EXPECT_EQ(firewall_summary(state), kBlocking);
    state.block_all = false;
    EXPECT_EQ(firewall_summary(state),
              "The firewall is on, but it lets signed apps accept connections without asking, so an open port here may "
              "still be reachable.");
    // allows_signed is still true here, so this shows that a firewall that is off is reported
    // before that rule is looked at.
    state.enabled = false;
    EXPECT_EQ(firewall_summary(state), kOff);
}

}  // namespace
}  // namespace velmor::security
