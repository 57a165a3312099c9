// The fixture the sync process tests stand on: KeyringSession gives each
// installation a Secret Service of its own, kept across its processes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/token_store.hpp"
#include "process_installation.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

TEST(KeyringSessionFixture, EachInstallationKeepsItsOwnSessionAcrossProcesses) {
    FakeCloudService service;
    service.add_account("ada@example.test", "pw-a");
    service.add_account("bob@example.test", "pw-b");
    ProcessInstallation ada(service);
    ProcessInstallation bob(service);
    ASSERT_TRUE(ada.keyring.ready() && bob.keyring.ready());
    // The data and log folders are derived from the home, so distinct homes keep the databases
    // apart as well as the keyrings.
    ASSERT_NE(ada.keyring.home(), bob.keyring.home());

    // Each run is one process that has ended before the keyring is read, so a token found below
    // has outlived the process that stored it.
    const auto ada_login = ada.run({{"cloud_login", {{"email", "ada@example.test"}, {"password", "pw-a"}}}});
    const auto bob_login = bob.run({{"cloud_login", {{"email", "bob@example.test"}, {"password", "pw-b"}}}});
    ASSERT_EQ(ada_login.replies.size(), 1u) << ada_login.error_output;
    ASSERT_EQ(bob_login.replies.size(), 1u) << bob_login.error_output;
    EXPECT_EQ(ada_login.replies[0]["email"], "ada@example.test") << ada_login.raw_output;

    // Both lookups use the same service and account names: with one shared keyring they would find
    // the same entry, and the two tokens could not differ.
    const auto ada_token = ada.keyring.lookup(cloud::kRefreshTokenService, cloud::kRefreshTokenAccount);
    const auto bob_token = bob.keyring.lookup(cloud::kRefreshTokenService, cloud::kRefreshTokenAccount);
    ASSERT_TRUE(ada_token && bob_token);
    EXPECT_TRUE(ada_token->starts_with("rt-")) << *ada_token;
    EXPECT_TRUE(bob_token->starts_with("rt-")) << *bob_token;
    EXPECT_NE(*ada_token, *bob_token);

    // New processes find their installation's session, and only that one.
    for (const auto& [installation, email] : {std::pair{&ada, "ada@example.test"}, std::pair{&bob, "bob@example.test"}}) {
        // No credentials are passed here, so the email in the reply has to come from what the
        // earlier login left in this installation.
        const auto status = installation->run({{"cloud_status", json::object()}});
        ASSERT_EQ(status.replies.size(), 1u) << status.error_output;
        EXPECT_EQ(status.replies[0]["account"]["email"], email) << status.raw_output;
    }
}

}  // namespace
}  // namespace velmor::testing
