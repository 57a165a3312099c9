// The local item versions that a sync pull deleted or replaced, kept by the
// pull before it wrote, and reviewed here with the vault key: a replacement
// that does not open is undone, a deleted version becomes a conflict copy the
// user can restore or discard, and copies known to be superfluous go after 30 days.
#pragma once

#include <chrono>
#include <cstdint>

#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::vault {

struct VaultState;

// How long a superseded version is kept once its replacement has opened.
inline constexpr std::chrono::hours kSupersededRetention{24 * 30};

struct SupersededReview {
    std::uint64_t restored = 0;         // replacements that did not open, undone
    std::uint64_t kept_as_conflicts = 0;  // deleted versions now listed among the conflict copies
    std::uint64_t purged = 0;
};

// Needs an unlocked vault (VaultLocked otherwise). An undone replacement is
// stored again as an existing item, so it takes a seq above the one the
// service sent and is marked for upload: the next push puts the good version
// back on the service and every peer accepts it. Logged as a warning without
// ids or contents.
[[nodiscard]] error::Result<SupersededReview> review_superseded_items(VaultState& vault, database::Db& db);

}  // namespace velmor::vault
