// src/platform/trash.hpp: the user's Trash, as the cleanup hands items to it
// and takes them back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace velmor::platform {

struct TrashedItem {
    std::string trashed_path;  // where the item is now
    std::string info_path;     // the record of where it came from ("" when the Trash keeps none)
};

// Called with the place the item is about to take, after that place is
// reserved and before the item moves; a failure leaves the item where it is
// and is the move's failure. It may be called again for another place when
// the first turns out to be taken.
using BeforeTrashMove = std::function<error::Result<void>(const TrashedItem& planned)>;

class Trash {
public:
    virtual ~Trash() = default;

    // Moves the entry `name` of the folder `parent_fd` into the Trash of the
    // volume it is on, by rename only: it is never copied and never deleted,
    // and it is moved out of the folder the descriptor holds, whatever its path
    // has become. `parent_path` is that folder's path, as recorded. Failures
    // are AppErrors at `parent_path`/`name` (FileNotFound, PermissionDenied,
    // FileLocked, Internal ...); on failure the item has not moved.
    // `before_move`, when given, learns each planned place first, so that a
    // caller can record it before anything moves.
    [[nodiscard]] virtual error::Result<TrashedItem> move_to_trash(int parent_fd, const std::string& parent_path,
                                                                   const std::string& name,
                                                                   const BeforeTrashMove& before_move = {}) = 0;

    // Whether `path` (absolute, normalised, its parent's links resolved) is a
    // Trash folder of this user or lies inside one. Such an item is not
    // cleaned again: it is already where a cleanup would put it.
    [[nodiscard]] virtual bool holds(std::string_view path) const = 0;

    // Called once an item that was at `trashed_path` is back at
    // `original_path`: drops the Trash's record of it. Never fails the caller.
    virtual void forget_trashed_item(const std::string& trashed_path, const std::string& original_path) = 0;
};

// The freedesktop.org Trash of this user: the home Trash (`$XDG_DATA_HOME/Trash`,
// else `~/.local/share/Trash`) and the Trash folders of other volumes.
[[nodiscard]] std::shared_ptr<Trash> new_desktop_trash();

}  // namespace velmor::platform
