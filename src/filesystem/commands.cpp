/*
 * Turns the request's "path" argument into a safety verdict: a bad argument ends as an argument
 * failure, a failed evaluation as an app failure, otherwise the verdict is returned.
 */
#include "filesystem/commands.hpp"

#include "filesystem/safety.hpp"
#include "state/app_state.hpp"

namespace velmor::filesystem {

commands::CommandResult evaluate_safety_command(commands::CommandContext& context) {
    auto path = context.args.required("path", support::read_string);
    if (!path) return commands::argument_failure(std::move(path.error()));
    auto verdict = evaluate_safety(*context.state->safety, *path);
    if (!verdict) return commands::app_failure(std::move(verdict.error()));
    return std::move(*verdict);
}

}  // namespace velmor::filesystem
