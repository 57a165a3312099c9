// Validation of the folders a user picks for a scan.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "filesystem/safety.hpp"
#include "filesystem/walk.hpp"
#include "support/paths.hpp"

namespace velmor::filesystem {
namespace {

// Turns the folders a user picked into absolute, normalised paths of existing folders, or into one
// error. validate_scan_roots checks the length of the list, then hands each entry to
// check_scan_root, which expands "~", normalises the text and asks the file system. The first
// failure ends the run, except for a missing default folder.
constexpr std::size_t kMaxScanRoots = 32;

// "~" alone and "~/..." only; "~bob/..." stays as typed (and is then refused).
std::string expand_home(std::string_view text) {
    if (text == "~") return support::home_dir_or_root();
    if (text.starts_with("~/")) return support::join_path(support::home_dir_or_root(), text.substr(2));
    return std::string(text);
}

}  // namespace

error::Result<std::string> check_scan_root(std::string_view text) {
    const std::string as_typed = error::display_text(text);
    auto normalized = support::normalize_absolute_path(expand_home(text));
    if (!normalized) return error::fail(error::invalid_path_error(fmt::format("{} is not an absolute path", as_typed)));
    struct stat status {};
    // stat follows symbolic links, so a link to a folder passes; the path returned is still the
    // normalised text, not the link's target.
    if (::stat(normalized->c_str(), &status) != 0) {
        return error::fail(error::app_error_from_errno_at_path(errno, *normalized));
    }
    if (!S_ISDIR(status.st_mode)) return error::fail(error::invalid_path_error(fmt::format("{} is not a folder", as_typed)));
    return std::move(*normalized);
}

error::Result<std::vector<std::string>> validate_scan_roots(const std::vector<std::string>& roots,
                                                            std::span<const std::string> default_folders) {
    if (roots.empty()) return error::fail(error::invalid_argument_error("select at least one folder to scan"));
    // Counted before missing folders are skipped, duplicates included: 32 entries pass, 33 are
    // refused.
    if (roots.size() > kMaxScanRoots) return error::fail(error::invalid_argument_error("too many scan locations"));
    const auto is_default_folder = [&](std::string_view root) {
        // The comparison is exact, so default_folders must already hold normalised paths.
        const auto normalized = support::normalize_absolute_path(expand_home(root));
        return normalized &&
               std::find(default_folders.begin(), default_folders.end(), *normalized) != default_folders.end();
    };
    std::vector<std::string> checked;
    checked.reserve(roots.size());
    for (const auto& root : roots) {
        auto folder = check_scan_root(root);
        // Only a default folder may be absent. If every root is skipped this way, the result is an
        // empty list, not an error.
        if (!folder && folder.error().kind == error::ErrorKind::FileNotFound && is_default_folder(root)) continue;
        if (!folder) return error::fail(std::move(folder.error()));
        checked.push_back(std::move(*folder));
    }
    return checked;
}

}  // namespace velmor::filesystem
