/*
 * Turns a call into a queued task and the task's result into a reply. invoke_handler finds the
 * command by name and hands the task to a thread chosen by its kind; there run_and_reply builds
 * the context, runs the one body the spec sets, converts its value or failure to a Reply, wipes
 * JSON arguments and calls the reply function.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include "commands/command.hpp"
#include "commands/executors.hpp"
#include "commands/table.hpp"
#include "jobs/blocking_pool.hpp"
#include "support/json_reader.hpp"

namespace velmor::commands {
namespace {

std::string compact(const nlohmann::ordered_json& value) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
    // throw. This matters in run_and_reply's catch branch, which serializes outside the try block.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Reply failure_reply(const CommandFailure& failure) {
    if (const auto* app_error = std::get_if<error::AppError>(&failure)) {
        return Reply{false, compact(error::serialize_app_error(*app_error))};
    }
    return Reply{false, compact(nlohmann::ordered_json(std::get<ArgumentError>(failure).text))};
}

Reply to_reply(const CommandResult& result) {
    if (result) return Reply{true, compact(*result)};
    return failure_reply(result.error());
}

Reply to_reply(SerializedCommandResult result) {
    // Moving the shared pointer selects the Reply constructor that fills stored_json, so the text
    // itself is not copied here.
    if (result) return Reply{true, std::move(*result)};
    return failure_reply(result.error());
}

Reply to_reply(SecretCommandResult result) {
    if (result) return Reply{true, std::move(*result)};
    return failure_reply(result.error());
}

Reply run_body(const CommandSpec& spec, CommandContext& context) {
    if (spec.serialized_body != nullptr) return to_reply(spec.serialized_body(context));
    if (spec.secret_body != nullptr) return to_reply(spec.secret_body(context));
    return to_reply(spec.body(context));
}

void run_and_reply(const CommandSpec& spec, const std::shared_ptr<state::AppState>& state, CommandCall& call) {
    // Args keeps a reference to call.payload, so the payload must stay unchanged until the body
    // has returned; the wipe comes after it for that reason.
    CommandContext context{state, call.app, Args(spec.name, call.payload)};
    Reply reply;
    try {
        reply = run_body(spec, context);
    } catch (const std::exception&) {
        // No exception may cross a command; a body that throws is our bug.
        reply = to_reply(app_failure(error::make_error(error::ErrorKind::Internal)));
    }
    // The arguments may hold a password (the vault's commands, sign-in): their
    // text is wiped before the call is released.
    if (auto* arguments = std::get_if<nlohmann::json>(&call.payload)) support::wipe_json_strings(*arguments);
    if (call.reply) call.reply(std::move(reply));
}

}  // namespace

ArgumentError Args::refuse(std::string_view key, std::string_view detail) const {
    return ArgumentError{
        fmt::format("invalid args `{}` for command `{}`: {}", key, command_, support::refusal_for_key(key, std::string(detail)))};
}

ArgResult<const nlohmann::json*> Args::lookup(std::string_view key, bool optional) const {
    if (std::holds_alternative<BytesPayload>(payload_)) {
        return tl::unexpected(refuse(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
    }
    const nlohmann::json& object = std::get<nlohmann::json>(payload_);
    if (object.is_object()) {
        // The pointer leads into the call's own payload and is valid only as long as that is.
        if (const auto it = object.find(key); it != object.end()) return &*it;
    }
    if (optional) return nullptr;
    return tl::unexpected(refuse(key, fmt::format("command {} missing required key {}", command_, key)));
}

// False means the name is unknown and call.reply will not be called; true means only that the
// command was handed over, not that it succeeded.
bool invoke_handler(const std::shared_ptr<state::AppState>& state, CommandCall call) {
    const CommandSpec* spec = find_command(call.command);
    if (spec == nullptr) return false;
    // The spec can be held by plain pointer because the table has static storage, while the copied
    // shared pointer keeps the state alive until the task has run.
    auto task = [spec, state, call = std::move(call)]() mutable { run_and_reply(*spec, state, call); };
    // Sync and job commands share the one serial command thread, in arrival
    // order; a job command's body only validates, registers and starts.
    if (spec->kind == CommandKind::OwnThread) {
        std::function<void()> body = std::move(task);
        // Without a thread of its own the command still runs, on the pool.
        if (!jobs::spawn_blocking(body)) async_pool().post(std::move(body));
    } else if (spec->kind == CommandKind::Async) {
        async_pool().post(std::move(task));
    } else {
        command_thread().post(std::move(task));
    }
    return true;
}

}  // namespace velmor::commands
