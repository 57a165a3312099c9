// The message format between the page's runtime script and the shell: what a
// page sends for one call, the envelope it gets back, and the script itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "error/error.hpp"

namespace velmor::shell {

// The page's global runtime marker; its presence tells the front end it runs
// inside the desktop shell.
inline constexpr std::string_view kRuntimeMarker = "__VELMOR__";
// The name of the script message handler the runtime posts to.
inline constexpr std::string_view kMessageHandlerName = "velmor";

// One call as the page sent it: {"cmd": name, "args": "<JSON text>"} or
// {"cmd": name, "bytes": [0-255, …]}.
struct BridgeMessage {
    std::string command;
    std::variant<nlohmann::json, commands::BytesPayload> payload;
};

// The members of the page's message the shell looks at, as it found them.
// The shell reads them off the script value one by one, so the message as a
// whole never becomes text; `args_text` belongs to the reader, which wipes it.
struct BridgeMessageMembers {
    enum class Args { Absent, Text, NotText };

    bool is_object = false;
    std::optional<std::string> command;  // "cmd", when it is a string
    Args args = Args::Absent;
    std::string_view args_text;          // "args", when it is a string
    std::optional<nlohmann::json> bytes;  // "bytes", when it is there at all
};

// The call the members make. The arguments are read so that no copy of their
// text is left behind; the caller wipes the parsed payload once done.
[[nodiscard]] error::Result<BridgeMessage> read_bridge_message(const BridgeMessageMembers& members);
// The same for a message given as JSON text.
[[nodiscard]] error::Result<BridgeMessage> parse_bridge_message(std::string_view message_json);

// {"ok":true,"value":<json>} or {"ok":false,"error":<json>}; `json` must be JSON text.
// The page receives the envelope as this text and parses it itself.
[[nodiscard]] std::string reply_envelope(bool ok, std::string_view json);
// An error reply whose value is a plain string ("Command x not found").
[[nodiscard]] std::string error_text_envelope(std::string_view text);

// Text that may carry a secret (a call's arguments, an envelope holding a
// revealed password): its whole buffer is zeroed when it goes, and so is what
// a move leaves behind, whether or not the text was ever used.
class WipedText {
public:
    explicit WipedText(std::string text) noexcept;
    WipedText(const WipedText&) = default;
    WipedText(WipedText&&) noexcept = default;
    WipedText& operator=(const WipedText&) = delete;
    WipedText& operator=(WipedText&&) = delete;
    ~WipedText();

    [[nodiscard]] const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

// One entry of an open-file dialog's `filters` option: its name and the glob
// patterns that match its extensions.
struct FileDialogFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// The `filters` of a dialog's options ([{name, extensions: ["json", …]}]) as
// glob patterns that match an extension in any letter case ("*.[jJ][sS][oO][nN]").
// An extension of anything but letters, digits, "-" and "_" is dropped, so a
// page cannot hand the chooser a glob of its own; a filter left without
// extensions is dropped whole.
[[nodiscard]] std::vector<FileDialogFilter> file_dialog_filters(const nlohmann::json& options);

// Runs at document start in every frame: freezes Object.prototype, then
// defines the frozen runtime marker with invoke(cmd, args) and listen(event, handler).
[[nodiscard]] std::string_view runtime_script();

// The body run in the page for one event; arguments `event` and `payload` (JSON text).
[[nodiscard]] std::string_view event_delivery_script();

}  // namespace velmor::shell
