// src/platform/freedesktop_trash.hpp: the Trash of the freedesktop.org Trash
// specification 1.0, as desktop file managers on Linux show and restore it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/trash.hpp"
#include "support/unique_fd.hpp"

namespace velmor::platform {

// `<XDG data folder>/Trash`: `$XDG_DATA_HOME/Trash` when the variable is usable, else `<home>/.local/share/Trash`.
[[nodiscard]] std::string default_home_trash_dir(std::string_view home);

// A Trash folder, open, with its `files` and `info` folders made.
struct TrashDirectory {
    support::UniqueFd fd;
    std::string path;
    // For the Trash of another volume: its top folder, to which the recorded
    // origin is relative. The home Trash records absolute paths.
    std::optional<std::string> topdir;
};

// An item goes to the home Trash when it is on the same device as the home
// Trash folder (or, while that does not exist yet, its nearest existing
// ancestor); otherwise to the Trash of its own volume. Before the move its
// origin and the deletion time are written to `info/NAME.trashinfo`, created
// exclusively; the item then takes the same NAME in `files/`, with ".2", ".3"
// ... added when the name is taken. The move is a rename that never replaces.
class FreedesktopTrash final : public Trash {
public:
    FreedesktopTrash(std::string home_trash_dir, uid_t uid);

    [[nodiscard]] error::Result<TrashedItem> move_to_trash(int parent_fd, const std::string& parent_path,
                                                           const std::string& name,
                                                           const BeforeTrashMove& before_move = {}) override;
    [[nodiscard]] bool holds(std::string_view path) const override;
    void forget_trashed_item(const std::string& trashed_path, const std::string& original_path) override;

    [[nodiscard]] const std::string& home_trash_dir() const { return home_trash_dir_; }

private:
    [[nodiscard]] tl::expected<TrashDirectory, std::error_code> open_trash_for(const std::string& parent_path,
                                                                                dev_t device) const;
    std::string home_trash_dir_;
    uid_t uid_;
};

// The Trash of the volume whose top folder `topdir_fd` (at `topdir`) is:
// `$topdir/.Trash/$uid` when `$topdir/.Trash` is a folder, not a symbolic
// link, with the sticky bit set; otherwise `$topdir/.Trash-$uid`. A missing
// user folder is created with mode 0700. A user folder that is a link, not a
// folder, or owned by another user is refused (the shared one is then passed
// over for `.Trash-$uid`; a refused `.Trash-$uid` fails with EPERM).
[[nodiscard]] tl::expected<TrashDirectory, std::error_code> open_volume_trash(int topdir_fd, const std::string& topdir,
                                                                              uid_t uid);

// The top folder of the volume that holds `folder` (an absolute path without
// links): its highest ancestor on `device`.
[[nodiscard]] std::string find_volume_topdir(const std::string& folder, dev_t device);

// The Path value: every byte other than an unreserved character (RFC 3986) or "/" as %XX.
[[nodiscard]] std::string encode_trash_info_path(std::string_view path);
// The reverse; nothing for a malformed escape.
[[nodiscard]] std::optional<std::string> decode_trash_info_path(std::string_view text);
// The whole .trashinfo file for `path` (absolute, or relative to the volume's top folder).
[[nodiscard]] std::string trash_info_text(std::string_view path, std::string_view deletion_date);
// The Path of a .trashinfo file's text, decoded; nothing when there is none.
[[nodiscard]] std::optional<std::string> trash_info_path(std::string_view text);
// The name the item takes in `files/` at the given attempt (0: its own name),
// cut short at a character boundary so that NAME.trashinfo fits in 255 bytes.
[[nodiscard]] std::string trash_entry_name(std::string_view name, unsigned attempt);

}  // namespace velmor::platform
