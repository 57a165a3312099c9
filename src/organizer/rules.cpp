/*
 * Proposes moves for one folder by fixed rules on file name, kind and time, then has them checked
 * and caches the resulting plan. The rules look only at the listing and never at what already
 * exists at a destination; clashes and unsafe paths are left to validate_plan_operations.
 * Screenshots are tried first, then the year rule in Pictures or the kind rule elsewhere, and a
 * file that no rule claims stays out of the plan.
 */
#include "organizer/rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "platform/user_dirs.hpp"
#include "support/paths.hpp"

namespace velmor::organizer {
namespace {

// Matched case-sensitively, the trailing space included.
constexpr std::array<std::string_view, 3> kScreenshotPrefixes{"Screenshot ", "Screen Shot ", "CleanShot "};
constexpr std::string_view kScreenshotReason = "Screenshot \u2014 filed by month in Pictures/Screenshots";
// Each rule has one fixed confidence, whatever the file: highest for screenshots, lowest for
// filing by year.
constexpr float kScreenshotConfidence = 0.97F;
constexpr float kKindConfidence = 0.9F;
constexpr float kYearConfidence = 0.8F;

bool is_screenshot(std::string_view name) {
    const bool has_prefix = std::any_of(kScreenshotPrefixes.begin(), kScreenshotPrefixes.end(),
                                        [&](std::string_view prefix) { return name.starts_with(prefix); });
    if (!has_prefix || name.size() < 4) return false;
    std::string ending(name.substr(name.size() - 4));
    // Only the ending ignores case: "Screenshot 1.PNG" matches, "screenshot 1.png" does not. The
    // cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 names can have as plain char.
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".png";
}

// The subfolder of the Downloads, Desktop and Documents folders for a kind;
// nothing for applications and other files, which stay.
std::optional<std::string_view> kind_folder(filesystem::FileKind kind) {
    using filesystem::FileKind;
    // There is no default case, so compilers that check switches over enums can point out a kind
    // added later. The return after the switch covers a value outside the enum.
    switch (kind) {
        case FileKind::Document: return "Documents";
        case FileKind::Image: return "Images";
        case FileKind::Video: return "Videos";
        case FileKind::Audio: return "Audio";
        case FileKind::Archive: return "Archives";
        case FileKind::Installer:
        case FileKind::DiskImage: return "Installers";
        case FileKind::Code: return "Code";
        case FileKind::Application:
        case FileKind::Other: return std::nullopt;
    }
    return std::nullopt;
}

// A file of the folder's own kind is already where it belongs: documents in
// Documents stay, rather than going down into Documents/Documents.
bool is_own_kind(OrganizerFolder folder, filesystem::FileKind kind) {
    return folder == OrganizerFolder::Documents && kind == filesystem::FileKind::Document;
}

std::string destination(const std::string& folder, std::string_view subfolder, const std::string& name) {
    // Folder "/home/u/Downloads", subfolder "Images" and name "a.png" give
    // "/home/u/Downloads/Images/a.png".
    return support::join_path(support::join_path(folder, subfolder), name);
}

std::optional<ProposedMove> propose_for(OrganizerFolder folder, const std::string& folder_path,
                                        const std::string& screenshot_root, const filesystem::FileRecord& file) {
    // This comes before the kind rules because a screenshot is also an image: otherwise one in
    // Downloads would go to Images, and one in Pictures to a year folder.
    if (is_screenshot(file.name)) {
        return ProposedMove{file.path, destination(screenshot_root, time_folder_name(file, "%Y-%m"), file.name),
                            std::string(kScreenshotReason), kScreenshotConfidence};
    }
    const filesystem::FileKind kind = filesystem::file_kind_for_extension(file.extension);
    if (folder == OrganizerFolder::Pictures) {
        // In Pictures only images and videos are filed; documents, archives and the rest stay
        // where they are.
        if (kind != filesystem::FileKind::Image && kind != filesystem::FileKind::Video) return std::nullopt;
        const std::string year = time_folder_name(file, "%Y");
        return ProposedMove{file.path, destination(folder_path, year, file.name),
                            fmt::format("Filed by year taken ({})", year), kYearConfidence};
    }
    const auto subfolder = kind_folder(kind);
    if (!subfolder || is_own_kind(folder, kind)) return std::nullopt;
    return ProposedMove{file.path, destination(folder_path, *subfolder, file.name),
                        fmt::format("{} are grouped together", *subfolder), kKindConfidence};
}

}  // namespace

std::string time_folder_name(const filesystem::FileRecord& file, const char* format) {
    // The creation time is preferred, and the modification time stands in when the file has none.
    const std::int64_t seconds = file.created ? static_cast<std::int64_t>(*file.created) : file.modified;
    const auto time = static_cast<std::time_t>(seconds);
    std::tm date{};
    std::array<char, 32> text{};
    // The comparison catches a time that does not fit in time_t, and gmtime_r fails when the year
    // does not fit in its field. The word returned is used as a folder name like the others, as in
    // Screenshots/Unknown.
    if (time != seconds || ::gmtime_r(&time, &date) == nullptr) return "Unknown";
    // The date is in UTC, so the folder does not depend on the machine's time zone: 1704067199
    // gives "2023-12" for "%Y-%m" and one second later gives "2024-01". strftime replies 0 when
    // the text does not fit the buffer.
    const std::size_t length = std::strftime(text.data(), text.size(), format, &date);
    return length == 0 ? "Unknown" : std::string(text.data(), length);
}

std::vector<ProposedMove> propose_rule_moves(OrganizerFolder folder, const std::string& folder_path,
                                             const std::string& pictures_path, const FolderListing& listing) {
    // Screenshots go under Pictures whichever folder is being tidied, which is why that path is
    // passed in separately.
    const std::string screenshot_root = support::join_path(pictures_path, "Screenshots");
    std::vector<ProposedMove> moves;
    for (const filesystem::FileRecord& file : listing.files) {
        if (auto move = propose_for(folder, folder_path, screenshot_root, file)) moves.push_back(std::move(*move));
    }
    return moves;
}

error::Result<OrganizationPlan> create_rule_organization_plan(const filesystem::SafetyPolicy& policy,
                                                             PlanCache& cache, OrganizerFolder folder) {
    // One reading of user-dirs.dirs for both folders.
    const std::string home = support::home_dir_or_root();
    const platform::UserDirs dirs = platform::UserDirs::read(home);
    const std::string folder_path = organizer_folder_path(folder, home, dirs);
    auto listing = list_folder_for_plan(folder_path);
    // A folder that cannot be opened ends the call here, before any plan is built or cached.
    if (!listing) return error::fail(std::move(listing.error()));
    const std::vector<ProposedMove> moves = propose_rule_moves(
        folder, folder_path, organizer_folder_path(OrganizerFolder::Pictures, home, dirs), *listing);
    // Rules take no instruction, give no summary and send no data, so those members stay empty.
    OrganizationPlan plan = build_organization_plan("rules", folder, std::nullopt, std::nullopt,
                                                    validate_plan_operations(policy, moves), {});
    // Caching makes the plan reachable by its id, which revalidation needs. A plan without any
    // moves is cached and returned in the same way.
    cache.cache(plan);
    return plan;
}

}  // namespace velmor::organizer
