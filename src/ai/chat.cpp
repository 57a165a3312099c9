#include "ai/chat.hpp"

#include <mutex>

#include "ai/anthropic.hpp"
#include "ai/client.hpp"
#include "database/connection.hpp"
#include "ledger/field_paths.hpp"
#include "ledger/ledger.hpp"
#include "support/http.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace velmor::ai {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxTurns = 40;
constexpr std::size_t kMaxTurnCharacters = 8000;
constexpr std::size_t kMaxPromptCharacters = 4000;
constexpr std::size_t kMaxReplyBytes = 20'000;
constexpr std::string_view kChatPath = "/v1/assistant/chat";
constexpr std::string_view kInstallIdLabel = "header:X-Velmor-Install-Id (anonymous)";
constexpr std::string_view kPurpose = "Velmor AI assistant conversation";
constexpr std::array<std::string_view, 2> kRoleTexts{"user", "assistant"};
constexpr std::array<std::string_view, 2> kMessageFields{"role", "content"};
constexpr std::array<std::string_view, 3> kResponseFields{"reply", "actions", "provider"};

support::ReadResult<ChatMessage> read_chat_message(const json& value) {
    auto record = support::RecordReader::open(value, "ChatMessage", kMessageFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    std::size_t role = 0;
    ChatMessage message;
    if (auto read = support::read_required(*record, "role", role,
                                           [](const json& v) { return support::read_unit_enum(v, kRoleTexts); });
        !read) {
        return tl::unexpected(std::move(read.error()));
    }
    if (auto read = support::read_required(*record, "content", message.content, support::read_string); !read) {
        return tl::unexpected(std::move(read.error()));
    }
    message.role = static_cast<ChatRole>(role);
    return message;
}

std::string joined(std::span<const std::string_view> texts) {
    std::string out;
    for (const std::string_view text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

std::string spaces(std::size_t count) { return std::string(count, ' '); }

error::AppError conversation_refused(std::string message) { return error::invalid_argument_error(std::move(message)); }

// The reply text of step 8: trimmed, not empty, at most 20,000 bytes.
std::optional<std::string> acceptable_reply(std::string_view reply) {
    const std::string_view trimmed = support::trim_unicode_whitespace(reply);
    if (trimmed.empty() || trimmed.size() > kMaxReplyBytes) return std::nullopt;
    return std::string(trimmed);
}

// What the provider step gives: the reply record, and what the ledger records of the request.
struct ProviderAnswer {
    ChatResponseWire wire;
    std::string destination;
    std::vector<std::string> fields;
    std::uint64_t bytes_sent = 0;
};

std::string host_of(const std::string& url) { return support::url_host(url).value_or(url); }

error::Result<ProviderAnswer> ask_gateway(const nlohmann::ordered_json& request,
                                          const std::vector<std::string>& data_sent, const ChatServices& services) {
    ProviderAnswer answer;
    auto sent = send_gateway_request(
        services.gateway, services.secrets, kChatPath, request,
        [&](const json& reply) -> support::ReadResult<void> {
            auto wire = read_chat_response(reply);
            if (!wire) return tl::unexpected(std::move(wire.error()));
            answer.wire = std::move(*wire);
            return {};
        },
        "actions");
    if (!sent) return error::fail(std::move(sent.error()));
    answer.destination = host_of(services.gateway.base_url);
    answer.fields.emplace_back(kInstallIdLabel);
    answer.fields.insert(answer.fields.end(), data_sent.begin(), data_sent.end());
    answer.bytes_sent = request.dump().size();
    return answer;
}

error::Result<ProviderAnswer> ask_own_key_provider(const std::vector<ChatMessage>& messages, const json& context,
                                                   const std::vector<std::string>& data_sent,
                                                   const ChatServices& services) {
    auto reply = send_own_key_request(services.secrets, services.own_key_provider, messages, context, services.model);
    if (!reply) return error::fail(std::move(reply.error()));
    return ProviderAnswer{std::move(reply->wire), host_of(services.own_key_provider.base_url), data_sent,
                          reply->bytes_sent};
}

// The history row of a failed exchange, then the failure (or the row's own).
error::AppError failed_exchange(const ChatServices& services, const std::string& id, std::string_view prompt,
                                error::AppError failure) {
    if (auto row = record_ai_history(services.db, id, prompt, std::nullopt, "error", error::error_kind_name(failure));
        !row) {
        return std::move(row.error());
    }
    return failure;
}

}  // namespace

std::string_view chat_role_text(ChatRole role) { return kRoleTexts[static_cast<std::size_t>(role)]; }

support::ReadResult<std::vector<ChatMessage>> read_chat_messages(const json& value) {
    if (!value.is_array()) return tl::unexpected(support::invalid_type(value, "a sequence"));
    std::vector<ChatMessage> messages;
    messages.reserve(value.size());
    for (const json& element : value) {
        auto message = read_chat_message(element);
        if (!message) return tl::unexpected(std::move(message.error()));
        messages.push_back(std::move(*message));
    }
    return messages;
}

std::string system_prompt() {
    // The pieces are joined as they stand: pieces 3, 10 and 12 continue the
    // line before them after ten blanks, without a line feed.
    return std::string("You are Velmor AI, the assistant inside velmor one, a Linux cleaning and maintenance app.") +
           "\n\n" +
           spaces(9) + "You advise. You never perform anything: the app executes actions only after the user" +
           spaces(10) + "confirms them, and every destructive operation is gated by its SafetyEngine." + "\n\n" +
           spaces(9) + "Answer in `reply` as plain prose, no markdown. Be concrete and brief." + "\n\n" + spaces(9) +
           "You may propose actions in `actions`. Each needs a `type` from: " + joined(kAllowedActions) + "." +
           spaces(10) + "A `navigate` action's `route` must be one of: " + joined(kAllowedRoutes) + "." + spaces(10) +
           "Propose an action only when it plainly follows from what the user asked; an empty list is" + spaces(10) +
           "the right answer more often than not. Never invent a route or an action type." + "\n\n" + spaces(9) +
           "You are given file and storage metadata only \u2014 never file contents. Do not claim to have" +
           spaces(10) + "read a file, and never guess at what is inside one.";
}

error::Result<void> check_chat_conversation(const std::vector<ChatMessage>& messages) {
    if (messages.empty() || messages.size() > kMaxTurns) {
        return error::fail(conversation_refused("conversation must have 1\u201340 messages"));
    }
    if (messages.back().role != ChatRole::User) {
        return error::fail(conversation_refused("the last message must be from you"));
    }
    for (const ChatMessage& message : messages) {
        if (support::trim_unicode_whitespace(message.content).empty() ||
            support::count_scalar_values(message.content) > kMaxTurnCharacters) {
            return error::fail(conversation_refused("messages must be 1\u20138000 characters"));
        }
    }
    return {};
}

nlohmann::ordered_json assistant_chat_request(const std::vector<ChatMessage>& messages, const json& context) {
    nlohmann::ordered_json turns = nlohmann::ordered_json::array();
    for (const ChatMessage& message : messages) {
        turns.push_back({{"role", chat_role_text(message.role)}, {"content", message.content}});
    }
    return {{"messages", std::move(turns)},
            {"context", context},
            {"allowedActions", kAllowedActions},
            {"allowedRoutes", kAllowedRoutes},
            {"client", support::kClientName}};
}

support::ReadResult<ChatResponseWire> read_chat_response(const json& value) {
    auto record = support::RecordReader::open(value, "ChatResponseWire", kResponseFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    ChatResponseWire wire;
    if (auto read = support::read_required(*record, "reply", wire.reply, support::read_string); !read) {
        return tl::unexpected(std::move(read.error()));
    }
    if (const json* actions = record->field("actions")) {
        if (!actions->is_array()) return tl::unexpected(support::invalid_type(*actions, "a sequence"));
        wire.actions = *actions;
    }
    if (const json* provider = record->field("provider"); provider != nullptr && !provider->is_null()) {
        auto text = support::read_string(*provider);
        if (!text) return tl::unexpected(std::move(text.error()));
        wire.provider = std::move(*text);
    }
    return wire;
}

nlohmann::ordered_json write_chat_reply_json(const ChatReply& reply) {
    nlohmann::ordered_json actions = nlohmann::ordered_json::array();
    for (const AiAction& action : reply.actions) actions.push_back(write_ai_action_json(action));
    return {{"id", reply.id},
            {"reply", reply.reply},
            {"actions", std::move(actions)},
            {"discardedActions", reply.discarded_actions},
            {"provider", reply.provider ? nlohmann::ordered_json(*reply.provider) : nlohmann::ordered_json(nullptr)},
            {"dataSent", reply.data_sent}};
}

error::Result<void> record_ai_history(database::Db& db, std::string_view id, std::string_view prompt,
                                      const std::optional<json>& response, std::string_view status,
                                      std::optional<std::string_view> error_kind) {
    const std::optional<std::string> response_text =
        response ? std::optional<std::string>(response->dump(-1, ' ', false, json::error_handler_t::replace))
                 : std::nullopt;
    const std::optional<std::string> kind_text =
        error_kind ? std::optional<std::string>(*error_kind) : std::nullopt;
    const std::string created_at = support::now_rfc3339();
    const std::lock_guard lock(db.mutex);
    auto written = db.connection.run(
        "INSERT INTO ai_history(id, kind, prompt, response_json, status, error_kind, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        id, std::string_view("chat"), prompt, response_text, status, kind_text, created_at);
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

error::Result<ChatReply> run_assistant_chat(const std::vector<ChatMessage>& messages, const json& context,
                                            const ChatServices& services) {
    if (!services.ai_permitted) return error::fail(error::make_error(error::ErrorKind::AIDisabledByPrivacy));
    if (auto checked = check_chat_conversation(messages); !checked) return error::fail(std::move(checked.error()));

    const std::string id = support::new_uuid_v4();
    const std::string_view prompt = support::first_scalar_values(messages.back().content, kMaxPromptCharacters);
    const nlohmann::ordered_json request = assistant_chat_request(messages, context);
    const std::vector<std::string> data_sent = ledger::collect_json_field_paths(json(request));

    auto answer = services.provider == ChatProvider::Velmor
                      ? ask_gateway(request, data_sent, services)
                      : ask_own_key_provider(messages, context, data_sent, services);
    if (!answer) return error::fail(failed_exchange(services, id, prompt, std::move(answer.error())));

    if (auto recorded = ledger::record_privacy_event(services.db, "ai_request", answer->destination, answer->fields,
                                                     answer->bytes_sent, kPurpose);
        !recorded) {
        return error::fail(std::move(recorded.error()));
    }

    auto reply_text = acceptable_reply(answer->wire.reply);
    if (!reply_text) {
        return error::fail(
            failed_exchange(services, id, prompt, error::make_error(error::ErrorKind::AIInvalidResponse)));
    }
    SelectedActions selected = select_assistant_actions(answer->wire.actions);
    ChatReply reply{id, std::move(*reply_text), std::move(selected.kept), selected.discarded,
                    std::move(answer->wire.provider), data_sent};
    // Sorted at every level: nlohmann::json objects are maps ordered by key.
    const json stored(write_chat_reply_json(reply));
    if (auto row = record_ai_history(services.db, id, prompt, stored, "ok", std::nullopt); !row) {
        return error::fail(std::move(row.error()));
    }
    return reply;
}

}  // namespace velmor::ai
