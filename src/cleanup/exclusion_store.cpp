#include "cleanup/exclusion_store.hpp"

#include <mutex>

#include "database/connection.hpp"
#include "filesystem/safety.hpp"

namespace velmor::cleanup {

error::Result<std::vector<Exclusion>> load_exclusions(database::Db& db) {
    std::lock_guard lock(db.mutex);
    return database::query_all(
        db.connection, "SELECT id, kind, value, note, created_at FROM exclusions ORDER BY created_at DESC",
        [](database::Statement& row) -> error::Result<Exclusion> {
            Exclusion exclusion;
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
            exclusion.id = std::move(*id);
            exclusion.kind = exclusion_kind_from_stored_text(*kind);
            exclusion.value = std::move(*value);
            exclusion.note = std::move(*note);
            exclusion.created_at = std::move(*created);
            return exclusion;
        });
}

error::Result<void> reload_exclusions(database::Db& db, filesystem::SafetyPolicy& policy) {
    auto exclusions = load_exclusions(db);  // the database mutex is released before the policy's lock
    if (!exclusions) return error::fail(std::move(exclusions.error()));
    policy.set_exclusions(std::move(*exclusions));
    return {};
}

}  // namespace velmor::cleanup
