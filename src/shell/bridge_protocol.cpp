/*
 * Turns what a page posts into a command call, and the outcome into text the page can parse. The
 * script posts a command name with either JSON argument text or a byte list; read_bridge_message
 * checks those parts, and parse_bridge_message picks the same parts out of JSON text before
 * handing them to it. The envelope built for the reply is what invoke in the script unpacks,
 * resolving on ok and otherwise rejecting. Dialog options are turned into glob patterns separately
 * from this path. The free functions keep no state between calls; the script holds its listeners
 * in the page.
 */
#include "shell/bridge_protocol.hpp"

#include <cctype>
#include <optional>

#include "support/json_reader.hpp"
#include "support/secret_json.hpp"
#include "support/scope_exit.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::shell {
namespace {

// listen stores the handler before it asks the shell, so an event that arrives ahead of the reply
// still reaches it; a refusal takes it out again. deliver parses the payload once, so the handlers
// share one object, and it loops over a copy of the list, so a handler that unsubscribes midway
// does not disturb the loop. One that throws is logged and the rest still run. In bytesOf, a typed
// array over part of a buffer sends just its own range.
constexpr std::string_view kRuntimeScript = R"JS((() => {
  'use strict';
  // Before any page script: no script may add to or change the base prototype.
  Object.freeze(Object.prototype);
  if (Object.prototype.hasOwnProperty.call(window, '__VELMOR__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmor;
  if (!channel) return;
  // Captured now, so a page script replacing them later changes nothing here.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const unexpected = 'An unexpected error occurred.';
  const listeners = new Map();
  let nextListenerId = 1;

  const bytesOf = (value) => {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) {
      return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    }
    return null;
  };

  // Resolves with the command's reply; rejects with its error value (an error
  // record, or a plain string for refusals and argument errors).
  const invoke = (cmd, args) => {
    const bytes = bytesOf(args);
    const message = bytes !== null
      ? { cmd: String(cmd), bytes }
      : { cmd: String(cmd), args: stringify(args === undefined ? {} : args) };
    return post(message).then((text) => {
      const envelope = typeof text === 'string' ? parse(text) : null;
      if (envelope !== null && typeof envelope === 'object') {
        if (envelope.ok === true) return envelope.value;
        if ('error' in envelope) throw envelope.error;
      }
      throw unexpected;
    });
  };

  // Resolves to the unsubscribe operation once the shell has accepted the listener.
  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      return Promise.reject(new TypeError('listen(event, handler) needs an event name and a function'));
    }
    const id = nextListenerId++;
    let byId = listeners.get(event);
    if (byId === undefined) {
      byId = new Map();
      listeners.set(event, byId);
    }
    byId.set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(() => {
      let subscribed = true;
      return () => {
        if (!subscribed) return;
        subscribed = false;
        byId.delete(id);
        invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
      };
    }, (error) => {
      byId.delete(id);
      throw error;
    });
  };

  const deliver = (event, payloadJson) => {
    const byId = listeners.get(event);
    if (byId === undefined) return;
    const payload = parse(payloadJson);
    for (const handler of Array.from(byId.values())) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const runtime = Object.create(null);
  Object.defineProperty(runtime, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(runtime, 'listen', { value: listen, enumerable: true });
  Object.defineProperty(runtime, 'deliver', { value: deliver, enumerable: false });
  Object.freeze(runtime);
  Object.defineProperty(window, '__VELMOR__', { value: runtime, enumerable: false, configurable: false, writable: false });
})();
)JS";

// The payload stays JSON text here because deliver parses it. In a frame without the runtime the
// event is dropped without an error.
constexpr std::string_view kEventDeliveryScript =
    "const runtime = window.__VELMOR__; if (runtime) runtime.deliver(event, payload);";

error::AppError malformed(std::string message) { return error::invalid_argument_error(std::move(message)); }

}  // namespace

// The first failed check decides the error. Bytes win over arguments: when both are present, args
// is not looked at, not even for its type.
error::Result<BridgeMessage> read_bridge_message(const BridgeMessageMembers& members) {
    if (!members.is_object) {
        return error::fail(malformed("bridge message is not an object"));
    }
    if (!members.command) {
        return error::fail(malformed("bridge message has no command name"));
    }
    // Absent args leave this empty object in place, the same payload that results when the
    // script's invoke is called without arguments.
    BridgeMessage parsed{*members.command, nlohmann::json::object()};
    if (members.bytes) {
        const nlohmann::json& bytes = *members.bytes;
        if (!bytes.is_array()) {
            return error::fail(malformed("bridge message bytes are not a list"));
        }
        commands::BytesPayload payload;
        payload.bytes.reserve(bytes.size());
        for (const nlohmann::json& byte : bytes) {
            // The test is on how the number is stored as well as its value: from parsed text 255
            // passes, while 256, -1 and 1.0 are refused. A list built in C++ from signed ints is
            // refused too, even for 7. The range check must precede the cast, which would turn 256
            // into 0.
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
                return error::fail(malformed("bridge message bytes are not bytes"));
            }
            payload.bytes.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
        }
        parsed.payload = std::move(payload);
        return parsed;
    }
    if (members.args == BridgeMessageMembers::Args::NotText) {
        return error::fail(malformed("bridge message arguments are not JSON text"));
    }
    if (members.args == BridgeMessageMembers::Args::Text) {
        // Read with the nesting limit: a command on a thread of its own copies
        // its arguments, once per level.
        auto value = support::parse_strict_secret(members.args_text);
        // The error text is fixed and quotes none of the arguments, which may hold a secret.
        if (!value) return error::fail(malformed("bridge message arguments are not valid JSON"));
        parsed.payload = std::move(*value);
    }
    return parsed;
}

