/*
 * Puts one revealed vault field on the clipboard and sees to its removal. The command reveals the
 * field, bounds the delay and hands both to copy_to_clipboard, which writes the text and starts a
 * detached thread. The count returned by the write links the two halves: the thread passes it back
 * so that a newer copy is left alone.
 */
#include "vault/copy.hpp"

#include <algorithm>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "logging/log.hpp"
#include "platform/app_handle.hpp"
#include "platform/clipboard.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "vault/reveal.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/state.hpp"

namespace velmor::vault {
namespace {

constexpr std::string_view kLogTarget = "velmor_one_lib::vault";

// The lock covers only the read of the number. A stored 0 becomes 5 and a stored 3600 becomes 300.
std::uint32_t clear_delay_seconds(state::AppState& state) {
    std::uint32_t seconds = 0;
    {
        const std::shared_lock lock(state.settings_mutex);
        seconds = state.settings->vault.clipboard_clear_seconds;
    }
    return std::clamp(seconds, kMinClipboardClearSeconds, kMaxClipboardClearSeconds);
}

}  // namespace

void clear_clipboard_later(const std::shared_ptr<platform::Clipboard>& clipboard, std::uint64_t count,
                           std::chrono::milliseconds delay) {
    // Blocks its thread for the whole delay, so it belongs on a thread of its own.
    std::this_thread::sleep_for(delay);
    clipboard->clear_if_unchanged(count);
}

error::Result<void> copy_to_clipboard(const std::shared_ptr<platform::Clipboard>& clipboard, const SecretBytes& value,
                                      std::chrono::milliseconds delay) {
    const std::optional<std::uint64_t> count = clipboard->write_concealed_text(value.text());
    if (!count) {
        logging::warn(kLogTarget, "the clipboard refused a vault field");
        return error::fail(error::make_error(error::ErrorKind::Internal));
    }
    try {
        // The thread gets its own shared_ptr, which keeps the clipboard object alive after the
        // command has returned. It carries the count and the delay but not the secret.
        std::thread([clipboard, count = *count, delay] { clear_clipboard_later(clipboard, count, delay); }).detach();
    } catch (const std::system_error&) {
        // Without its clearing the secret would stay on the clipboard for good.
        clipboard->clear();
        logging::warn(kLogTarget, "the clipboard clearing could not be scheduled; cleared at once");
        return error::fail(error::make_error(error::ErrorKind::Internal));
    }
    return {};
}

commands::CommandResult vault_copy_field_command(commands::CommandContext& context) {
    auto id = context.args.required("id", support::read_string);
    if (!id) return commands::argument_failure(std::move(id.error()));
    auto field = context.args.required("field", read_vault_field);
    if (!field) return commands::argument_failure(std::move(field.error()));
    const auto value = reveal_vault_field(*context.state->vault, *context.state->db, *id, *field);
    if (!value) return commands::app_failure(value.error());
    const std::uint32_t seconds = clear_delay_seconds(*context.state);
    // There may be no app handle in the context; that ends in the same Internal error as a missing
    // clipboard.
    const std::shared_ptr<platform::Clipboard> clipboard = context.app ? context.app->clipboard() : nullptr;
    if (!clipboard) {
        logging::warn(kLogTarget, "no clipboard to copy a vault field to");
        return commands::app_failure(error::make_error(error::ErrorKind::Internal));
    }
    if (auto copied = copy_to_clipboard(clipboard, *value, std::chrono::seconds(seconds)); !copied) {
        return commands::app_failure(std::move(copied.error()));
    }
    // Replies the bounded value that the thread is using, not the stored setting.
    return nlohmann::ordered_json(seconds);
}

}  // namespace velmor::vault
