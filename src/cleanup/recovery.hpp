// src/cleanup/recovery.hpp: at start-up, the records of cleanups, undos and
// restores that a crash cut short are made to say what the disk shows.
#pragma once

#include <cstddef>

#include "error/error.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::platform {
class Trash;
}

namespace velmor::cleanup {

// Settles what a run cut short left:
// - a cleanup's pending item is "done" when it is at its recorded place in the
//   Trash and gone from its origin; any other was not moved and is dropped
//   (with the Trash's record of a place it never took), and the operation's
//   totals are counted again from its items;
// - an item left "restoring" by an undo or restore is "restored" when it is
//   back at its origin and gone from its recorded place, else it keeps the
//   state it had ("done" or "restore_failed"), or becomes "restore_failed"
//   when it is in neither place;
// - an operation whose undo ended before its own status was written gets the
//   status its items call for.
// Returns the number of operations changed.
[[nodiscard]] error::Result<std::size_t> finish_interrupted_cleanups(database::Db& db, platform::Trash& trash);

}  // namespace velmor::cleanup
