// The one shared state of the back end, built once at start-up and shared by
// reference count with every command, job and background thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "cloud/client.hpp"
#include "cloud/google_sign_in.hpp"
#include "cloud/token_store.hpp"
#include "database/connection.hpp"
#include "error/error.hpp"
#include "filesystem/safety.hpp"
#include "jobs/table.hpp"
#include "organizer/plan.hpp"
#include "platform/file_revealer.hpp"
#include "platform/secret_store.hpp"
#include "platform/trash.hpp"
#include "settings/settings.hpp"
#include "support/http.hpp"
#include "support/process_runner.hpp"
#include "vault/state.hpp"

namespace velmor::state {

struct AppState {
    // Builds the two HTTPS clients in place; a client that cannot be built stops the process.
    AppState(database::DbHandle db_handle, std::shared_ptr<filesystem::SafetyPolicy> safety_policy,
             settings::Settings loaded_settings, std::string quarantine_folder,
             std::unique_ptr<cloud::RefreshTokenStore> token_store)
        : db(std::move(db_handle)),
          safety(std::move(safety_policy)),
          settings(std::move(loaded_settings)),
          ai(ai::new_ai_client()),
          quarantine_dir(std::move(quarantine_folder)),
          cloud(cloud::new_cloud_client(std::move(token_store))) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    database::DbHandle db;
    std::shared_ptr<filesystem::SafetyPolicy> safety;
    jobs::JobTable jobs;
    jobs::ResultStore job_results;
    mutable std::shared_mutex settings_mutex;
    settings::Settings settings;
    vault::VaultState vault;
    ai::AiClient ai;
    organizer::PlanCache organizer_plans;
    // The provider API of own-key chats: the build's; tests put a loopback fake and its CA file here.
    support::HttpEndpoint ai_provider = ai::ai_provider_endpoint();
    // Where the AI items live (install id, provider key); tests put a fake store here.
    std::shared_ptr<platform::SecretStore> ai_secrets = platform::make_libsecret_store();
    std::string quarantine_dir;
    // Tests and the developer tools put a client for a loopback fake here before any command runs.
    std::shared_ptr<cloud::CloudClient> cloud;
    // Held by account deletion and by the vault sync for their whole run, so that
    // a sync cannot write the account link back after the deletion removed it.
    std::mutex cloud_sync_mutex;
    // Where the breach check asks for hash ranges: the build's service; tests
    // put a loopback fake and its CA file here.
    support::HttpEndpoint breach_check = support::breach_check_endpoint();
    // Google sign-in: the build's OAuth client and Google's endpoints (tests
    // point them at a loopback fake), and the cancel handle of the running attempt.
    cloud::GoogleOAuthConfig google_oauth = cloud::google_oauth_config();
    cloud::GoogleSignInSlot google_sign_in;
    // The Linux stand-ins of the desktop facilities cleanup uses; tests replace them.
    std::shared_ptr<platform::Trash> trash = platform::new_desktop_trash();
    // The one runner of command-line tools (package database, stores, the file
    // manager fallback); tests swap in a fake.
    std::shared_ptr<support::ProcessRunner> process_runner = support::new_process_runner();
    std::shared_ptr<platform::FileRevealer> file_revealer = platform::new_desktop_file_revealer(process_runner);

    // A copy taken under the read lock.
    [[nodiscard]] settings::Settings settings_snapshot() const {
        const std::shared_lock lock(settings_mutex);
        return settings;
    }
};

// Builds the state: data folder (0700), database opened and migrated (file 0600),
// exclusions and settings loaded, HTTPS clients. Any failure is returned as is.
// `token_store` is the refresh-token store the cloud client keeps.
[[nodiscard]] error::Result<std::shared_ptr<AppState>> init_app_state(
    std::unique_ptr<cloud::RefreshTokenStore> token_store);

}  // namespace velmor::state
