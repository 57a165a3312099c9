// src/platform/file_revealer.hpp: showing a file in the desktop's file manager.
#pragma once

#include <memory>
#include <string>

#include "error/error.hpp"

namespace velmor::support { class ProcessRunner; }

namespace velmor::platform {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Shows the item at the absolute `path` (which exists) selected in the file
    // manager. Fails (Internal) only when no way of showing it could be started.
    [[nodiscard]] virtual error::Result<void> reveal(const std::string& path) = 0;
};

// Asks the file manager over the session bus (org.freedesktop.FileManager1
// ShowItems); when there is no bus or no file manager answers, opens the
// item's folder with xdg-open, else `gio open`, run through `runner`.
[[nodiscard]] std::shared_ptr<FileRevealer> new_desktop_file_revealer(
    std::shared_ptr<support::ProcessRunner> runner);

}  // namespace velmor::platform
