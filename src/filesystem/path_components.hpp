// A path split the way a lexical reader sees it, without touching the disk.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace velmor::filesystem {

// "/" first for an absolute path, then the names; empty and "." components
// drop out ("/a//./b" gives "/", "a", "b"). ".." stays a name.
inline std::vector<std::string_view> lexical_components(std::string_view path) {
    std::vector<std::string_view> components;
    if (!path.empty() && path.front() == '/') components.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") components.push_back(component);
        start = end + 1;
    }
    return components;
}

}  // namespace velmor::filesystem
