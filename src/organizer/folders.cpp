/*
 * Ties each OrganizerFolder value to its JSON text and its place on disk, and lists the loose
 * files a plan can be made from. Two constant tables are indexed by the enum's value, so the enum
 * and both tables must change together. Reading text goes through the JSON reader, while paths
 * come from the user-dirs entry or a default name under the home folder.
 */
#include "organizer/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/path_components.hpp"
#include "filesystem/safety.hpp"
#include "platform/user_dirs.hpp"
#include "support/paths.hpp"
#include "support/unique_handle.hpp"

namespace velmor::organizer {
namespace {

// Where each folder lives on the two systems: platform::UserDirs names both
// homes (the macOS folder, the key of user-dirs.dirs and its default name).
struct FolderNames {
    std::string_view text;
    platform::UserFolder user_folder;
};
// Entries stand in the order of OrganizerFolder, because names_of indexes this table with the
// enum's value.
constexpr std::array<FolderNames, 4> kFolderNames{{
    {"downloads", platform::UserFolder::Download},
    {"desktop", platform::UserFolder::Desktop},
    {"documents", platform::UserFolder::Documents},
    {"pictures", platform::UserFolder::Pictures},
}};
// The same order again: the reader's index into this list is cast straight to OrganizerFolder.
constexpr std::array<std::string_view, 4> kFolderTexts{"downloads", "desktop", "documents", "pictures"};

const FolderNames& names_of(OrganizerFolder folder) { return kFolderNames[static_cast<std::size_t>(folder)]; }

using DirectoryStream = std::unique_ptr<DIR, support::Releaser<::closedir>>;

}  // namespace

std::string_view organizer_folder_text(OrganizerFolder folder) { return names_of(folder).text; }

support::ReadResult<OrganizerFolder> read_organizer_folder(const nlohmann::json& value) {
    auto index = support::read_unit_enum(value, kFolderTexts);
    if (!index) return tl::unexpected(std::move(index.error()));
    return static_cast<OrganizerFolder>(*index);
}

support::ReadResult<OrganizerFolder> parse_organizer_folder(std::string_view text) {
    // Wrapping the text as a JSON string gives both entry points one reader, and so the same
    // refusals.
    return read_organizer_folder(nlohmann::json(std::string(text)));
}

void json_write_folder_field(nlohmann::ordered_json& object, OrganizerFolder folder) {
    object["folder"] = organizer_folder_text(folder);
}

std::string organizer_folder_path(OrganizerFolder folder, const std::string& home, const platform::UserDirs& dirs) {
    const platform::UserFolderNames& names = platform::user_folder_names(names_of(folder).user_folder);
    const auto normal_home = support::normalize_absolute_path(home);
    if (const auto entry = dirs.entry(names.key); entry && normal_home) {
        const auto normal = support::normalize_absolute_path(*entry);
        const auto below = normal ? support::relative_below(*normal, *normal_home) : std::nullopt;
        // With home /home/u, an entry /home/u/Files is used, while /home/u (nothing below) and
        // /srv/files (not below) both fall through to the default name.
        if (below && !below->empty()) return *normal;
    }
    return support::join_path(normal_home.value_or(home), names.default_name);
}

std::string organizer_folder_path(OrganizerFolder folder) {
    const std::string home = support::home_dir_or_root();
    return organizer_folder_path(folder, home, platform::UserDirs::read(home));
}

error::Result<FolderListing> list_folder_for_plan(const std::string& folder) {
    const DirectoryStream stream(::opendir(folder.c_str()));
    if (!stream) return error::fail(error::app_error_from_errno_at_path(errno, folder));
    FolderListing listing;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with('.')) continue;  // hidden entries, "." and ".." alike
        std::string path = support::join_path(folder, name);
        const auto metadata = filesystem::read_own_metadata(path);
        // An entry whose metadata cannot be read, such as one deleted since readdir returned it,
        // is skipped and does not fail the listing.
        if (!metadata) continue;
        if (S_ISDIR(metadata->stx_mode)) {
            // A package is one document to the user: neither a file to move nor a folder to name.
            if (!filesystem::is_package_path(path)) listing.subfolders.push_back(error::display_text(name));
        } else if (S_ISREG(metadata->stx_mode) && listing.files.size() < kMaxListedFiles) {
            listing.files.push_back(filesystem::read_file_record(std::move(path), *metadata));
        }
    }
    // Sorting comes after the cap, so in a larger folder the files kept are the first ones readdir
    // returned, not the first by name.
    std::stable_sort(listing.files.begin(), listing.files.end(),
                     [](const filesystem::FileRecord& a, const filesystem::FileRecord& b) { return a.name < b.name; });
    std::sort(listing.subfolders.begin(), listing.subfolders.end());
    return listing;
}

}  // namespace velmor::organizer
