// An installation's process killed with SIGKILL in the middle of a vault sync:
// while the service holds the reply to a push it has already applied, while
// it holds the second of three pull pages, and at random points of a
// 2,000-item restore. Each time the database is sound, no remote write is left
// half done, and the next sync finishes with the same items as the other
// installation, none lost and no conflict copy identical to its item.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Every item row as it is stored: equal texts mean equal items (the same
// ciphertext under the same key) and no item missing on either side.
constexpr const char* kItemRows =
    "SELECT id, hex(nonce), hex(encrypted_payload), seq FROM encrypted_vault_items ORDER BY id";
constexpr const char* kIdenticalConflictCopies =
    "SELECT count(*) FROM cloud_conflicts c JOIN encrypted_vault_items i ON i.id = c.item_id "
    "WHERE c.nonce = i.nonce AND c.encrypted_payload = i.encrypted_payload AND c.seq = i.seq";

class KilledSync : public TwoInstallations {
protected:
    // A makes a vault of `count` items, signs in and uploads it.
    void a_uploads(int count) {
        ScriptCommands commands{{"vault_create", {{"masterPassword", kSyncMasterPassword}}}};
        for (int i = 0; i < count; ++i) {
            commands.push_back(save_item_line("Item " + std::to_string(i)));
        }
        commands.push_back(kLoginLine);
        commands.push_back(kSyncLine);
        run_ok(a, commands);
    }
    // What a kill may leave and what it must not: checked before any new process opens the database.
    void expect_sound_after_kill(const ProcessInstallation& installation) {
        EXPECT_EQ(installation.rows("PRAGMA integrity_check"), "ok;");
        EXPECT_EQ(installation.rows("SELECT count(*) FROM cloud_meta WHERE key = 'applying_remote'"), "0;");
    }
    // B's next sync finishes, A syncs after it, and both hold the same items. Gives B's report.
    json expect_next_sync_converges() {
        const auto report = run_ok(b, {kSyncLine});
        run_ok(a, {kSyncLine});
        const std::string a_rows = a.rows(kItemRows);
        const std::string b_rows = b.rows(kItemRows);
        EXPECT_TRUE(a_rows == b_rows) << "A has " << a.rows("SELECT count(*) FROM encrypted_vault_items") << " items, B "
                                      << b.rows("SELECT count(*) FROM encrypted_vault_items");
        EXPECT_EQ(b.rows(kIdenticalConflictCopies), "0;");
        EXPECT_EQ(a.rows(kIdenticalConflictCopies), "0;");
        return report.empty() ? json() : report[0];
    }

};

TEST_F(KilledSync, WhileTheServiceHoldsTheReplyToAPushItHasApplied) {
    a_uploads(20);
    run_ok(b, {kLoginLine, kSyncLine});
    const auto listed = run_ok(b, {kUnlockLine, kListLine});
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[1].size(), 20u);

    auto process = b.start();
    process->send(kUnlockLine.first, kUnlockLine.second);
    for (int i = 0; i < 3; ++i) {
        const auto [command, arguments] = save_item_line("B edited " + std::to_string(i), listed[1][i]["id"]);
        process->send(command, arguments);
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(process->next_line()) << process->error_output();
    service.inject({.method = "POST", .path = "/v1/vault/sync", .hold = true});
    process->send(kSyncLine.first, kSyncLine.second);
    ASSERT_TRUE(service.wait_until_held()) << process->error_output();
    process->kill_now();
    service.release_held();
    // The service did take the three edits.
    std::size_t taken = 0;
    for (const auto& [id, item] : service.vault_items(kSyncEmail)) taken += item.revision > 20 ? 1 : 0;
    EXPECT_EQ(taken, 3u);

    expect_sound_after_kill(b);
    // The service's versions are recognised as the edits it took: no conflict.
    const json report = expect_next_sync_converges();
    EXPECT_EQ(report.value("conflicts", -1), 0) << report;
    const auto a_list = run_ok(a, {kUnlockLine, kListLine});
    ASSERT_EQ(a_list.size(), 2u);
    EXPECT_EQ(a_list[1].size(), 20u);
    EXPECT_NE(a_list[1].dump().find("B edited 2"), std::string::npos) << "an edit was lost";
}

