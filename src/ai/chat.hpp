// The assistant chat: what a conversation must meet before it leaves the
// computer, the request and reply records of both providers, the two allowed
// lists, the own-key system prompt, and the chat procedure that runs one
// exchange and records it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/actions.hpp"
#include "error/error.hpp"
#include "support/http.hpp"
#include "support/json_reader.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::platform {
class SecretStore;
}

namespace velmor::ai {

struct AiClient;

enum class ChatRole { User, Assistant };

struct ChatMessage {
    ChatRole role = ChatRole::User;
    std::string content;
};

[[nodiscard]] std::string_view chat_role_text(ChatRole role);

// The command argument `messages`: an array of {role, content} objects (other
// keys ignored); any other shape is refused with the reader's wording.
[[nodiscard]] support::ReadResult<std::vector<ChatMessage>> read_chat_messages(const nlohmann::json& value);

inline constexpr std::array<std::string_view, 4> kAllowedActions{"navigate", "start_scan", "review_cleanup",
                                                                 "organize_folder"};
inline constexpr std::array<std::string_view, 24> kAllowedRoutes{
    "/",
    "/assistant",
    "/clean/smart",
    "/clean/large-files",
    "/clean/duplicates",
    "/clean/old-files",
    "/clean/developer",
    "/clean/applications",
    "/organize/files",
    "/organize/downloads",
    "/organize/photos",
    "/organize/documents",
    "/protect/security",
    "/protect/scan",
    "/protect/quarantine",
    "/protect/history",
    "/vault",
    "/vault/health",
    "/vault/notes",
    "/vault/identities",
    "/vault/passkeys",
    "/privacy",
    "/privacy/permissions",
    "/settings",
};

// Sent before the context's compact JSON in the own-key call's first message.
inline constexpr std::string_view kContextPrefix = "Context for this computer (metadata only):\n";

// The own-key call's system prompt, with both allowed lists written in; no final line feed.
[[nodiscard]] std::string system_prompt();

// The conversation limits, in this order: 1 to 40 turns, the last from the
// user, every turn non-blank after a White_Space trim and at most 8000 scalar
// values whole. InvalidArgument with the message the user reads; nothing is
// changed.
[[nodiscard]] error::Result<void> check_chat_conversation(const std::vector<ChatMessage>& messages);

// The gateway's body: messages, context, allowedActions, allowedRoutes, client.
[[nodiscard]] nlohmann::ordered_json assistant_chat_request(const std::vector<ChatMessage>& messages,
                                                           const nlohmann::json& context);

// The reply record both providers produce. `actions` is read unchecked.
struct ChatResponseWire {
    std::string reply;
    nlohmann::json actions = nlohmann::json::array();
    std::optional<std::string> provider;
};

// `reply` required, `actions` an array when given, `provider` text or null;
// unknown members ignored.
[[nodiscard]] support::ReadResult<ChatResponseWire> read_chat_response(const nlohmann::json& value);

enum class ChatProvider { Velmor, Anthropic };

// What run_assistant_chat needs besides the conversation and the context.
struct ChatServices {
    database::Db& db;
    const AiClient& gateway;
    platform::SecretStore& secrets;
    const support::HttpEndpoint& own_key_provider;
    std::string model;
    ChatProvider provider = ChatProvider::Velmor;
    bool ai_permitted = false;
};

struct ChatReply {
    std::string id;
    std::string reply;  // trimmed
    std::vector<AiAction> actions;
    std::uint64_t discarded_actions = 0;
    std::optional<std::string> provider;
    std::vector<std::string> data_sent;
};

// Members in declared order; each action with `type` first and `label` last.
[[nodiscard]] nlohmann::ordered_json write_chat_reply_json(const ChatReply& reply);

// One exchange: checks, request, provider call, reply checks, the history row
// and, once the provider answered, the privacy event. No lock is held across
// the request.
[[nodiscard]] error::Result<ChatReply> run_assistant_chat(const std::vector<ChatMessage>& messages,
                                                          const nlohmann::json& context, const ChatServices& services);

// Inserts one `ai_history` row written now.
[[nodiscard]] error::Result<void> record_ai_history(database::Db& db, std::string_view id, std::string_view prompt,
                                                    const std::optional<nlohmann::json>& response,
                                                    std::string_view status,
                                                    std::optional<std::string_view> error_kind);

}  // namespace velmor::ai
