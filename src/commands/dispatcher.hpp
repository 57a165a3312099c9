// What a call from the page is and how it is answered: the dispatcher's types
// (the dispatcher itself sits with the command table, command_table/dispatcher.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::platform { class AppHandle; }

namespace velmor::commands {

// `json` is compact JSON text: the value on success; on failure either an
// error record {"kind","message","path"} or a JSON string (argument errors).
// A text kept elsewhere (a stored job result, megabytes long) comes as
// `stored_json` instead, so that it is copied once, into the envelope; read
// the reply through text().
struct Reply {
    Reply() = default;
    Reply(bool succeeded, std::string text) : ok(succeeded), json(std::move(text)) {}
    Reply(bool succeeded, std::shared_ptr<const std::string> stored) : ok(succeeded), stored_json(std::move(stored)) {}

    bool ok = false;
    std::string json;
    std::shared_ptr<const std::string> stored_json;

    [[nodiscard]] std::string_view text() const { return stored_json ? std::string_view(*stored_json) : std::string_view(json); }
};
using ReplyFn = std::function<void(Reply)>;

struct BytesPayload {
    std::vector<std::uint8_t> bytes;
};

struct CommandCall {
    std::string command;
    std::variant<nlohmann::json, BytesPayload> payload;
    std::shared_ptr<platform::AppHandle> app;  // the calling window's application
    ReplyFn reply;                             // called exactly once when the name is a command
};

}  // namespace velmor::commands