// B edits every item and its sync's upload is cut short at a point of each
// kind: the request refused after B died, the reply of an applied batch held
// (the first of two batches, and the second after the first was settled), a
// reply lost without a kill, and kills at random moments of the sync. The
// next sync must report no conflict (nothing was edited anywhere else) and
// make no conflict copy, and both installations end with every edit.
TEST_F(KilledSync, AnUploadCutShortAtAnyPointResumesWithoutFalseConflicts) {
    constexpr int kItems = 220;  // two batches
    a_uploads(kItems);
    run_ok(b, {kLoginLine, kSyncLine});
    const auto listed = run_ok(b, {kUnlockLine, kListLine});
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[1].size(), static_cast<std::size_t>(kItems));
    const char* given_seed = std::getenv("VELMOR_KILL_SEED");
    const unsigned seed = given_seed != nullptr ? static_cast<unsigned>(std::atoll(given_seed)) : std::random_device{}();
    SCOPED_TRACE("VELMOR_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    enum class Cut { RefusedAfterDeath, FirstReplyHeld, SecondReplyHeld, ReplyLost, AtRandom };
    const std::vector<std::pair<const char*, Cut>> runs{
        {"refused after B died", Cut::RefusedAfterDeath}, {"first reply held", Cut::FirstReplyHeld},
        {"second reply held", Cut::SecondReplyHeld},      {"reply lost", Cut::ReplyLost},
        {"at random 1", Cut::AtRandom}, {"at random 2", Cut::AtRandom}, {"at random 3", Cut::AtRandom},
    };
    int false_conflicts = 0;
    int conflict_copies = 0;
    for (std::size_t run = 0; run < runs.size(); ++run) {
        const auto& [name, cut] = runs[run];
        SCOPED_TRACE(name);
        const std::string version = "v" + std::to_string(run);
        auto process = b.start();
        process->send(kUnlockLine.first, kUnlockLine.second);
        for (const json& item : listed[1]) {
            const auto [command, arguments] =
                save_item_line(item["title"].get<std::string>() + " " + version, item["id"].get<std::string>());
            process->send(command, arguments);
        }
        for (int i = 0; i <= kItems; ++i) ASSERT_TRUE(process->next_line()) << process->error_output();
        const std::size_t posts_before = service.count("POST", "/v1/vault/sync");
        switch (cut) {
            case Cut::RefusedAfterDeath:
                service.inject({.method = "POST", .path = "/v1/vault/sync", .status = 503, .delay = milliseconds(1500)});
                break;
            case Cut::FirstReplyHeld: service.inject({.method = "POST", .path = "/v1/vault/sync", .hold = true}); break;
            case Cut::SecondReplyHeld:
                service.inject({.method = "POST", .path = "/v1/vault/sync", .status = 0});
                service.inject({.method = "POST", .path = "/v1/vault/sync", .hold = true});
                break;
            case Cut::ReplyLost:
                service.inject({.method = "POST", .path = "/v1/vault/sync", .status = 502, .after_applying = true});
                break;
            case Cut::AtRandom: break;
        }
        process->send(kSyncLine.first, kSyncLine.second);
        if (cut == Cut::RefusedAfterDeath) {
            for (int wait = 0; wait < 500 && service.count("POST", "/v1/vault/sync") == posts_before; ++wait) {
                std::this_thread::sleep_for(milliseconds(10));
            }
            process->kill_now();
        } else if (cut == Cut::FirstReplyHeld || cut == Cut::SecondReplyHeld) {
            ASSERT_TRUE(service.wait_until_held()) << process->error_output();
            process->kill_now();
            service.release_held();
        } else if (cut == Cut::ReplyLost) {
            const auto reply = process->next_line();
            ASSERT_TRUE(reply);
            EXPECT_TRUE(is_error_reply(json::parse(*reply))) << *reply;
            process->finish();
        } else {
            (void)process->next_line(milliseconds(std::uniform_int_distribution<long>(0, 400)(random)));
            process->kill_now();
        }
        expect_sound_after_kill(b);
        const json report = expect_next_sync_converges();
        false_conflicts += report.value("conflicts", 0);
        conflict_copies += std::stoi(b.rows("SELECT count(*) FROM cloud_conflicts"));
        EXPECT_EQ(report.value("conflicts", -1), 0) << report;
        EXPECT_EQ(b.rows("SELECT count(*) FROM cloud_conflicts"), "0;");
        EXPECT_EQ(b.rows("SELECT count(*) FROM cloud_pending_uploads"), "0;");
        const auto a_list = run_ok(a, {kUnlockLine, kListLine});
        ASSERT_EQ(a_list.size(), 2u);
        const std::string titles = a_list[1].dump();
        std::size_t carried = 0;
        for (std::size_t at = titles.find(" " + version + "\""); at != std::string::npos;
             at = titles.find(" " + version + "\"", at + 1)) {
            ++carried;
        }
        EXPECT_EQ(carried, static_cast<std::size_t>(kItems)) << "an edit was lost";
        if (HasFailure()) break;
    }
    std::cout << "upload cut short: runs " << runs.size() << ", false conflicts " << false_conflicts
              << ", conflict copies " << conflict_copies << '\n';
}

