// One installation of the program as the sync process tests drive it: a HOME
// with its own Secret Service (KeyringSession), and velmor-invoke --script
// processes pointed at a loopback fake of the account service.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/sync_db.hpp"
#include "database/connection.hpp"
#include "support/fake_cloud.hpp"
#include "support/keyring_session.hpp"
#include "support/process.hpp"
#include "support/script_process.hpp"

namespace velmor::testing {

using ScriptCommands = std::vector<std::pair<std::string, nlohmann::json>>;

// A reply that is an error: an error record {"kind", "message", "path"}, or a
// JSON string (an argument error, an unknown command, a bad script line).
inline bool is_error_reply(const nlohmann::json& reply) {
    return reply.is_string() ||
           (reply.is_object() && reply.size() == 3 && reply.contains("message") && reply.contains("path"));
}

// Files under `folder` whose bytes hold `text`, skipping the folder `skipped` (relative).
inline std::vector<std::string> files_holding(const std::string& folder, const std::string& text,
                                              const std::string& skipped = "") {
    std::vector<std::string> found;
    const std::filesystem::path skip = skipped.empty() ? std::filesystem::path() : std::filesystem::path(folder) / skipped;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        if (!skip.empty() && entry->path() == skip) {
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file()) continue;
        std::ifstream file(entry->path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) found.push_back(entry->path().string());
    }
    return found;
}

class ProcessInstallation {
public:
    explicit ProcessInstallation(FakeCloudService& service) : endpoint_(service.endpoint()) {}

    KeyringSession keyring;

    [[nodiscard]] std::vector<std::string> script_argv() const {
        return {program_path("velmor-invoke"), "--service-url", endpoint_.base_url, "--ca-file",
                *endpoint_.ca_bundle_path, "--script"};
    }
    // One process that runs the commands in order and ends.
    [[nodiscard]] ScriptRun run(const ScriptCommands& commands) const {
        return run_script(script_argv(), keyring.process_options(), commands);
    }
    // A process fed and read by the test, for one that is to be killed.
    [[nodiscard]] std::unique_ptr<ScriptProcess> start() const {
        return std::make_unique<ScriptProcess>(script_argv(), keyring.process_options());
    }

    [[nodiscard]] std::string data_folder() const { return keyring.home() + "/.local/share/ai.velmor.one"; }
    [[nodiscard]] std::string database_path() const { return data_folder() + "/velmor.db"; }
    [[nodiscard]] std::string log_folder() const { return keyring.home() + "/.local/state/ai.velmor.one/logs"; }

    // Rows as sql_rows gives them, read while no process of this installation runs.
    [[nodiscard]] std::string rows(const std::string& sql) const {
        auto connection = database::open_database(database_path());
        if (!connection) return "error: " + connection.error().message;
        database::Db db(std::move(*connection));
        return sql_rows(db, sql);
    }

private:
    support::HttpEndpoint endpoint_;
};

// The account both installations sign in to, and the script lines the tests repeat.
inline constexpr const char* kSyncEmail = "ada@example.test";
inline constexpr const char* kSyncAccountPassword = "account password";
inline constexpr const char* kSyncMasterPassword = "correct horse battery staple";
inline const std::pair<std::string, nlohmann::json> kLoginLine{
    "cloud_login", {{"email", kSyncEmail}, {"password", kSyncAccountPassword}}};
inline const std::pair<std::string, nlohmann::json> kUnlockLine{"vault_unlock",
                                                                {{"masterPassword", kSyncMasterPassword}}};
inline const std::pair<std::string, nlohmann::json> kSyncLine{"cloud_sync_vault", nlohmann::json::object()};
inline const std::pair<std::string, nlohmann::json> kListLine{"vault_list_items", nlohmann::json::object()};

// vault_save_item of a login: a new one, or with `id` the item's new version.
inline std::pair<std::string, nlohmann::json> save_item_line(const std::string& title, const std::string& id = "") {
    nlohmann::json input{{"title", title}, {"password", "pw of " + title}};
    if (!id.empty()) input["id"] = id;
    return {"vault_save_item", {{"input", input}}};
}

// The fake with the account, and installations A and B, each with a keyring of its own.
class TwoInstallations : public ::testing::Test {
protected:
    void SetUp() override {
        service.add_account(kSyncEmail, kSyncAccountPassword);
        ASSERT_TRUE(a.keyring.ready() && b.keyring.ready()) << "gnome-keyring did not start on a private bus";
    }

    // Runs the commands in one process of `installation`; every reply must be a success. Gives the replies.
    std::vector<nlohmann::json> run_ok(const ProcessInstallation& installation, const ScriptCommands& commands) {
        const ScriptRun run = installation.run(commands);
        transcript += run.raw_output + run.error_output;
        EXPECT_EQ(run.replies.size(), commands.size()) << run.error_output;
        for (std::size_t i = 0; i < run.replies.size(); ++i) {
            EXPECT_FALSE(is_error_reply(run.replies[i])) << commands[i].first << ": " << run.replies[i];
        }
        return run.replies;
    }

    FakeCloudService service;
    ProcessInstallation a{service};
    ProcessInstallation b{service};
    std::string transcript;  // every reply line and every event of the processes run_ok ran
};

}  // namespace velmor::testing
