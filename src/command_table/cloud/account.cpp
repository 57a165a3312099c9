// Managing the signed-in account: signing this computer out, the devices
// signed in to the account, signing one of them out, deleting the account.
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "ai/client.hpp"
#include "cloud/client.hpp"
#include "command_table/cloud/cloud_commands.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"

namespace velmor::command_table {
namespace {

// The sync bookkeeping that ties this computer's vault to the deleted account.
constexpr std::array<std::string_view, 4> kAccountLinkKeys{"account_id", "envelope_revision", "last_revision",
                                                           "last_sync_at"};

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// RFC 3986 path segment: every byte but the unreserved characters is
// percent-encoded, so a braced or URN id stays one segment of a valid path.
std::string encode_path_segment(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(c);
        } else {
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

// An authorized request whose 2xx reply is not read; anything else is the error.
commands::CommandResult send_expecting_success(cloud::CloudClient& client, support::HttpMethod method, std::string_view path,
                                     const std::optional<nlohmann::ordered_json>& body) {
    auto reply = cloud::send_authorized_request(client, method, path, body);
    if (!reply) return commands::app_failure(std::move(reply.error()));
    if (!is_success(reply->status)) return commands::app_failure(cloud::map_cloud_error(reply->status, reply->body));
    return nullptr;
}

error::Result<void> remove_account_link(database::Db& db) {
    // One statement per key, each under its own lock: the first failure stops,
    // and the keys already removed stay removed.
    for (const std::string_view key : kAccountLinkKeys) {
        const std::lock_guard lock(db.mutex);
        if (auto removed = db.connection.run("DELETE FROM cloud_meta WHERE key = ?1", key); !removed) {
            return error::fail(std::move(removed.error()));
        }
    }
    return {};
}

}  // namespace

commands::CommandResult cloud_logout_command(commands::CommandContext& context) {
    cloud::CloudClient& client = *context.state->cloud;
    const bool signed_in = client.token_store().get().has_value() || client.cached_token().has_value();
    if (signed_in) {
        // Telling the service is a courtesy: whatever it answers, this computer signs out.
        (void)cloud::send_authorized_request(client, support::HttpMethod::Post, "/v1/auth/logout", std::nullopt);
    }
    // Nobody signed in: there is nothing to remove, so a secret store that
    // cannot be reached (no keyring service running) is no failure.
    if (auto forgotten = cloud::forget_cloud_session(client); !forgotten && signed_in) {
        return commands::app_failure(std::move(forgotten.error()));
    }
    return nullptr;
}

commands::CommandResult cloud_sessions_command(commands::CommandContext& context) {
    auto sessions = cloud::send_authorized_json(*context.state->cloud, support::HttpMethod::Get,
                                                "/v1/account/sessions", std::nullopt);
    if (!sessions) return commands::app_failure(std::move(sessions.error()));
    return nlohmann::ordered_json(*sessions);
}

commands::CommandResult cloud_revoke_session_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    if (!ai::is_uuid_text(*id)) return commands::app_failure(error::invalid_argument_error("invalid session id"));
    // The id as the caller wrote it, not reformatted; encoded because braces
    // may not stand in a URL path.
    return send_expecting_success(*context.state->cloud, support::HttpMethod::Delete,
                                  "/v1/account/sessions/" + encode_path_segment(*id), std::nullopt);
}

commands::CommandResult cloud_delete_account_command(commands::CommandContext& context) {
    auto password = context.args.optional("password", support::read_string);
    if (!password) return commands::argument_failure(std::move(password.error()));
    state::AppState& state = *context.state;
    // Held for the whole deletion: a vault sync holds it too, so none can be
    // between its steps and write the account link back afterwards.
    const std::lock_guard sync_lock(state.cloud_sync_mutex);
    const nlohmann::ordered_json body{
        {"confirm", "DELETE"},
        {"password", *password ? nlohmann::ordered_json(**password) : nlohmann::ordered_json(nullptr)},
    };
    if (auto deleted = send_expecting_success(*state.cloud, support::HttpMethod::Delete, "/v1/account", body);
        !deleted) {
        return deleted;
    }
    if (auto forgotten = cloud::forget_cloud_session(*state.cloud); !forgotten) {
        return commands::app_failure(std::move(forgotten.error()));
    }
    if (auto unlinked = remove_account_link(*state.db); !unlinked) return commands::app_failure(std::move(unlinked.error()));
    return nullptr;
}

}  // namespace velmor::command_table
