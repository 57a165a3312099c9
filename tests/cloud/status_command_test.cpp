// The cloud status: the session as this run knows it, and the sync bookkeeping.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_app.hpp"
#include "logging/log.hpp"
#include "support/tls_server.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(CloudStatus, ReportsTheSessionAndTheSyncState) {
    CloudApp app;
    {
        const std::lock_guard lock(app.app.state->db->mutex);
        // Items a and c are dirty, so pendingChanges is 2; the one conflict row gives conflicts 1.
        // Item a counts in both.
        ASSERT_TRUE(app.app.state->db->connection.execute(
            "INSERT INTO cloud_item_state(item_id, dirty) VALUES ('a', 1), ('b', 0), ('c', 1);"
            "INSERT INTO cloud_conflicts(item_id, nonce, encrypted_payload, created_at) VALUES ('a', x'00', x'00', 't');"));
    }
    json status = app.value_of("cloud_status");
    // The whole reply is compared as text, which pins the key order and the nulls written while
    // signed out.
    EXPECT_EQ(app.outputs.back(), R"({"signedIn":false,"account":null,"baseUrl":")" +
                                      app.cloud.service.endpoint().base_url +
                                      R"(","googleAvailable":false,"appleAvailable":false,"sync":{"pendingChanges":2,)"
                                      R"("conflicts":1,"lastSyncAt":null,"linkedAccountId":null}})");
    EXPECT_FALSE(status["baseUrl"].get<std::string>().ends_with('/'));
    EXPECT_TRUE(app.cloud.service.requests().empty());

    app.cloud.sign_in_as("ada@example.test");
    // No sync runs in this test, so the values behind lastSyncAt and linkedAccountId are written
    // directly.
    app.put_meta("last_sync_at", "2026-12-01T10:00:00Z");
    app.put_meta("account_id", "u1");
    status = app.value_of("cloud_status");
    EXPECT_EQ(status["signedIn"], true);
    EXPECT_EQ(status["account"]["email"], "ada@example.test");
    EXPECT_EQ(status["sync"]["lastSyncAt"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(status["sync"]["linkedAccountId"], "u1");
    EXPECT_EQ(app.value_of("cloud_status")["account"], status["account"]);
    EXPECT_EQ(app.cloud.service.count("GET", "/v1/account"), 1u);  // then the cached account
}

TEST(CloudStatus, NeverFailsForTheServiceSake) {
    CloudApp app;
    app.cloud.sign_in_as("ada@example.test");
    // Nothing listens on this port, so the account request fails at the connection, while the
    // token from the sign-in stays stored.
    app.app.state->cloud =
        app.cloud.make_client({"https://127.0.0.1:" + std::to_string(closed_loopback_port()), std::nullopt});
    std::vector<std::string> lines;
    {
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        const json offline = app.value_of("cloud_status");
        // An unreachable service does not prove that the session has ended: the status stays
        // signed in and only the account is null.
        EXPECT_EQ(offline["signedIn"], true);
        EXPECT_EQ(offline["account"], nullptr);
    }
    const auto skipped = std::ranges::find_if(lines, [](const std::string& line) {
        return line.find("account refresh skipped") != std::string::npos;
    });
    // This has to stop the test when no line matches, because the checks below dereference the
    // iterator.
    ASSERT_NE(skipped, lines.end());
    EXPECT_NE(skipped->find(R"("error":"NetworkUnavailable")"), std::string::npos) << *skipped;
    EXPECT_NE(skipped->find("velmor_one_lib::commands::cloud"), std::string::npos);

    // The service ended the session: the refresh deletes the token, nothing is logged.
    app.restart();
    // Reading the token here relies on the offline status call having left it in the store.
    app.cloud.service.revoke_refresh_token(*app.cloud.stored_token());
    // The offline half logged a skipped refresh; without clearing it, the last loop would fail on
    // that old line.
    lines.clear();
    {
        const logging::ScopedCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        const json revoked = app.value_of("cloud_status");
        // Here the service itself refuses the token, so unlike the offline case signedIn turns
        // false, and the command still returns a status, not an error.
        EXPECT_EQ(revoked["signedIn"], false);
        EXPECT_EQ(revoked["account"], nullptr);
    }
    for (const std::string& logged : lines) EXPECT_EQ(logged.find("account refresh skipped"), std::string::npos);
}

}  // namespace
}  // namespace velmor::testing
