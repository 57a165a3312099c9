// Secrets stay secret: with canary texts as the master passwords and in every
// secret field, no command of the vault's lifecycle leaves one in the database
// file, its WAL, the log or a reply, and a lock leaves the key's page zeroed.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"
#include "vault_test_support.hpp"

namespace velmor::vault {
namespace {

using nlohmann::json;

// Each canary is a passphrase strong enough for the rules, unique enough to be found.
const std::vector<std::string> kCanaries{
    "canary-master-Kq7 walrus teapot orbit",  "canary-newmaster-Zx4 violin glacier moth",
    "canary-password-Hb2",                    "canary-totp-JBSWY3DPEHPK3PXP",
    "canary-card-4929117281826450",           "canary-cvv-8612",
    "canary-notes-the-safe-combination-31-7",
};

TEST(Canary, NoSecretReachesTheDatabaseTheLogOrAReplyAndLockingZeroesTheKey) {
    testing::TestApp app;
    app.state->vault->kdf_defaults = testing::kFastKdf;
    std::vector<std::string> outputs;  // every reply and log line
    const logging::ScopedCapture capture([&](std::string_view line) { outputs.emplace_back(line); });
    const auto call = [&](const std::string& command, json args = json::object()) {
        const auto reply = app.invoke(command, std::move(args));
        EXPECT_TRUE(reply.has_value());
        outputs.push_back(reply->json);
        return reply->ok;
    };

    EXPECT_TRUE(call("vault_create", {{"masterPassword", kCanaries[0]}}));
    Item item;
    item.id = "canary-item";
    item.password = SecretBytes::copy_of(kCanaries[2]);
    item.totp_secret = SecretBytes::copy_of(kCanaries[3]);
    item.card_number = SecretBytes::copy_of(kCanaries[4]);
    item.card_cvv = SecretBytes::copy_of(kCanaries[5]);
    item.notes = SecretBytes::copy_of(kCanaries[6]);
    ASSERT_TRUE(store_vault_item(*app.state->vault, *app.state->db, item, true));
    EXPECT_TRUE(call("vault_status"));
    EXPECT_TRUE(call("vault_lock"));
    EXPECT_FALSE(call("vault_unlock", {{"masterPassword", kCanaries[1]}}));  // wrong, counted
    EXPECT_TRUE(call("vault_unlock", {{"masterPassword", kCanaries[0]}}));
    EXPECT_FALSE(call("vault_create", {{"masterPassword", kCanaries[1]}}));  // exists
    EXPECT_FALSE(call("vault_change_master_password",
                      {{"currentPassword", kCanaries[1]}, {"newPassword", kCanaries[0]}}));  // wrong current
    EXPECT_TRUE(call("vault_change_master_password",
                     {{"currentPassword", kCanaries[0]}, {"newPassword", kCanaries[1]}}));
    EXPECT_EQ(load_vault_item(*app.state->vault, *app.state->db, "canary-item")->notes.text(), kCanaries[6]);
    EXPECT_TRUE(call("vault_lock"));

    for (const std::uint8_t byte : app.state->vault->unlocked.page.page()) ASSERT_EQ(byte, 0);
    const std::string database = testing::read_text(support::database_path());
    const std::string wal = testing::read_text(support::database_path() + "-wal");
    ASSERT_FALSE(database.empty() && wal.empty());
    for (const std::string& canary : kCanaries) {
        SCOPED_TRACE(canary);
        EXPECT_EQ(database.find(canary), std::string::npos);
        EXPECT_EQ(wal.find(canary), std::string::npos);
        for (const std::string& output : outputs) EXPECT_EQ(output.find(canary), std::string::npos) << output;
    }
    EXPECT_GT(outputs.size(), 10u);  // the replies and the log lines were seen
}

}  // namespace
}  // namespace velmor::vault
