// One installation of the program for the vault-sync tests: a real
// application state whose cloud client talks to a shared loopback fake, so
// several installations can sync with one account in one test.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "cloud/client.hpp"
#include "cloud/envelope.hpp"
#include "cloud/pull.hpp"
#include "cloud/push.hpp"
#include "cloud/sync_state.hpp"
#include "cloud/token_store.hpp"
#include "fakes/fake_secret_store.hpp"
#include "support/fake_cloud.hpp"
#include "support/test_state.hpp"
#include "sync_db.hpp"
#include "vault/state.hpp"
#include "vault/vault_test_support.hpp"

namespace velmor::testing {

struct SyncInstallation {
    TestApp app;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();

    // Signed in to the account of `email` (which must exist) with a session of its own.
    void connect(FakeCloudService& service, const std::string& email) {
        secrets->put_item(cloud::kRefreshTokenService, cloud::kRefreshTokenAccount, service.open_session(email));
        app.state->cloud =
            cloud::make_cloud_client(service.endpoint(), std::make_unique<cloud::KeychainRefreshTokenStore>(secrets))
                .value();
    }
    database::Db& db() { return *app.state->db; }
    std::string rows(const std::string& sql) { return sql_rows(db(), sql); }
    void exec(const std::string& sql) { sql_exec(db(), sql); }

    // {"ok": value} or {"error": record}.
    nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        const auto reply = app.invoke(command, std::move(args));
        if (!reply) return {{"error", "no such command"}};
        nlohmann::json body = nlohmann::json::parse(reply->json);
        return reply->ok ? nlohmann::json{{"ok", body}} : nlohmann::json{{"error", body}};
    }
    // A new vault at the cheapest accepted cost, left unlocked.
    void create_vault(const std::string& password) {
        app.state->vault->kdf_defaults = kFastKdf;
        ASSERT_TRUE(call("vault_create", {{"masterPassword", password}}).contains("ok"));
    }
    // Saves a new login and gives its id.
    std::string save_item(const std::string& title) {
        const nlohmann::json reply = call("vault_save_item", {{"input", {{"title", title}, {"password", "pw"}}}});
        EXPECT_TRUE(reply.contains("ok")) << reply;
        return reply.contains("ok") ? reply["ok"]["id"].get<std::string>() : std::string();
    }
    // Gives the item a new title (and so a new version).
    void rename_item(const std::string& id, const std::string& title) {
        const nlohmann::json reply =
            call("vault_save_item", {{"input", {{"id", id}, {"title", title}, {"password", "pw"}}}});
        EXPECT_TRUE(reply.contains("ok")) << reply;
    }
    // Every readable item, decrypted, by id; the vault must be unlocked.
    std::map<std::string, nlohmann::json> decrypted_items() {
        std::map<std::string, nlohmann::json> items;
        const nlohmann::json listed = call("vault_list_items");
        EXPECT_TRUE(listed.contains("ok")) << listed;
        if (!listed.contains("ok")) return items;
        for (const nlohmann::json& summary : listed["ok"]) {
            const std::string id = summary["id"].get<std::string>();
            items[id] = call("vault_get_item", {{"id", id}})["ok"];
        }
        return items;
    }
    // The whole sync through the dispatcher: {"ok": report} or {"error": record}.
    nlohmann::json sync() { return call("cloud_sync_vault"); }
    error::Result<cloud::SyncReport> sync_envelope() {
        cloud::SyncReport report;
        if (auto done = cloud::sync_envelope(db(), *app.state->cloud, report); !done) return error::fail(done.error());
        return report;
    }
    error::Result<cloud::SyncReport> push() {
        cloud::SyncReport report;
        if (auto done = cloud::push_vault_changes(db(), *app.state->cloud, report); !done) {
            return error::fail(done.error());
        }
        return report;
    }
    error::Result<cloud::SyncReport> pull() {
        cloud::SyncReport report;
        if (auto done = cloud::pull_vault_items(db(), *app.state->cloud, report); !done) {
            return error::fail(done.error());
        }
        return report;
    }
    // This database becomes a page-for-page copy of `other`'s.
    void copy_database_of(SyncInstallation& other) {
        const std::scoped_lock locks(db().mutex, other.db().mutex);
        sqlite3_backup* backup = sqlite3_backup_init(db().connection.raw(), "main", other.db().connection.raw(), "main");
        ASSERT_NE(backup, nullptr);
        EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
        EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    }
};

inline constexpr const char* kSyncEmail = "ada@example.test";

// The fake with one account, and one installation signed in to it.
struct OneAccount {
    FakeCloudService service;
    SyncInstallation local;

    OneAccount() {
        service.add_account(kSyncEmail, "account password");
        local.connect(service, kSyncEmail);
    }
};

}  // namespace velmor::testing
