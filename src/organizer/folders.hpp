// src/organizer/folders.hpp: the four home folders the organizer tidies, where
// they are on this machine, and the listing of one folder's loose files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "filesystem/file_record.hpp"
#include "support/json_reader.hpp"

namespace velmor::platform {
class UserDirs;
}

namespace velmor::organizer {

// In this order; the JSON texts are "downloads", "desktop", "documents", "pictures".
enum class OrganizerFolder { Downloads, Desktop, Documents, Pictures };
inline constexpr std::array kOrganizerFolders{OrganizerFolder::Downloads, OrganizerFolder::Desktop,
                                              OrganizerFolder::Documents, OrganizerFolder::Pictures};

[[nodiscard]] std::string_view organizer_folder_text(OrganizerFolder folder);
// The exact JSON text; anything else is refused with the reader's wording,
// which names the four values.
[[nodiscard]] support::ReadResult<OrganizerFolder> parse_organizer_folder(std::string_view text);
// The command argument `folder` (a string, or the reader's one-key map form).
[[nodiscard]] support::ReadResult<OrganizerFolder> read_organizer_folder(const nlohmann::json& value);
// Sets the member "folder" of `object` to the folder's JSON text.
void json_write_folder_field(nlohmann::ordered_json& object, OrganizerFolder folder);

// Where the folder is: the user-dirs.dirs entry when it lies strictly inside
// `home`, else `home` joined with Downloads, Desktop, Documents or Pictures.
// The home folder itself is how a user switches a folder off, and is never
// the organizer's to flatten.
[[nodiscard]] std::string organizer_folder_path(OrganizerFolder folder, const std::string& home,
                                                const platform::UserDirs& dirs);
// The same for the current user, reading user-dirs.dirs afresh.
[[nodiscard]] std::string organizer_folder_path(OrganizerFolder folder);

struct FolderListing {
    std::vector<filesystem::FileRecord> files;  // at most kMaxListedFiles, by name in byte order
    std::vector<std::string> subfolders;        // names, in byte order
};

inline constexpr std::size_t kMaxListedFiles = 2000;

// The top level of `folder`: regular files and the names of subfolders.
// Hidden names, packages, links and special files are left out; once
// kMaxListedFiles files are met the rest are skipped silently. Only a folder
// that cannot be opened fails.
[[nodiscard]] error::Result<FolderListing> list_folder_for_plan(const std::string& folder);

}  // namespace velmor::organizer
