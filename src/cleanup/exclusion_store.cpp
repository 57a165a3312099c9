/*
 * Keeps the user's exclusions in the database and mirrors them into the safety policy. A new value
 * is trimmed, checked by the rule of its kind, written with an upsert and read back. Adding and
 * removing both end in a full reload, so the policy's list is replaced from the table rather than
 * patched. The database mutex guards each group of statements and has to be released before the
 * reload, which takes it again.
 */
#include "cleanup/exclusion_store.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "filesystem/safety.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace velmor::cleanup {
namespace {

constexpr std::size_t kMaxExtensionBytes = 16;
constexpr std::size_t kMaxApplicationBytes = 255;

// Plain ranges do not depend on the locale, and the bytes of a multi-byte UTF-8 character fall
// outside all three, so "é" is rejected.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Columns are read by position, so both SELECT statements that use this reader must keep the order
// id, kind, value, note, created_at. The note alone may be NULL.
error::Result<filesystem::Exclusion> read_exclusion(database::Statement& row) {
    auto id = row.column_text(0);
    auto kind = row.column_text(1);
    auto value = row.column_text(2);
    auto note = row.column_optional_text(3);
    auto created = row.column_text(4);
    if (!id) return error::fail(id.error());
    if (!kind) return error::fail(kind.error());
    if (!value) return error::fail(value.error());
    if (!note) return error::fail(note.error());
    if (!created) return error::fail(created.error());
    return filesystem::Exclusion{std::move(*id), filesystem::exclusion_kind_from_stored_text(*kind), std::move(*value),
                                 std::move(*note), std::move(*created)};
}

// Only a leading "~/" is expanded. A bare "~" or "~name/x" goes on unchanged and is refused as not
// absolute.
error::Result<std::string> normalize_path_value(std::string_view text, std::string_view home) {
    std::string expanded =
        text.starts_with("~/") ? support::join_path(std::string(home), text.substr(2)) : std::string(text);
    auto normalized = support::normalize_absolute_path(expanded);
    if (!normalized) return error::fail(error::invalid_path_error("exclusion must be an absolute path"));
    // Tested after normalising, so that other spellings that come down to "/" are refused too.
    if (*normalized == "/") {
        return error::fail(error::invalid_path_error("the whole disk is already protected from removal"));
    }
    return error::display_text(*normalized);
}

// All leading dots go, not just the first: "..JPG" becomes "jpg". An inner dot fails the character
// test, so "tar.gz" is refused, and so is a value of dots alone, which ends up empty.
error::Result<std::string> normalize_extension_value(std::string_view text) {
    while (text.starts_with('.')) text.remove_prefix(1);
    // Lower-casing before storage lets "JPG" and "jpg" meet in the same row.
    std::string extension = support::ascii_lower(text);
    const bool valid = !extension.empty() && extension.size() <= kMaxExtensionBytes &&
                       std::all_of(extension.begin(), extension.end(), is_ascii_alnum);
    if (!valid) return error::fail(error::invalid_argument_error("extension must be 1–16 letters or digits"));
    return extension;
}

error::Result<std::string> normalize_application_value(std::string_view text) {
    const auto allowed = [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; };
    const bool valid =
        !text.empty() && text.size() <= kMaxApplicationBytes && std::all_of(text.begin(), text.end(), allowed);
    if (!valid) {
        return error::fail(
            error::invalid_argument_error("application must be a bundle identifier like com.vendor.App"));
    }
    return std::string(text);
}

}  // namespace

error::Result<std::vector<filesystem::Exclusion>> load_exclusions(database::Db& db) {
    std::lock_guard lock(db.mutex);
    return database::query_all(db.connection,
                               "SELECT id, kind, value, note, created_at FROM exclusions ORDER BY created_at DESC",
                               read_exclusion);
}

