// Reading the user's exclusions from the database into the safety policy, and
// adding and removing them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "filesystem/exclusion.hpp"

namespace velmor::database { struct Db; }
namespace velmor::filesystem { class SafetyPolicy; }

namespace velmor::cleanup {

// A note keeps at most this many characters (code points).
inline constexpr std::size_t kMaxExclusionNoteChars = 200;

// Every stored exclusion, newest first.
[[nodiscard]] error::Result<std::vector<filesystem::Exclusion>> load_exclusions(database::Db& db);
// load_exclusions, then replace the policy's list; on error the old list stays.
[[nodiscard]] error::Result<void> reload_exclusions(database::Db& db, filesystem::SafetyPolicy& policy);

// The value as stored, or the refusal the user reads: a path ("~/" is the
// home folder) normalised and never "/", an extension without its leading
// dots and lower-cased, an application identifier as typed. `value` is trimmed first.
[[nodiscard]] error::Result<std::string> normalize_exclusion_value(filesystem::ExclusionKind kind,
                                                                   std::string_view value,
                                                                   std::string_view home);

// Validates and stores the exclusion, then reloads the policy's list. An
// exclusion with the same kind and value keeps its id and creation time and
// takes the new note. The result is the row as stored.
[[nodiscard]] error::Result<filesystem::Exclusion> create_exclusion(database::Db& db,
                                                                    filesystem::SafetyPolicy& policy,
                                                                    filesystem::ExclusionKind kind,
                                                                    std::string_view value,
                                                                    std::optional<std::string> note);

// Deletes the exclusion (NotFound when no row has the id), then reloads the list.
[[nodiscard]] error::Result<void> remove_exclusion(database::Db& db, filesystem::SafetyPolicy& policy,
                                                   std::string_view id);

// {"id", "kind", "value", "note", "createdAt"} in this order.
[[nodiscard]] nlohmann::ordered_json write_exclusion_json(const filesystem::Exclusion& exclusion);

}  // namespace velmor::cleanup
