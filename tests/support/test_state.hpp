// A real application state in a temporary home, for command and job tests.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The whole state a test may reach into: every feature state the application holds.
#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "cloud/client.hpp"
#include "cloud/google_sign_in.hpp"
#include "command_table/dispatcher.hpp"
#include "commands/dispatcher.hpp"
#include "fakes/recording_app.hpp"
#include "filesystem/safety.hpp"
#include "lib/init_app_state.hpp"
#include "organizer/plan.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "vault/state.hpp"
#include "support/temp_home.hpp"

namespace velmor::testing {

struct TestApp {
    TempHome home;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

    TestApp();
    // Sends one call through invoke_handler and waits for its reply; nullopt when
    // the handler did not take the name.
    std::optional<commands::Reply> invoke(const std::string& command,
                                          std::variant<nlohmann::json, commands::BytesPayload> payload =
                                              nlohmann::json::object());
};

}  // namespace velmor::testing