TEST_F(KilledSync, WhileTheServiceHoldsTheSecondOfThreePullPages) {
    service.set_items_page_size(10);
    a_uploads(25);
    run_ok(b, {kLoginLine});
    // The first page is answered as usual, the second held.
    service.inject({.method = "GET", .path = "/v1/vault/items", .status = 0});
    service.inject({.method = "GET", .path = "/v1/vault/items", .hold = true});
    auto process = b.start();
    process->send(kSyncLine.first, kSyncLine.second);
    ASSERT_TRUE(service.wait_until_held()) << process->error_output();
    process->kill_now();
    service.release_held();

    expect_sound_after_kill(b);
    EXPECT_EQ(b.rows("SELECT count(*) FROM encrypted_vault_items"), "10;") << "the first page stays applied";
    // As the envelope's restore left it: only the pull's last page moves it.
    EXPECT_EQ(b.rows("SELECT value FROM cloud_meta WHERE key = 'last_revision'"), "0;");
    expect_next_sync_converges();
    EXPECT_EQ(b.rows("SELECT count(*) FROM encrypted_vault_items"), "25;");
}

// Each run wipes B's data (its keyring keeps the session), starts the
// restore, and kills it after a random share of the time a whole restore took.
TEST_F(KilledSync, AtRandomPointsOfATwoThousandItemRestore) {
    service.set_items_page_size(100);
    // A new process first renews its access token. With rotation on, a kill
    // between the service's new refresh token and its write to the keyring
    // signs the installation out (the old token is retired): a matter of the
    // session, not of the sync, which this test is about.
    service.set_rotation(false);
    a_uploads(2000);
    run_ok(b, {kLoginLine});
    const std::string a_rows = a.rows(kItemRows);
    const char* given_seed = std::getenv("VELMOR_KILL_SEED");
    const unsigned seed = given_seed != nullptr ? static_cast<unsigned>(std::atoll(given_seed)) : std::random_device{}();
    SCOPED_TRACE("VELMOR_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    // Starts B's restore once the process is up; gives it with the moment the sync began.
    const auto start_restore = [&] {
        std::filesystem::remove_all(b.data_folder());
        auto process = b.start();
        process->send("vault_status");
        EXPECT_TRUE(process->next_line()) << process->error_output();
        process->send(kSyncLine.first, kSyncLine.second);
        return std::pair{std::move(process), std::chrono::steady_clock::now()};
    };
    auto [timed, began] = start_restore();
    ASSERT_TRUE(timed->next_line());
    const auto whole = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    timed->finish();
    ASSERT_EQ(b.rows(kItemRows), a_rows);

    // Kill points are drawn from the first nine tenths of a restore's time. A
    // restore that finishes before its kill point shows that restores now take
    // less (a warm cache, a quieter machine): the window shrinks to that point.
    long window = whole.count() * 9 / 10;
    int killed = 0;
    int runs = 0;
    std::string items_at_kill;
    for (; runs < 40 && (runs < 20 || killed < 10); ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        const milliseconds delay(std::uniform_int_distribution<long>(0, window)(random));
        auto process = start_restore().first;
        // A reply before the delay is up: this run's sync finished untouched.
        const bool finished = process->next_line(delay).has_value();
        process->kill_now();
        if (finished) window = std::max(1L, delay.count() * 9 / 10);
        else ++killed;
        items_at_kill += b.rows("SELECT count(*) FROM encrypted_vault_items");
        expect_sound_after_kill(b);
        run_ok(b, {kSyncLine});
        EXPECT_TRUE(b.rows(kItemRows) == a_rows) << "B has " << b.rows("SELECT count(*) FROM encrypted_vault_items");
        EXPECT_EQ(b.rows(kIdenticalConflictCopies), "0;");
        if (HasFailure()) break;
    }
    std::cout << "restore of 2,000 items: " << whole.count() << " ms; killed mid-sync in " << killed << " of "
              << runs << " runs; items at each kill: " << items_at_kill << '\n';
    EXPECT_GE(killed, 10) << "too few runs were killed during the sync";
    const auto b_list = run_ok(b, {kUnlockLine, kListLine});
    ASSERT_EQ(b_list.size(), 2u);
    EXPECT_EQ(b_list[1].size(), 2000u);
}

}  // namespace
}  // namespace velmor::testing
