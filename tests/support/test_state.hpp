// A real application state in a temporary home, for command and job tests.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "fakes/recording_app.hpp"
#include "state/app_state.hpp"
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
