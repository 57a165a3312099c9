// The application with its cloud client pointed at the loopback fake, and
// helpers to call the cloud commands through the real dispatcher.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/client.hpp"
#include "cloud_harness.hpp"
#include "state/app_state.hpp"
#include "support/test_state.hpp"

namespace velmor::testing {

struct CloudApp {
    CloudHarness cloud;
    TestApp app;
    // Every reply as the page would receive it (JSON text).
    std::vector<std::string> outputs;

    CloudApp() { app.state->cloud = cloud.client; }

    // The reply as JSON: the value, or the error record; `ok` says which.
    std::pair<bool, nlohmann::json> call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        const auto reply = app.invoke(command, std::move(args));
        if (!reply) return {false, nlohmann::json("no such command")};
        outputs.push_back(reply->json);
        return {reply->ok, nlohmann::json::parse(reply->json)};
    }
    nlohmann::json error_of(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto [ok, reply] = call(command, std::move(args));
        EXPECT_FALSE(ok) << reply;
        return reply;
    }
    nlohmann::json value_of(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto [ok, reply] = call(command, std::move(args));
        EXPECT_TRUE(ok) << reply;
        return reply;
    }
    // Simulates a restart: a new client with empty caches over the same stored token.
    void restart() {
        cloud.client = cloud.make_client(cloud.service.endpoint());
        app.state->cloud = cloud.client;
    }
    void put_meta(const std::string& key, const std::string& value) {
        const std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.run("INSERT OR REPLACE INTO cloud_meta(key, value) VALUES (?1, ?2)",
                                                  key, value));
    }
    std::vector<std::string> meta_keys() {
        const std::lock_guard lock(app.state->db->mutex);
        return database::query_all(app.state->db->connection, "SELECT key FROM cloud_meta ORDER BY key",
                                   [](database::Statement& row) { return row.column_text(0); })
            .value();
    }
};

inline nlohmann::json error_record(const char* kind, const std::string& message) {
    return nlohmann::json{{"kind", kind}, {"message", message}, {"path", nullptr}};
}

}  // namespace velmor::testing
