// A real application state whose vault has just been created and is
// unlocked, with the calls the vault command tests make on it.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/test_state.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"
#include "vault_test_support.hpp"

namespace velmor::testing {

using vault::Item;
using nlohmann::json;

// Fixture that gives each test its own application state with a created, unlocked vault. Tests go
// through the command dispatcher with call, save and saved, or reach past it to the vault and
// database with load, seq_of and sql.
class UnlockedVaultApp : public ::testing::Test {
protected:
    TestApp app;

    void SetUp() override {
        // Set before vault_create, so that creating the vault already uses the cheap derivation
        // parameters.
        app.state->vault->kdf_defaults = kFastKdf;
        ASSERT_TRUE(call("vault_create", {{"masterPassword", "correct horse battery staple"}}).contains("ok"));
    }
    // Wraps the parsed reply under "ok" or "error", so a test checks one key; an unknown command
    // throws instead.
    json call(const std::string& command, json args = json::object()) {
        const auto reply = app.invoke(command, std::move(args));
        if (!reply) throw std::runtime_error("not a command: " + command);
        json body = json::parse(reply->json);
        return reply->ok ? json{{"ok", body}} : json{{"error", body}};
    }
    json save(json input) { return call("vault_save_item", {{"input", std::move(input)}}); }
    // Saves and gives the stored detail; fails the test on an error reply.
    json saved(json input) {
        json reply = save(std::move(input));
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        // After an error reply the expectation does not stop the test: indexing adds a null "ok",
        // and the caller gets null.
        return reply["ok"];
    }
    Item load(const std::string& id) {
        auto item = vault::load_vault_item(*app.state->vault, *app.state->db, id);
        if (!item) throw std::runtime_error("item not loadable");
        return std::move(*item);
    }
    // The id must name a stored row, as the result is dereferenced directly.
    std::int64_t seq_of(const std::string& id) {
        const std::lock_guard lock(app.state->db->mutex);
        return *database::query_one(
            app.state->db->connection, "SELECT seq FROM encrypted_vault_items WHERE id = ?1",
            [](database::Statement& row) { return row.column_int64(0); }, id);
    }
    // Takes the database mutex itself, so call it without holding that lock.
    void sql(const std::string& text) {
        const std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.execute(text));
    }
};

}  // namespace velmor::testing
