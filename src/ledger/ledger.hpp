// The privacy ledger: one row for every request that sends data off the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::ledger {

// Inserts one entry (new id, field paths as a compact JSON array, now as created_at).
[[nodiscard]] error::Result<void> record_privacy_event(database::Db& db, std::string_view kind,
                                                       std::string_view destination,
                                                       const std::vector<std::string>& field_paths,
                                                       std::uint64_t byte_count, std::string_view purpose);

}  // namespace velmor::ledger
