// The clipboard on GTK: the CLIPBOARD selection (never PRIMARY), text offered
// with the KDE password-manager hint so clipboard managers leave it out.
#pragma once

#include <memory>

#include "platform/clipboard.hpp"

namespace velmor::shell {

// Every call is carried to the main loop and awaited; the caller must not be
// on the main loop itself.
[[nodiscard]] std::shared_ptr<platform::Clipboard> make_gtk_clipboard();

}  // namespace velmor::shell
