#include "lib/init_app_state.hpp"

#include <filesystem>
#include <sys/stat.h>

#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "cleanup/exclusion_store.hpp"
#include "cleanup/recovery.hpp"
#include "cloud/client.hpp"
#include "cloud/google_sign_in.hpp"
#include "cloud/token_store.hpp"
#include "database/migrations.hpp"
#include "filesystem/safety.hpp"
#include "logging/log.hpp"
#include "organizer/execute.hpp"
#include "organizer/plan.hpp"
#include "platform/extended_attributes.hpp"
#include "security/quarantine.hpp"
#include "settings/settings.hpp"
#include "settings/store.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"
#include "vault/lifecycle.hpp"
#include "vault/state.hpp"

namespace velmor::lib {
namespace {

// Creates the data folder with its parents, then narrows it to 0700 at every launch.
error::Result<void> prepare_data_dir(const std::string& data_dir) {
    std::error_code failure;
    std::filesystem::create_directories(data_dir, failure);
    if (failure) return error::fail(error::app_error_from_io(failure));
    if (::chmod(data_dir.c_str(), 0700) != 0) {
        return error::fail(error::app_error_from_io(std::error_code(errno, std::generic_category())));
    }
    return {};
}

}  // namespace

error::Result<std::shared_ptr<state::AppState>> init_app_state(std::unique_ptr<cloud::RefreshTokenStore> token_store) {
    const std::string data_dir = support::app_data_dir();
    if (auto prepared = prepare_data_dir(data_dir); !prepared) return error::fail(std::move(prepared.error()));

    const std::string db_path = support::database_path();
    auto connection = database::open_and_migrate(db_path);
    if (!connection) return error::fail(std::move(connection.error()));
    auto db = std::make_shared<database::Db>(std::move(*connection));

    auto safety = std::make_shared<filesystem::SafetyPolicy>(support::home_dir_or_root(), support::app_data_dir());
    if (auto loaded = cleanup::reload_exclusions(*db, *safety); !loaded) return error::fail(std::move(loaded.error()));

    // A run that a crash interrupted is recorded from what the disk shows; a
    // failure here must not keep the program from starting, and is tried again next time.
    if (auto finished = organizer::finish_pending_organizer_runs(*db); !finished) {
        logging::warn("velmor_one_lib::organizer", "interrupted organizer runs not recorded",
                      {{"kind", std::string(error::error_kind_name(finished.error()))}});
    }

    auto settings = settings::load_settings(*db);
    if (!settings) return error::fail(std::move(settings.error()));

    auto state = std::make_shared<state::AppState>(std::move(db), support::quarantine_dir());
    state->safety = std::move(safety);
    state->settings = std::make_shared<settings::Settings>(std::move(*settings));
    state->vault = std::make_shared<vault::VaultState>();
    // A client that cannot be built stops the process.
    state->ai = std::make_shared<ai::AiClient>(ai::new_ai_client());
    state->organizer_plans = std::make_shared<organizer::PlanCache>();
    state->ai_provider = ai::ai_provider_endpoint();
    state->cloud = cloud::new_cloud_client(std::move(token_store));
    state->google_oauth = std::make_shared<cloud::GoogleOAuthConfig>(cloud::google_oauth_config());
    state->google_sign_in = std::make_shared<cloud::GoogleSignInSlot>();
    // The same for cleanups, undos and restores: what moved is recorded from the disk.
    if (auto finished = cleanup::finish_interrupted_cleanups(*state->db, *state->trash); !finished) {
        logging::warn("velmor_one_lib::cleanup", "interrupted cleanups not recorded",
                      {{"kind", std::string(error::error_kind_name(finished.error()))}});
    }
    const auto attributes = platform::new_file_extended_attributes();
    const security::QuarantineContext quarantine{*state->db, *state->safety, state->quarantine_dir, *attributes};
    if (auto finished = security::finish_interrupted_quarantines(quarantine); !finished) {
        logging::warn("velmor_one_lib::security::quarantine", "interrupted quarantines not settled",
                      {{"kind", std::string(error::error_kind_name(finished.error()))}});
    }
    // The failed unlocks of earlier runs: a guesser gains nothing by restarting the program.
    if (auto restored = vault::restore_unlock_throttle(*state->vault, *state->db); !restored) {
        return error::fail(std::move(restored.error()));
    }
    return state;
}

}  // namespace velmor::lib
