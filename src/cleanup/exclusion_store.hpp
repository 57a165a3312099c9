// Reading the user's exclusions from the database into the safety policy.
#pragma once

#include <vector>

#include "cleanup/exclusions.hpp"
#include "error/error.hpp"

namespace velmor::database { struct Db; }
namespace velmor::filesystem { class SafetyPolicy; }

namespace velmor::cleanup {

// Every stored exclusion, newest first.
[[nodiscard]] error::Result<std::vector<Exclusion>> load_exclusions(database::Db& db);
// load_exclusions, then replace the policy's list; on error the old list stays.
[[nodiscard]] error::Result<void> reload_exclusions(database::Db& db, filesystem::SafetyPolicy& policy);

}  // namespace velmor::cleanup
