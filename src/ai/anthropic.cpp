#include "ai/anthropic.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "ai/client.hpp"
#include "logging/log.hpp"
#include "platform/secret_store.hpp"
#include "support/http.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

namespace velmor::ai {
namespace {

constexpr std::size_t kShortestKey = 20;
constexpr std::size_t kLongestKey = 300;

using nlohmann::json;

constexpr std::string_view kAiTarget = "velmor_one_lib::ai";
constexpr std::string_view kApiVersion = "2023-06-01";
constexpr std::uint64_t kMaxTokens = 8192;
constexpr std::size_t kMaxReplyBytes = 2'097'152;
constexpr std::size_t kMaxProviderMessageBytes = 399;
constexpr std::string_view kNoKey = "no API key saved. Add one in Settings \u2192 AI, or switch back to Velmor AI.";

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

error::AppError unavailable(std::string message) {
    return error::make_error(error::ErrorKind::AIUnavailable, std::move(message));
}
error::AppError invalid_response() { return error::make_error(error::ErrorKind::AIInvalidResponse); }

template <class T>
support::ReadResult<T> refused(std::string text) {
    return tl::unexpected(std::move(text));
}

// A member that may be absent or null, else text.
support::ReadResult<std::optional<std::string>> optional_text(const support::RecordReader& record,
                                                              std::string_view name) {
    const json* value = record.field(name);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto text = support::read_string(*value);
    if (!text) return refused<std::optional<std::string>>(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

// The parts of a 200 reply that are used: its content blocks as read, the stop reason and its explanation.
struct MessageResponse {
    json content = json::array();
    std::optional<std::string> stop_reason;
    std::optional<std::string> explanation;
};

support::ReadResult<void> check_block(const json& block) {
    constexpr std::array<std::string_view, 2> kFields{"type", "text"};
    auto record = support::RecordReader::open(block, "Block", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    auto type = record->required("type");
    if (!type) return tl::unexpected(std::move(type.error()));
    if (auto text = support::read_string(**type); !text) return tl::unexpected(std::move(text.error()));
    if (const json* text = record->field("text"); text != nullptr) {
        if (auto read = support::read_string(*text); !read) return tl::unexpected(std::move(read.error()));
    }
    return {};
}

support::ReadResult<MessageResponse> read_message_response(const json& value) {
    constexpr std::array<std::string_view, 3> kFields{"content", "stop_reason", "stop_details"};
    auto record = support::RecordReader::open(value, "MessageResponse", kFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    MessageResponse response;
    if (const json* content = record->field("content")) {
        if (!content->is_array()) return tl::unexpected(support::invalid_type(*content, "a sequence"));
        for (const json& block : *content) {
            if (auto checked = check_block(block); !checked) return tl::unexpected(std::move(checked.error()));
        }
        response.content = *content;
    }
    auto stop_reason = optional_text(*record, "stop_reason");
    if (!stop_reason) return tl::unexpected(std::move(stop_reason.error()));
    response.stop_reason = std::move(*stop_reason);
    if (const json* details = record->field("stop_details"); details != nullptr && !details->is_null()) {
        constexpr std::array<std::string_view, 1> kDetailFields{"explanation"};
        auto details_record = support::RecordReader::open(*details, "StopDetails", kDetailFields);
        if (!details_record) return tl::unexpected(std::move(details_record.error()));
        auto explanation = optional_text(*details_record, "explanation");
        if (!explanation) return tl::unexpected(std::move(explanation.error()));
        response.explanation = std::move(*explanation);
    }
    return response;
}

// The provider's own message of an error body, when it is 1 to 399 bytes.
std::optional<std::string> provider_message(std::string_view body) {
    constexpr std::array<std::string_view, 1> kBodyFields{"error"};
    constexpr std::array<std::string_view, 1> kErrorFields{"message"};
    const auto parsed = support::parse_strict(body);
    if (!parsed) return std::nullopt;
    const auto record = support::RecordReader::open(*parsed, "ApiErrorBody", kBodyFields);
    if (!record) return std::nullopt;
    const auto error_value = record->required("error");
    if (!error_value) return std::nullopt;
    const auto error_record = support::RecordReader::open(**error_value, "ApiError", kErrorFields);
    if (!error_record) return std::nullopt;
    auto message = optional_text(*error_record, "message");
    if (!message || !*message || (*message)->empty() || (*message)->size() > kMaxProviderMessageBytes) {
        return std::nullopt;
    }
    return std::move(**message);
}

// The 200 reply's record, read after the stop reason's own refusals.
error::Result<ChatResponseWire> read_successful_reply(const std::string& body) {
    auto parsed = support::parse_strict(body);
    auto response = parsed ? read_message_response(*parsed) : refused<MessageResponse>(parsed.error());
    if (!response) return error::fail(invalid_response());
    if (response->stop_reason == "max_tokens") return error::fail(unavailable("the reply was too long to finish"));
    if (response->stop_reason == "refusal") {
        return error::fail(unavailable(response->explanation.value_or("the model declined this request")));
    }
    const std::string text = collect_reply_text(response->content);
    const std::string_view trimmed = support::trim_unicode_whitespace(text);
    if (trimmed.empty()) return error::fail(invalid_response());
    return parse_structured_chat_reply(trimmed);
}

support::HttpSettings own_key_http_settings(const support::HttpEndpoint& provider) {
    return support::HttpSettings{.total_timeout = kProviderTotalTimeout,
                                 .connect_timeout = kProviderConnectTimeout,
                                 .user_agent = std::string(support::kUserAgent),
                                 .ca_bundle_path = provider.ca_bundle_path};
}

// The request's headers; the key's copy in the x-api-key value is wiped by the caller.
struct KeyedHeaders {
    std::vector<support::HttpHeader> headers;
    explicit KeyedHeaders(const vault::SecretBytes& key) {
        headers.reserve(3);
        headers.push_back({"content-type", "application/json"});
        headers.push_back({"x-api-key", std::string(key.text())});
        headers.push_back({"anthropic-version", std::string(kApiVersion)});
    }
    KeyedHeaders(const KeyedHeaders&) = delete;
    KeyedHeaders& operator=(const KeyedHeaders&) = delete;
    ~KeyedHeaders() {
        for (support::HttpHeader& header : headers) vault::wipe_string(header.value);
    }
};

}  // namespace

support::HttpEndpoint ai_provider_endpoint() {
    return {.base_url = support::trim_trailing_slashes(VELMOR_AI_PROVIDER_BASE_URL), .ca_bundle_path = std::nullopt};
}

std::string provider_messages_url(const support::HttpEndpoint& provider) { return provider.base_url + "/v1/messages"; }

std::optional<vault::SecretBytes> read_provider_key(platform::SecretStore& secrets) {
    auto stored = secrets.get(kProviderKeyService, kProviderKeyAccount);
    if (!stored || !stored->has_value()) return std::nullopt;
    vault::SecretBytes key = vault::SecretBytes::copy_of(std::string_view(**stored));
    vault::wipe_string(**stored);
    if (g_utf8_validate_len(key.c_str(), key.size(), nullptr) == FALSE) return std::nullopt;
    return key;
}

bool provider_key_acceptable(std::string_view key) {
    if (key.size() < kShortestKey || key.size() > kLongestKey || !key.starts_with(kProviderKeyPrefix)) return false;
    for (std::size_t pos = 0; pos < key.size();) {
        const auto [c, length] = support::decode_utf8_at(key, pos);
        if (support::is_unicode_white_space(c) || is_control(c)) return false;
        pos += length;
    }
    return true;
}

json structured_reply_schema() {
    const json item{{"type", "object"},
                    {"properties",
                     {{"type", {{"type", "string"}, {"enum", json(kAllowedActions)}}},
                      {"route", {{"type", "string"}}},
                      {"label", {{"type", "string"}}}}},
                    {"required", json::array({"type"})},
                    {"additionalProperties", true}};
    return {{"type", "object"},
            {"properties", {{"reply", {{"type", "string"}}}, {"actions", {{"type", "array"}, {"items", item}}}}},
            {"required", json::array({"reply", "actions"})},
            {"additionalProperties", false}};
}

json own_key_request_body(const std::vector<ChatMessage>& messages, const json& context, std::string_view model) {
    json turns = json::array();
    turns.push_back({{"role", "user"},
                     {"content", std::string(kContextPrefix) +
                                     context.dump(-1, ' ', false, json::error_handler_t::replace)}});
    for (const ChatMessage& message : messages) {
        turns.push_back({{"role", chat_role_text(message.role)}, {"content", message.content}});
    }
    return {{"model", model},
            {"max_tokens", kMaxTokens},
            {"system", system_prompt()},
            {"messages", std::move(turns)},
            {"output_config", {{"effort", "low"}, {"format", {{"type", "json_schema"}, {"schema", structured_reply_schema()}}}}}};
}

std::string collect_reply_text(const json& content) {
    std::string text;
    if (!content.is_array()) return text;
    for (const json& block : content) {
        if (!block.is_object() || block.value("type", "") != "text") continue;
        if (const auto found = block.find("text"); found != block.end() && found->is_string()) {
            text += found->get_ref<const std::string&>();
        }
    }
    return text;
}

error::Result<ChatResponseWire> parse_structured_chat_reply(std::string_view text) {
    const auto parsed = support::parse_strict(text, "actions");
    if (!parsed) {
        logging::warn(kAnthropicTarget, "structured output did not parse as JSON", {{"error", parsed.error()}});
        return error::fail(invalid_response());
    }
    auto wire = read_chat_response(*parsed);
    if (!wire) {
        logging::warn(kAiTarget, "direct provider reply did not match the expected shape", {{"error", wire.error()}});
        return error::fail(invalid_response());
    }
    return std::move(*wire);
}

std::string provider_error_message(int status, std::string_view body, std::optional<std::uint64_t> retry_after) {
    if (status == 400 || status == 422) return provider_message(body).value_or("the provider rejected the request");
    if (status == 401 || status == 403) return "your API key was rejected. Check it in Settings \u2192 AI.";
    if (status == 402) return provider_message(body).value_or("your API account has no credit left");
    if (status == 429) {
        std::string message = "your API account is rate limited.";
        if (retry_after) message += fmt::format(" Try again in {}s.", *retry_after);
        return message;
    }
    if (status >= 500 && status <= 599) return "the provider had an error";
    return fmt::format("the request was rejected ({})", status);
}

error::Result<OwnKeyReply> send_own_key_request(platform::SecretStore& secrets, const support::HttpEndpoint& provider,
                                                const std::vector<ChatMessage>& messages, const json& context,
                                                std::string_view model) {
    const std::optional<vault::SecretBytes> key = read_provider_key(secrets);
    if (!key) return error::fail(unavailable(std::string(kNoKey)));
    const std::optional<std::string> body =
        own_key_request_body(messages, context, model).dump(-1, ' ', false, json::error_handler_t::replace);

    auto client = support::HttpClient::create(own_key_http_settings(provider));
    if (!client) return error::fail(std::move(client.error()));
    const support::HttpResult reply = [&] {
        const KeyedHeaders headers(*key);
        return client->request(support::HttpMethod::Post, provider_messages_url(provider), headers.headers, body,
                               {.max_body_bytes = kMaxReplyBytes, .total_timeout = std::nullopt});
    }();

    if (!reply) {
        const support::HttpFailure& failure = reply.error();
        if (failure.kind == support::HttpFailureKind::BodyTooLarge) return error::fail(invalid_response());
        if (failure.status != 0) return error::fail(unavailable("the response was interrupted"));
        return error::fail(ai_transport_error(failure.kind));
    }
    if (reply->status != 200) {
        std::optional<std::uint64_t> retry_after;
        if (const auto header = reply->header("retry-after")) retry_after = parse_retry_after(*header);
        return error::fail(unavailable(provider_error_message(reply->status, reply->body, retry_after)));
    }
    auto wire = read_successful_reply(reply->body);
    if (!wire) return error::fail(std::move(wire.error()));
    return OwnKeyReply{std::move(*wire), body->size()};
}

}  // namespace velmor::ai
