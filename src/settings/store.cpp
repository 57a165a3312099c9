/*
 * Keeps the settings as one JSON text in a single database row. save_settings validates and
 * serializes before it takes db.mutex, so a refused record never reaches the database.
 * load_settings copies the text out under the mutex and parses it afterwards, without checking the
 * limits again.
 */
#include "settings/store.hpp"

#include <mutex>

#include "database/connection.hpp"
#include "support/time.hpp"

namespace velmor::settings {

error::Result<void> save_settings(database::Db& db, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid;
    const std::string text = write_settings_json(settings);
    std::lock_guard lock(db.mutex);
    // The upsert overwrites the existing "app" row, so repeated saves never add a second one.
    auto written = db.connection.run(
        "INSERT INTO settings(key, value_json, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(key) DO UPDATE SET "
        "value_json = excluded.value_json, updated_at = excluded.updated_at",
        std::string_view("app"), text, support::now_rfc3339());
    if (!written) return error::fail(std::move(written.error()));
    return {};
}

error::Result<Settings> load_settings(database::Db& db) {
    // Declared outside the block so the text outlives the lock; it stays empty when no row exists.
    std::optional<std::string> stored;
    {
        std::lock_guard lock(db.mutex);
        auto row = database::query_optional(
            db.connection, "SELECT value_json FROM settings WHERE key = ?1",
            [](database::Statement& statement) -> error::Result<std::string> { return statement.column_text(0); },
            std::string_view("app"));
        if (!row) return error::fail(std::move(row.error()));
        stored = std::move(*row);
    }
    // Parsed after the mutex is released; an unreadable document gives the defaults silently.
    if (!stored) return default_settings();
    auto read = read_settings_text(*stored);
    return read ? std::move(*read) : default_settings();
}

}  // namespace velmor::settings
