#include "command_table/dispatcher.hpp"

#include <fmt/format.h>

#include "command_table/table.hpp"
#include "commands/command.hpp"
#include "commands/executors.hpp"
#include "jobs/blocking_pool.hpp"
#include "support/json_reader.hpp"

namespace velmor::command_table {
namespace {

std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

commands::Reply failure_reply(const commands::CommandFailure& failure) {
    if (const auto* app_error = std::get_if<error::AppError>(&failure)) {
        return commands::Reply{false, compact(error::serialize_app_error(*app_error))};
    }
    return commands::Reply{false, compact(nlohmann::ordered_json(std::get<commands::ArgumentError>(failure).text))};
}

commands::Reply to_reply(const commands::CommandResult& result) {
    if (result) return commands::Reply{true, compact(*result)};
    return failure_reply(result.error());
}

commands::Reply to_reply(commands::SerializedCommandResult result) {
    if (result) return commands::Reply{true, std::move(*result)};
    return failure_reply(result.error());
}

commands::Reply to_reply(commands::SecretCommandResult result) {
    if (result) return commands::Reply{true, std::move(*result)};
    return failure_reply(result.error());
}

commands::Reply run_body(const commands::CommandSpec& spec, commands::CommandContext& context) {
    if (spec.serialized_body != nullptr) return to_reply(spec.serialized_body(context));
    if (spec.secret_body != nullptr) return to_reply(spec.secret_body(context));
    return to_reply(spec.body(context));
}

void run_and_reply(const commands::CommandSpec& spec, const std::shared_ptr<state::AppState>& state,
                   commands::CommandCall& call) {
    commands::CommandContext context{state, call.app, commands::Args(spec.name, call.payload)};
    commands::Reply reply;
    try {
        reply = run_body(spec, context);
    } catch (const std::exception&) {
        // No exception may cross a command; a body that throws is our bug.
        reply = to_reply(commands::app_failure(error::make_error(error::ErrorKind::Internal)));
    }
    // The arguments may hold a password (the vault's commands, sign-in): their
    // text is wiped before the call is released.
    if (auto* arguments = std::get_if<nlohmann::json>(&call.payload)) support::wipe_json_strings(*arguments);
    if (call.reply) call.reply(std::move(reply));
}

}  // namespace

bool invoke_handler(const std::shared_ptr<state::AppState>& state, commands::CommandCall call) {
    const commands::CommandSpec* spec = find_command(call.command);
    if (spec == nullptr) return false;
    auto task = [spec, state, call = std::move(call)]() mutable { run_and_reply(*spec, state, call); };
    // Sync and job commands share the one serial command thread, in arrival
    // order; a job command's body only validates, registers and starts.
    if (spec->kind == commands::CommandKind::OwnThread) {
        std::function<void()> body = std::move(task);
        // Without a thread of its own the command still runs, on the pool.
        if (!jobs::spawn_blocking(body)) commands::async_pool().post(std::move(body));
    } else if (spec->kind == commands::CommandKind::Async) {
        commands::async_pool().post(std::move(task));
    } else {
        commands::command_thread().post(std::move(task));
    }
    return true;
}

}  // namespace velmor::command_table
