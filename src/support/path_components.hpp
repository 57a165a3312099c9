// A path split the way a lexical reader sees it, without touching the disk.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::support {

// Calls visit(name) for each name of the path, in order; empty and "."
// components drop out ("/a//./b" gives "a", "b"). ".." stays a name.
template <class Visit>
void for_each_name(std::string_view path, Visit&& visit) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") visit(component);
        start = end + 1;
    }
}

// "Under" for a value that comes from the user's data rather than a table: any
// spelling of an absolute path, compared component by component ("/a/bc" is
// not under "/a/b"; "/a/b" is under itself). Relative and empty values never
// match.
inline bool path_text_is_under(std::string_view path, std::string_view prefix) {
    if (prefix.empty() || prefix.front() != '/') return false;
    std::vector<std::string_view> path_components;
    for_each_name(path, [&](std::string_view component) { path_components.push_back(component); });
    std::size_t index = 0;
    bool matches = true;
    for_each_name(prefix, [&](std::string_view component) {
        if (!matches) return;
        matches = index < path_components.size() && path_components[index] == component;
        ++index;
    });
    return matches;
}

// For normalised absolute paths: what lies below `base` ("" for `base`
// itself), or nothing when `path` is not `base` or under it. Whole components
// are compared, so "/a/bc" is not under "/a/b".
inline std::optional<std::string_view> relative_below(std::string_view path, std::string_view base) {
    if (base == "/") return path.empty() ? path : path.substr(1);
    // Paths start with "/": most bases that do not hold the path differ from it in the byte after.
    if (path.size() > 1 && base.size() > 1 && path[1] != base[1]) return std::nullopt;
    if (!path.starts_with(base)) return std::nullopt;
    if (path.size() == base.size()) return std::string_view{};
    if (path[base.size()] != '/') return std::nullopt;
    return path.substr(base.size() + 1);
}

// "/" first for an absolute path, then the names as for_each_name gives them.
inline std::vector<std::string_view> lexical_components(std::string_view path) {
    std::vector<std::string_view> components;
    if (!path.empty() && path.front() == '/') components.emplace_back("/");
    for_each_name(path, [&](std::string_view name) { components.push_back(name); });
    return components;
}

// The folder a path lies in: "/" for "/a", "/a" for "/a/b"; nothing for "/"
// itself, "" or a name without a "/". The path is taken as it stands: no
// trailing "/" is expected.
inline std::optional<std::string_view> lexical_parent(std::string_view path) {
    if (path.size() <= 1) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return path.substr(0, slash == 0 ? 1 : slash);
}

// lexical_parent, and "/" where that gives nothing.
inline std::string_view lexical_parent_or_root(std::string_view path) { return lexical_parent(path).value_or("/"); }

// The last component of a path, lexically: trailing "/" and "." components
// are ignored; "/", "." and a path ending in ".." have none (empty view).
inline std::string_view path_file_name(std::string_view path) {
    // Drop trailing separators and "." components, as a lexical path reader does.
    while (!path.empty()) {
        if (path.back() == '/') {
            path.remove_suffix(1);
        } else if (path == "." || (path.size() >= 2 && path.substr(path.size() - 2) == "/.")) {
            path.remove_suffix(1);
        } else {
            break;
        }
    }
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "..") return {};
    return last;
}

// The raw bytes after the last "." of the last component: nothing when the
// name has no "." or only a leading one (.bashrc); "" for a name ending in a dot.
inline std::optional<std::string_view> lexical_extension(std::string_view path) {
    const std::string_view name = path_file_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Whether `path` lies strictly inside `folder`, compared name by name
// ("/home/a/b" is inside "/home/a", "/home/ab" is not, nor is "/home/a" itself).
inline bool lies_inside(std::string_view path, std::string_view folder) {
    const auto components = lexical_components(path);
    const auto prefix = lexical_components(folder);
    return components.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), components.begin());
}

// The lexical normal form of an absolute path: "." and empty components
// dropped. Nothing for an empty text, a relative text, a NUL byte or any "..".
inline std::optional<std::string> normalize_absolute_path(std::string_view text) {
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string normalized;
    normalized.reserve(text.size());
    bool has_parent_component = false;
    for_each_name(text, [&](std::string_view component) {
        has_parent_component = has_parent_component || component == "..";
        normalized.push_back('/');
        normalized.append(component);
    });
    if (has_parent_component) return std::nullopt;
    if (normalized.empty()) normalized.push_back('/');
    return normalized;
}

}  // namespace velmor::support