error::Result<BridgeMessage> parse_bridge_message(std::string_view message_json) {
    auto read = support::parse_strict_secret(message_json);
    // Its "args" text holds the call's arguments, a password among them: the
    // parsed payload is a copy, so this one is wiped on every way out.
    const support::ScopeExit wipe_message([&read] {
        // The guard is declared after read, so this runs while read still exists, and after the
        // returned message has been built from it.
        if (read) support::wipe_json_strings(*read);
    });
    BridgeMessageMembers members;
    members.is_object = read && read->is_object();
    // Text that failed to parse also ends here, so broken JSON and a valid non-object such as [1]
    // give the same error.
    if (!members.is_object) return read_bridge_message(members);
    const nlohmann::json& message = *read;
    if (const auto command = message.find("cmd"); command != message.end() && command->is_string()) {
        members.command = command->get<std::string>();
    }
    if (const auto args = message.find("args"); args != message.end()) {
        members.args = args->is_string() ? BridgeMessageMembers::Args::Text : BridgeMessageMembers::Args::NotText;
        // A view into read, not a copy: read must stay unchanged until read_bridge_message has
        // returned.
        if (args->is_string()) members.args_text = args->get_ref<const std::string&>();
    }
    // An explicit null counts as present, so {"cmd":"x","bytes":null} is refused as not a list
    // instead of falling back to args.
    if (const auto bytes = message.find("bytes"); bytes != message.end()) members.bytes = *bytes;
    return read_bridge_message(members);
}

// The text goes in unchecked: "7" with ok set yields {"ok":true,"value":7}. A caller with no value
// to report has to pass null to keep the envelope parseable.
std::string reply_envelope(bool ok, std::string_view json) {
    const std::string_view head = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    std::string envelope;
    envelope.reserve(head.size() + json.size() + 1);  // the value is copied once, megabytes or not
    envelope.append(head);
    envelope.append(json);
    envelope.push_back('}');
    return envelope;
}

std::string error_text_envelope(std::string_view text) {
    // Without the replace handler dump throws on text that is not valid UTF-8; with it, bad bytes
    // become U+FFFD. Going through a JSON string also escapes quotes and line breaks.
    return reply_envelope(false, nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The parameter is wiped too, since a short string is stored inside the object itself and moving
// it copies the characters.
WipedText::WipedText(std::string text) noexcept : text_(std::move(text)) { vault::wipe_string(text); }

// The defaulted move needs no wiping of its own, because the moved-from object still comes through
// here.
WipedText::~WipedText() { vault::wipe_string(text_); }

namespace {

// "*.Json" → "*.[jJ][sS][oO][nN]"; nullopt for an extension that is empty or
// holds anything a glob could read as a pattern.
std::optional<std::string> any_case_pattern(std::string_view extension) {
    if (extension.empty()) {
        return std::nullopt;
    }
    std::string pattern = "*.";
    for (const char raw : extension) {
        // Without the cast, bytes above 127 are negative where char is signed, and isalpha is
        // undefined for them.
        const auto c = static_cast<unsigned char>(raw);
        if (std::isalpha(c) != 0) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (std::isdigit(c) != 0 || raw == '-' || raw == '_') {
            pattern += raw;
        } else {
            // One unfit character rejects the whole extension: "tar.gz" yields nothing, "mp3"
            // yields "*.[mM][pP]3".
            return std::nullopt;
        }
    }
    return pattern;
}

}  // namespace

std::vector<FileDialogFilter> file_dialog_filters(const nlohmann::json& options) {
    std::vector<FileDialogFilter> filters;
    // The contains test must come first: operator[] on a const object is undefined for a missing
    // key.
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) {
        return filters;
    }
    for (const nlohmann::json& entry : options["filters"]) {
        if (!entry.is_object() || !entry.contains("extensions") || !entry["extensions"].is_array()) {
            continue;
        }
        // A missing or non-string name does not cost the filter; it goes on with an empty one.
        FileDialogFilter filter{entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "", {}};
        for (const nlohmann::json& extension : entry["extensions"]) {
            if (!extension.is_string()) {
                continue;
            }
            if (auto pattern = any_case_pattern(extension.get<std::string>())) {
                filter.patterns.push_back(std::move(*pattern));
            }
        }
        if (!filter.patterns.empty()) {
            filters.push_back(std::move(filter));
        }
    }
    return filters;
}

std::string_view runtime_script() { return kRuntimeScript; }
std::string_view event_delivery_script() { return kEventDeliveryScript; }

}  // namespace velmor::shell
