// The one shared state of the back end, built once at start-up and shared by
// reference count with every command, job and background thread. It holds
// each feature's state by pointer to a type declared here only by name, so it
// knows no feature's insides; start-up (lib/init_app_state) builds them.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "database/connection.hpp"
#include "jobs/runner.hpp"
#include "jobs/table.hpp"
#include "platform/file_revealer.hpp"
#include "platform/secret_store.hpp"
#include "platform/trash.hpp"
#include "support/http.hpp"
#include "support/process_runner.hpp"

namespace velmor::ai { struct AiClient; }
namespace velmor::cloud {
class CloudClient;
struct GoogleOAuthConfig;
class GoogleSignInSlot;
}  // namespace velmor::cloud
namespace velmor::filesystem { class SafetyPolicy; }
namespace velmor::organizer { class PlanCache; }
namespace velmor::settings { struct Settings; }
namespace velmor::vault { struct VaultState; }

namespace velmor::state {

struct AppState {
    AppState(database::DbHandle db_handle, std::string quarantine_folder)
        : db(std::move(db_handle)), quarantine_dir(std::move(quarantine_folder)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    database::DbHandle db;
    std::shared_ptr<filesystem::SafetyPolicy> safety;
    jobs::JobTable jobs;
    jobs::ResultStore job_results;
    // Read through settings::snapshot; written under the write lock.
    mutable std::shared_mutex settings_mutex;
    std::shared_ptr<settings::Settings> settings;
    std::shared_ptr<vault::VaultState> vault;
    std::shared_ptr<ai::AiClient> ai;
    std::shared_ptr<organizer::PlanCache> organizer_plans;
    // The provider API of own-key chats: the build's; tests put a loopback fake and its CA file here.
    support::HttpEndpoint ai_provider;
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
    std::shared_ptr<cloud::GoogleOAuthConfig> google_oauth;
    std::shared_ptr<cloud::GoogleSignInSlot> google_sign_in;
    // The Linux stand-ins of the desktop facilities cleanup uses; tests replace them.
    std::shared_ptr<platform::Trash> trash = platform::new_desktop_trash();
    // The one runner of command-line tools (package database, stores, the file
    // manager fallback); tests swap in a fake.
    std::shared_ptr<support::ProcessRunner> process_runner = support::new_process_runner();
    std::shared_ptr<platform::FileRevealer> file_revealer = platform::new_desktop_file_revealer(process_runner);
};

// Where `state`'s jobs are entered and their results kept; the book holds the
// state alive until the job has finished.
[[nodiscard]] inline jobs::JobBook job_book(const std::shared_ptr<AppState>& state) {
    return jobs::JobBook{state, &state->jobs, &state->job_results};
}

}  // namespace velmor::state
