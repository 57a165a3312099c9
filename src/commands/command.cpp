/*
 * Finds a named argument in a call's payload and words the refusals; the header's required and
 * optional templates call lookup first, then their reader, and pass a reader's error to refuse.
 */
#include "commands/command.hpp"

#include <fmt/format.h>

namespace velmor::commands {

ArgumentError Args::refuse(std::string_view key, std::string_view detail) const {
    return ArgumentError{
        fmt::format("invalid args `{}` for command `{}`: {}", key, command_, support::refusal_for_key(key, std::string(detail)))};
}

ArgResult<const nlohmann::json*> Args::lookup(std::string_view key, bool optional) const {
    if (std::holds_alternative<BytesPayload>(payload_)) {
        return tl::unexpected(refuse(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
    }
    const nlohmann::json& object = std::get<nlohmann::json>(payload_);
    // JSON that is not an object, such as an array, counts as having no keys: nullptr or the
    // missing-key refusal.
    if (object.is_object()) {
        if (const auto it = object.find(key); it != object.end()) return &*it;
    }
    if (optional) return nullptr;
    return tl::unexpected(refuse(key, fmt::format("command {} missing required key {}", command_, key)));
}

}  // namespace velmor::commands
