/*
 * Connects the cleanup functions to the command interface. A command reads its named arguments,
 * calls into cleanup with the services it needs from the shared application state, and turns the
 * result into JSON. An argument that does not read ends the command before anything is changed,
 * and an error from the called function is passed on as an app failure. Execution differs from the
 * rest: it only starts a background job and replies with that job, while the moves go on after the
 * reply.
 */
#include "cleanup/commands.hpp"

#include <array>

#include "cleanup/exclusion_store.hpp"
#include "cleanup/execute.hpp"
#include "cleanup/history.hpp"
#include "cleanup/preview.hpp"
#include "filesystem/safety.hpp"
#include "jobs/runner.hpp"
#include "state/app_state.hpp"

namespace velmor::cleanup {
namespace {

// In the order of ExclusionKind.
constexpr std::array<std::string_view, 3> kExclusionKindNames = {"path", "extension", "application"};

// The index found in the name list is cast straight to the enum, so the two orders must change
// together: "extension" is at index 1, which has to be the value of Extension.
support::ReadResult<filesystem::ExclusionKind> read_exclusion_kind(const nlohmann::json& value) {
    auto index = support::read_unit_enum(value, kExclusionKindNames);
    if (!index) return tl::unexpected(std::move(index.error()));
    return static_cast<filesystem::ExclusionKind>(*index);
}

// A result without a value becomes JSON null. The branch is `if constexpr` because the other one
// would not compile for void.
template <class T>
commands::CommandResult reply_or_failure(error::Result<T> result) {
    if (!result) return commands::app_failure(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return nullptr;
    } else {
        return std::move(*result);
    }
}

}  // namespace

commands::CommandResult preview_cleanup_command(commands::CommandContext& context) {
    auto paths = context.args.required("paths", support::read_string_list);
    if (!paths) return commands::argument_failure(std::move(paths.error()));
    return reply_or_failure(preview_cleanup(*context.state->safety, *context.state->trash, *paths));
}

commands::CommandResult execute_cleanup_command(commands::CommandContext& context) {
    auto request = context.args.required("request", read_execute_request);
    if (!request) return commands::argument_failure(std::move(request.error()));
    // Refused here so that the caller learns of it at once and no job is started;
    // execute_cleanup_request makes the same test for its other callers.
    if (!request->confirmed) {
        return commands::app_failure(error::invalid_argument_error("cleanup requires confirmation"));
    }
    // execute_cleanup_request does accept "uninstall" as a source, so this test is what keeps it
    // out of the plain cleanup command.
    if (request->source == "uninstall") {
        return commands::app_failure(error::invalid_argument_error("use the uninstaller to remove applications"));
    }
    // The job can outlive this call and its context, so it captures its own shared_ptr to the
    // state. The lambda is mutable because it moves the request out, which makes it good for a
    // single run.
    std::shared_ptr<state::AppState> state = context.state;
    auto job = jobs::start_job(state::job_book(state), context.app, "cleanup",
                               [state, request = std::move(*request)](jobs::JobProgress& progress) mutable {
                                   return run_execute_cleanup_job(*state, std::move(request), progress);
                               });
    if (!job) return commands::app_failure(std::move(job.error()));
    return nlohmann::ordered_json(*job);
}

commands::CommandResult list_cleanup_history_command(commands::CommandContext& context) {
    auto limit = context.args.optional("limit", support::read_u32);
    if (!limit) return commands::argument_failure(std::move(limit.error()));
    auto operations = list_cleanup_history(*context.state->db, *limit);
    if (!operations) return commands::app_failure(std::move(operations.error()));
    // Starts as an array, since a default-constructed value is null and an empty history must read
    // as [].
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const CleanupOperation& operation : *operations) reply.push_back(write_cleanup_operation_json(operation));
    return reply;
}

commands::CommandResult undo_cleanup_command(commands::CommandContext& context) {
    auto id = context.args.required("operationId", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto operation = undo_cleanup(*context.state->db, *context.state->trash, *id);
    if (!operation) return commands::app_failure(std::move(operation.error()));
    return write_cleanup_operation_json(*operation);
}

// Items are addressed by their integer row id, whereas undo takes the text id of a whole
// operation.
commands::CommandResult restore_cleanup_item_command(commands::CommandContext& context) {
    auto id = context.args.required("itemId", support::read_i64);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto item = restore_cleanup_item(*context.state->db, *context.state->trash, *id);
    if (!item) return commands::app_failure(std::move(item.error()));
    return write_cleanup_item_json(*item);
}

commands::CommandResult reveal_in_finder_command(commands::CommandContext& context) {
    auto path = context.args.required("path", support::read_string);
    if (!path) return commands::argument_failure(std::move(path.error()));
    return reply_or_failure(reveal_in_file_manager(*context.state->file_revealer, *path));
}

// Answers from the policy's own list, that is, the rules in force since the last reload, and not
// from the table.
commands::CommandResult list_exclusions_command(commands::CommandContext& context) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const filesystem::Exclusion& exclusion : context.state->safety->clone_exclusions()) {
        reply.push_back(write_exclusion_json(exclusion));
    }
    return reply;
}

// All three arguments are read before anything is stored, and the first that fails decides the
// error. The reply is the stored row, so adding a known kind and value again returns its earlier
// id.
commands::CommandResult add_exclusion_command(commands::CommandContext& context) {
    auto kind = context.args.required("kind", read_exclusion_kind);
    if (!kind) return commands::argument_failure(std::move(kind.error()));
    auto value = context.args.required("value", support::read_string);
    if (!value) return commands::argument_failure(std::move(value.error()));
    auto note = context.args.optional("note", support::read_string);
    if (!note) return commands::argument_failure(std::move(note.error()));
    auto exclusion = create_exclusion(*context.state->db, *context.state->safety, *kind, *value, std::move(*note));
    if (!exclusion) return commands::app_failure(std::move(exclusion.error()));
    return write_exclusion_json(*exclusion);
}

// An id that matches no row comes back as an app failure from remove_exclusion; success replies
// with null.
commands::CommandResult remove_exclusion_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    return reply_or_failure(remove_exclusion(*context.state->db, *context.state->safety, *id));
}

}  // namespace velmor::cleanup
