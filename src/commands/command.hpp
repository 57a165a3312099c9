// What a command body receives and gives back, and how it reads its arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/dispatcher.hpp"
#include "error/error.hpp"
#include "support/json_reader.hpp"

namespace velmor::platform { class AppHandle; }
namespace velmor::state { struct AppState; }

namespace velmor::commands {

// A refused argument: replied as a JSON string, not as an error record.
struct ArgumentError {
    std::string text;
};

using CommandFailure = std::variant<error::AppError, ArgumentError>;
using CommandResult = tl::expected<nlohmann::ordered_json, CommandFailure>;
template <class T>
using ArgResult = tl::expected<T, ArgumentError>;

// Reads named arguments from the call's payload with the dispatcher's wording.
class Args {
public:
    Args(std::string_view command, const std::variant<nlohmann::json, BytesPayload>& payload)
        : command_(command), payload_(payload) {}

    // A required argument read with `reader` (a support::read_* function or alike).
    template <class Reader>
    auto required(std::string_view key, Reader&& reader) const
        -> ArgResult<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type> {
        auto value = lookup(key, false);
        if (!value) return tl::unexpected(std::move(value.error()));
        auto read = reader(**value);
        if (!read) return tl::unexpected(refuse(key, read.error()));
        return std::move(*read);
    }

    // An optional argument: a missing key and null both count as not given.
    template <class Reader>
    auto optional(std::string_view key, Reader&& reader) const
        -> ArgResult<std::optional<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type>> {
        using T = typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type;
        auto value = lookup(key, true);
        if (!value) return tl::unexpected(std::move(value.error()));
        if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
        auto read = reader(**value);
        if (!read) return tl::unexpected(refuse(key, read.error()));
        return std::optional<T>(std::move(*read));
    }

    [[nodiscard]] const std::string& command() const { return command_; }

private:
    std::string command_;
    const std::variant<nlohmann::json, BytesPayload>& payload_;

    [[nodiscard]] ArgumentError refuse(std::string_view key, std::string_view detail) const;
    // The member for `key`; nullptr when it is missing and `optional` is set.
    [[nodiscard]] ArgResult<const nlohmann::json*> lookup(std::string_view key, bool optional) const;
};

// Everything a body may use. `state` and `app` are never taken from the payload.
struct CommandContext {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<platform::AppHandle> app;
    Args args;
};

// Sync: the serial command thread. Async: the four-thread async pool.
// Job: validates and starts a job on the command thread. OwnThread: an
// asynchronous command that may wait minutes on the network runs on a new
// thread of its own (as job bodies do), so it never holds up the pool.
enum class CommandKind { Sync, Async, Job, OwnThread };
using CommandBody = CommandResult (*)(CommandContext&);

// A body whose value already exists as compact JSON text (a stored job
// result) shares that text, and it is replied as it stands.
using SerializedCommandResult = tl::expected<std::shared_ptr<const std::string>, CommandFailure>;
using SerializedCommandBody = SerializedCommandResult (*)(CommandContext&);

// A body whose value holds a secret (a revealed field, a generated password)
// writes the reply's JSON text itself into a buffer of its final size (see
// support::quoted_json_text): no library value or serializer buffer is left
// holding a copy. The text is wiped once the reply is sent.
using SecretCommandResult = tl::expected<std::string, CommandFailure>;
using SecretCommandBody = SecretCommandResult (*)(CommandContext&);

// Exactly one of `body`, `serialized_body` and `secret_body` is set.
struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    CommandBody body;
    SerializedCommandBody serialized_body = nullptr;
    SecretCommandBody secret_body = nullptr;
};

// Helpers for bodies: turn a body's own Result into a CommandResult.
[[nodiscard]] inline CommandResult app_failure(error::AppError error) { return tl::unexpected(CommandFailure(std::move(error))); }
[[nodiscard]] inline CommandResult argument_failure(ArgumentError error) { return tl::unexpected(CommandFailure(std::move(error))); }

}  // namespace velmor::commands
