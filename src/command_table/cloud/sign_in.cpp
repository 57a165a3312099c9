// Creating an account and signing this computer in with an e-mail address and
// a password. Addresses, passwords and codes go to the service as typed (codes
// trimmed); the service decides, and its refusals reach the user as mapped.
#include <initializer_list>
#include <string>

#include "cloud/client.hpp"
#include "command_table/cloud/cloud_commands.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

namespace velmor::command_table {
namespace {

using nlohmann::ordered_json;

// A body of string arguments, keys in the given order; the first refused argument ends it.
commands::ArgResult<ordered_json> string_body(const commands::Args& args, std::initializer_list<std::string_view> keys) {
    ordered_json body = ordered_json::object();
    for (const std::string_view key : keys) {
        auto value = args.required(key, support::read_string);
        if (!value) return tl::unexpected(std::move(value.error()));
        body[std::string(key)] = std::move(*value);
    }
    return body;
}

// Codes pasted from an e-mail lose the white space around them, and nothing else.
void trim_token(ordered_json& body) {
    body["token"] = std::string(support::trim_unicode_whitespace(body["token"].get<std::string>()));
}

commands::CommandResult post_public(commands::CommandContext& context, std::string_view path, commands::ArgResult<ordered_json> body) {
    if (!body) return commands::argument_failure(std::move(body.error()));
    auto reply = cloud::post_public_json(*context.state->cloud, path, *body);
    if (!reply) return commands::app_failure(std::move(reply.error()));
    return nullptr;
}

}  // namespace

commands::CommandResult cloud_signup_command(commands::CommandContext& context) {
    return post_public(context, "/v1/auth/signup", string_body(context.args, {"email", "password"}));
}

commands::CommandResult cloud_verify_email_command(commands::CommandContext& context) {
    auto body = string_body(context.args, {"token"});
    if (body) trim_token(*body);
    return post_public(context, "/v1/auth/verify-email", std::move(body));
}

commands::CommandResult cloud_resend_verification_command(commands::CommandContext& context) {
    return post_public(context, "/v1/auth/resend-verification", string_body(context.args, {"email"}));
}

commands::CommandResult cloud_forgot_password_command(commands::CommandContext& context) {
    return post_public(context, "/v1/auth/password/forgot", string_body(context.args, {"email"}));
}

commands::CommandResult cloud_reset_password_command(commands::CommandContext& context) {
    auto body = string_body(context.args, {"token", "newPassword"});
    if (body) trim_token(*body);
    return post_public(context, "/v1/auth/password/reset", std::move(body));
}

commands::CommandResult cloud_login_command(commands::CommandContext& context) {
    auto body = string_body(context.args, {"email", "password"});
    if (!body) return commands::argument_failure(std::move(body.error()));
    (*body)["device"] = cloud::build_device_info();
    cloud::CloudClient& client = *context.state->cloud;
    auto tokens = cloud::post_for_tokens(client, "/v1/auth/login", *body);
    if (!tokens) return commands::app_failure(std::move(tokens.error()));
    // The refresh token reaches the secret store before anything is cached; a
    // refusal leaves the user signed out (or in the earlier session).
    auto account = cloud::store_cloud_tokens(client, *tokens);
    if (!account) return commands::app_failure(std::move(account.error()));
    return cloud::account_summary_json(*account);
}

commands::CommandResult cloud_sign_in_apple_command(commands::CommandContext&) {
    return commands::app_failure(error::make_error(
        error::ErrorKind::NotYetAvailable,
        "Sign in with Apple (requires the app's Apple Developer Sign in with Apple capability and a signed build)"));
}

}  // namespace velmor::command_table