error::Result<void> reload_exclusions(database::Db& db, filesystem::SafetyPolicy& policy) {
    auto exclusions = load_exclusions(db);  // the database mutex is released before the policy's lock
    if (!exclusions) return error::fail(std::move(exclusions.error()));
    policy.set_exclusions(std::move(*exclusions));
    return {};
}

error::Result<std::string> normalize_exclusion_value(filesystem::ExclusionKind kind, std::string_view value,
                                                     std::string_view home) {
    // Trimming has to come before the rules: a leading space would hide the dot of " .jpg" from
    // the loop that strips it.
    const std::string_view trimmed = support::trim_unicode_whitespace(value);
    // Without a default label the compiler can warn when a kind is added; until it gets a case, a
    // new kind would be handled as a path.
    switch (kind) {
        case filesystem::ExclusionKind::Extension:
            return normalize_extension_value(trimmed);
        case filesystem::ExclusionKind::Application:
            return normalize_application_value(trimmed);
        case filesystem::ExclusionKind::Path:
            break;
    }
    return normalize_path_value(trimmed, home);
}

error::Result<filesystem::Exclusion> create_exclusion(database::Db& db, filesystem::SafetyPolicy& policy,
                                                      filesystem::ExclusionKind kind, std::string_view value,
                                                      std::optional<std::string> note) {
    auto normalized = normalize_exclusion_value(kind, value, policy.home());
    if (!normalized) return error::fail(std::move(normalized.error()));
    // A long note is shortened, not refused: 250 characters are stored as the first 200.
    if (note) note = std::string(support::first_scalar_values(*note, kMaxExclusionNoteChars));
    const std::string kind_text(filesystem::exclusion_kind_text(kind));
    error::Result<filesystem::Exclusion> stored;
    {
        // One lock covers the write and the read-back, so no other holder of the mutex can change
        // the row in between. The block must close before reload_exclusions, which locks the same
        // mutex.
        std::lock_guard lock(db.mutex);
        // The upsert relies on a uniqueness constraint over (kind, value). On a conflict the new
        // id and time are discarded, and a missing note overwrites the old one with NULL.
        auto written = db.connection.run(
            "INSERT INTO exclusions(id, kind, value, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(kind, value) DO UPDATE SET note = excluded.note",
            support::new_uuid_v4(), kind_text, *normalized, note, support::now_rfc3339());
        if (!written) return error::fail(std::move(written.error()));
        // The stored row: a second add of the same kind and value kept the first id and time.
        stored = database::query_one(
            db.connection, "SELECT id, kind, value, note, created_at FROM exclusions WHERE kind = ?1 AND value = ?2",
            read_exclusion, kind_text, *normalized);
    }
    if (!stored) return stored;
    // An error here comes after the row was written; adding the same exclusion again is harmless
    // and repeats the reload.
    if (auto reloaded = reload_exclusions(db, policy); !reloaded) return error::fail(std::move(reloaded.error()));
    return stored;
}

error::Result<void> remove_exclusion(database::Db& db, filesystem::SafetyPolicy& policy, std::string_view id) {
    {
        std::lock_guard lock(db.mutex);
        auto removed = db.connection.run("DELETE FROM exclusions WHERE id = ?1", id);
        if (!removed) return error::fail(std::move(removed.error()));
        // Nothing was deleted, so the policy's list is still right and the reload is skipped.
        if (*removed == 0) return error::fail(error::make_error(error::ErrorKind::NotFound));
    }
    return reload_exclusions(db, policy);
}

nlohmann::ordered_json write_exclusion_json(const filesystem::Exclusion& exclusion) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = exclusion.id;
    json["kind"] = filesystem::exclusion_kind_text(exclusion.kind);
    json["value"] = exclusion.value;
    // Written as an explicit null, so the key is present with or without a note.
    json["note"] = exclusion.note ? nlohmann::ordered_json(*exclusion.note) : nlohmann::ordered_json(nullptr);
    json["createdAt"] = exclusion.created_at;
    return json;
}

}  // namespace velmor::cleanup
