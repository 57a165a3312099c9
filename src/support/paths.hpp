// Where the application keeps its files. None of these touches the disk.
#pragma once

#include <optional>
#include <string>

namespace velmor::support {

// HOME when set and not empty, else the password database's entry for our uid.
[[nodiscard]] std::optional<std::string> home_dir();
// home_dir(), or "/" when none is known.
[[nodiscard]] std::string home_dir_or_root();
// <home or "/">/Library/Application Support/ai.velmor.one
[[nodiscard]] std::string app_data_dir();
// app_data_dir()/velmor.db
[[nodiscard]] std::string database_path();
// app_data_dir()/Quarantine
[[nodiscard]] std::string quarantine_dir();

// Appends one component with a single "/" between them.
[[nodiscard]] std::string join_path(std::string base, std::string_view component);

}  // namespace velmor::support
