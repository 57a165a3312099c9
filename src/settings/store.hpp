// Reading and writing the stored settings document (key "app").
#pragma once

#include "error/error.hpp"
#include "settings/settings.hpp"

namespace velmor::database { struct Db; }

namespace velmor::settings {

// Validates, then upserts the row under the database mutex. Nothing is stored on a refusal.
[[nodiscard]] error::Result<void> save_settings(database::Db& db, const Settings& settings);
// The stored record, or the defaults when there is no row or it cannot be read.
// Only a database failure is an error.
[[nodiscard]] error::Result<Settings> load_settings(database::Db& db);

}  // namespace velmor::settings
