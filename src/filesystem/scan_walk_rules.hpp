// What both scan walks (one thread, or folders listed in parallel) share:
// their bounds and the test of an entry against the walk exclusions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/path_components.hpp"

namespace velmor::filesystem {

// Entries more than this many levels below a root are not visited.
inline constexpr std::size_t kScanMaxDepth = 64;
// Folder handles a scan walk keeps open at once.
inline constexpr std::size_t kScanMaxOpen = 10;

// Which walk exclusions concern one root, worked out once so that each entry
// costs a few string comparisons. Below a root the walk builds every path as
// the root, "/" and names, so an entry lies under an exclusion exactly when
// the root does, or when the names after the root spell the exclusion's rest
// (an excluded folder's contents are never reached).
class ExclusionMatcher {
public:
    ExclusionMatcher(std::string_view root, const std::vector<std::string>& exclusions)
        : names_start_(root.size() + ((root.empty() || root.back() == '/') ? 0 : 1)) {
        const auto root_components = support::lexical_components(root);
        for (const auto& exclusion : exclusions) {
            const auto excluded = support::lexical_components(exclusion);
            const std::size_t common = std::min(root_components.size(), excluded.size());
            if (!std::equal(excluded.begin(), excluded.begin() + static_cast<std::ptrdiff_t>(common),
                            root_components.begin())) {
                continue;
            }
            if (excluded.size() <= root_components.size()) {
                root_excluded_ = true;
                continue;
            }
            std::string rest;
            for (std::size_t i = root_components.size(); i < excluded.size(); ++i) {
                if (!rest.empty()) rest.push_back('/');
                rest.append(excluded[i]);
            }
            below_root_.push_back(std::move(rest));
        }
    }

    // For an entry below the root (depth 1 or more).
    [[nodiscard]] bool excludes(std::string_view entry_path) const {
        if (root_excluded_) return true;
        if (below_root_.empty()) return false;
        const std::string_view names = entry_path.substr(std::min(names_start_, entry_path.size()));
        return std::find(below_root_.begin(), below_root_.end(), names) != below_root_.end();
    }

private:
    std::size_t names_start_;
    bool root_excluded_ = false;
    std::vector<std::string> below_root_;  // exclusions below the root, as names joined by "/"
};

}  // namespace velmor::filesystem
