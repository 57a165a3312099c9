// The unlock throttle across processes: wrong master passwords given to one
// velmor-invoke process make the next process wait too, and a right one
// after the wait clears what was stored.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

using RestartedProcesses = TwoInstallations;

TEST_F(RestartedProcesses, AnUnlockWaitHoldsInTheNextProcessAndASuccessClearsIt) {
    run_ok(a, {{"vault_create", {{"masterPassword", kSyncMasterPassword}}}});
    const std::pair<std::string, json> wrong{"vault_unlock", {{"masterPassword", "not the master password"}}};
    {
        auto guesser = a.start();
        for (int i = 0; i < 3; ++i) guesser->send(wrong.first, wrong.second);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(guesser->next_line()) << guesser->error_output();
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the 2 s wait of the third failure
        guesser->send(wrong.first, wrong.second);
        const auto fourth = guesser->next_line();
        ASSERT_TRUE(fourth);
        EXPECT_EQ(json::parse(*fourth)["kind"], "DecryptionFailed") << *fourth;
        EXPECT_EQ(guesser->finish(), 0);
    }
    const auto failed_at = std::chrono::steady_clock::now();  // within a moment: 4 s to wait from here

    const ScriptRun restarted = a.run({{"vault_status", json::object()}, kUnlockLine});
    ASSERT_EQ(restarted.replies.size(), 2u) << restarted.error_output;
    const std::int64_t retry_after = restarted.replies[0].value("retryAfterSeconds", -1);
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 4);
    EXPECT_TRUE(restarted.replies[1].value("message", "").starts_with("Invalid request: too many attempts"))
        << restarted.replies[1];

    std::this_thread::sleep_until(failed_at + std::chrono::milliseconds(4200));
    const auto opened = run_ok(a, {kUnlockLine});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["locked"], false);
    EXPECT_EQ(a.rows("SELECT count(*) FROM vault_unlock_throttle"), "0;");
    const auto after = run_ok(a, {{"vault_status", json::object()}});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["retryAfterSeconds"], 0);
}

}  // namespace
}  // namespace velmor::testing
