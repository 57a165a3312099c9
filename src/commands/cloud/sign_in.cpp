// Creating an account and signing this computer in with an e-mail address and
// a password. Addresses, passwords and codes go to the service as typed (codes
// trimmed); the service decides, and its refusals reach the user as mapped.
#include <initializer_list>
#include <string>

#include "cloud/client.hpp"
#include "commands/cloud/cloud_commands.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

namespace velmor::commands {
namespace {

using nlohmann::ordered_json;

// A body of string arguments, keys in the given order; the first refused argument ends it.
ArgResult<ordered_json> string_body(const Args& args, std::initializer_list<std::string_view> keys) {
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

CommandResult post_public(CommandContext& context, std::string_view path, ArgResult<ordered_json> body) {
    if (!body) return argument_failure(std::move(body.error()));
    auto reply = cloud::post_public_json(*context.state->cloud, path, *body);
    if (!reply) return app_failure(std::move(reply.error()));
    return nullptr;
}

}  // namespace

CommandResult cloud_signup_command(CommandContext& context) {
    return post_public(context, "/v1/auth/signup", string_body(context.args, {"email", "password"}));
}

CommandResult cloud_verify_email_command(CommandContext& context) {
    auto body = string_body(context.args, {"token"});
    if (body) trim_token(*body);
    return post_public(context, "/v1/auth/verify-email", std::move(body));
}

CommandResult cloud_resend_verification_command(CommandContext& context) {
    return post_public(context, "/v1/auth/resend-verification", string_body(context.args, {"email"}));
}

CommandResult cloud_forgot_password_command(CommandContext& context) {
    return post_public(context, "/v1/auth/password/forgot", string_body(context.args, {"email"}));
}

CommandResult cloud_reset_password_command(CommandContext& context) {
    auto body = string_body(context.args, {"token", "newPassword"});
    if (body) trim_token(*body);
    return post_public(context, "/v1/auth/password/reset", std::move(body));
}

CommandResult cloud_login_command(CommandContext& context) {
    auto body = string_body(context.args, {"email", "password"});
    if (!body) return argument_failure(std::move(body.error()));
    (*body)["device"] = cloud::build_device_info();
    cloud::CloudClient& client = *context.state->cloud;
    auto tokens = cloud::post_for_tokens(client, "/v1/auth/login", *body);
    if (!tokens) return app_failure(std::move(tokens.error()));
    // The refresh token reaches the secret store before anything is cached; a
    // refusal leaves the user signed out (or in the earlier session).
    auto account = cloud::store_cloud_tokens(client, *tokens);
    if (!account) return app_failure(std::move(account.error()));
    return cloud::account_summary_json(*account);
}

CommandResult cloud_sign_in_apple_command(CommandContext&) {
    return app_failure(error::make_error(
        error::ErrorKind::NotYetAvailable,
        "Sign in with Apple (requires the app's Apple Developer Sign in with Apple capability and a signed build)"));
}

}  // namespace velmor::commands
