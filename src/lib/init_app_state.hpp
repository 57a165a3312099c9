// Start-up's one builder of the application state: it knows every feature
// whose state the application holds, so it lives above them.
#pragma once

#include <memory>

#include "error/error.hpp"

namespace velmor::cloud { class RefreshTokenStore; }
namespace velmor::state { struct AppState; }

namespace velmor::lib {

// Builds the state: data folder (0700), database opened and migrated (file 0600),
// exclusions and settings loaded, HTTPS clients. Any failure is returned as is.
// `token_store` is the refresh-token store the cloud client keeps.
[[nodiscard]] error::Result<std::shared_ptr<state::AppState>> init_app_state(
    std::unique_ptr<cloud::RefreshTokenStore> token_store);

}  // namespace velmor::lib
