// Copying one vault field to the desktop clipboard, marked concealed, and
// clearing it again after the configured delay unless something newer has
// been copied by then.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "commands/command.hpp"
#include "error/error.hpp"

namespace velmor::platform { class Clipboard; }

namespace velmor::vault {

class SecretBytes;

// The setting is kept within these bounds when saved; they are applied again
// at use, so a hand-edited settings file cannot keep a secret up for hours.
inline constexpr std::uint32_t kMinClipboardClearSeconds = 5;
inline constexpr std::uint32_t kMaxClipboardClearSeconds = 300;

// Writes `value` and starts the thread that clears it after `delay`. A refused
// write, or a clearing that cannot be scheduled (the clipboard is then
// cleared at once), is Internal.
[[nodiscard]] error::Result<void> copy_to_clipboard(const std::shared_ptr<platform::Clipboard>& clipboard,
                                                   const SecretBytes& value, std::chrono::milliseconds delay);

// Sleeps for `delay`, then clears the clipboard if its count is still `count`.
void clear_clipboard_later(const std::shared_ptr<platform::Clipboard>& clipboard, std::uint64_t count,
                           std::chrono::milliseconds delay);

// "id", "field"; replies the seconds after which the clipboard is cleared.
commands::CommandResult vault_copy_field_command(commands::CommandContext& context);

}  // namespace velmor::vault
