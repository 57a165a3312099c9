// One installation of the program as the sync process tests drive it: a HOME
// with its own Secret Service (KeyringSession), and velmor-invoke --script
// processes pointed at a loopback fake of the account service.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/sync_db.hpp"
#include "database/connection.hpp"
#include "support/fake_cloud.hpp"
#include "support/keyring_session.hpp"
#include "support/process.hpp"
#include "support/script_process.hpp"

namespace velmor::testing {

using ScriptCommands = std::vector<std::pair<std::string, nlohmann::json>>;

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

}  // namespace velmor::testing
