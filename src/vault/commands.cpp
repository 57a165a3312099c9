/*
 * Turns the vault's lifecycle calls into command replies. The password commands move their
 * arguments into SecretBytes, hand them to a task on the blocking pool and wait for its result.
 * Create and unlock then read the status afresh on the calling thread, as the status and lock
 * commands do. Errors in the arguments and errors of the vault come back as different kinds of
 * failure.
 */
#include "vault/commands.hpp"

#include <future>
#include <memory>

#include "jobs/blocking_pool.hpp"
#include "state/app_state.hpp"
#include "vault/lifecycle.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/state.hpp"

namespace velmor::vault {
namespace {

using commands::CommandResult;

CommandResult status_reply(state::AppState& state) {
    auto status = load_vault_status(*state.vault, *state.db);
    if (!status) return commands::app_failure(std::move(status.error()));
    nlohmann::ordered_json reply;
    serialize_vault_status(*status, reply);
    return reply;
}

// A password argument, moved into secret bytes. The dispatcher's parsed copy
// belongs to this call alone (the const is the reader interface's), so it is
// wiped here; copies made before the dispatcher got the text are out of reach.
support::ReadResult<std::shared_ptr<SecretBytes>> read_password(const nlohmann::json& value) {
    // get_ptr gives null for any JSON value that is not a string, so numbers, objects and null are
    // refused without an exception.
    const auto* text = value.get_ptr<const std::string*>();
    if (text == nullptr) return tl::unexpected(support::invalid_type_unquoted(value, "a string"));
    // Shared because std::function needs a callable that can be copied: copies of the task then
    // point to one buffer instead of multiplying the password. The wipe must come after this copy.
    auto secret = std::make_shared<SecretBytes>(SecretBytes::copy_of(*text));
    wipe_string(const_cast<std::string&>(*text));
    return secret;
}

using PasswordTask = error::Result<void> (*)(VaultState&, database::Db&, std::string_view);

// Reads "masterPassword", runs `task` with it in a blocking task, replies the status after it.
CommandResult status_after_password_task(commands::CommandContext& context, PasswordTask task) {
    auto password = context.args.required("masterPassword", read_password);
    if (!password) return commands::argument_failure(std::move(password.error()));
    auto state = context.state;
    // The password moves into the task, so this frame keeps no reference to it while it waits.
    auto done = run_blocking_task(
        [state, task, password = std::move(*password)] { return task(*state->vault, *state->db, password->text()); });
    if (!done) return commands::app_failure(std::move(done.error()));
    return status_reply(*state);
}

}  // namespace

error::Result<void> run_blocking_task(std::function<error::Result<void>()> work) {
    // A promise cannot be copied, so it is shared between this frame and the task.
    auto outcome = std::make_shared<std::promise<error::Result<void>>>();
    auto finished = outcome->get_future();
    auto started = jobs::spawn_blocking([outcome, task = std::move(work)]() mutable {
        error::Result<void> result;
        try {
            result = task();
        } catch (...) {
            // The result must be set on this path too, since the caller is blocked on the future.
            result = error::fail(error::make_error(error::ErrorKind::Internal));
        }
        task = nullptr;  // the passwords it holds go before the command replies
        outcome->set_value(std::move(result));
    });
    // Returns without touching the future: this frame still holds the promise, so get() would wait
    // forever for a task that never runs.
    if (!started) return started;
    return finished.get();
}

CommandResult vault_status_command(commands::CommandContext& context) { return status_reply(*context.state); }

CommandResult vault_lock_command(commands::CommandContext& context) {
    lock_vault(*context.state->vault);
    return status_reply(*context.state);
}

CommandResult vault_create_command(commands::CommandContext& context) {
    return status_after_password_task(context, &create_vault);
}

CommandResult vault_unlock_command(commands::CommandContext& context) {
    return status_after_password_task(context, &unlock_and_upgrade_vault);
}

CommandResult vault_change_master_password_command(commands::CommandContext& context) {
    // Each read wipes its own argument, so the text can be fetched only once. Both are read before
    // the task starts; if the second is missing, the vault has not been touched.
    auto current = context.args.required("currentPassword", read_password);
    if (!current) return commands::argument_failure(std::move(current.error()));
    auto replacement = context.args.required("newPassword", read_password);
    if (!replacement) return commands::argument_failure(std::move(replacement.error()));
    auto state = context.state;
    auto changed = run_blocking_task([state, current = std::move(*current), replacement = std::move(*replacement)] {
        return change_master_password(*state->vault, *state->db, current->text(), replacement->text());
    });
    if (!changed) return commands::app_failure(std::move(changed.error()));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace velmor::vault
