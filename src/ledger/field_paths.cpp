/*
 * Walks a JSON value recursively and gathers the paths of its object keys, not their values, in a
 * set that sorts them and removes duplicates.
 */
#include "ledger/field_paths.hpp"

#include <set>
#include <nlohmann/json.hpp>

namespace velmor::ledger {
namespace {

void walk(const nlohmann::json& value, const std::string& prefix, std::set<std::string>& paths) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            std::string path = prefix.empty() ? key : prefix + "." + key;
            paths.insert(path);
            walk(member, path, paths);
        }
    } else if (value.is_array()) {
        // An array adds no path of its own: {"a":[{"b":1},{"b":2}]} gives "a" and, once, "a[].b".
        const std::string element_prefix = prefix + "[]";
        for (const auto& element : value) walk(element, element_prefix, paths);
    }
}

}  // namespace

std::vector<std::string> collect_json_field_paths(const nlohmann::json& value) {
    std::set<std::string> paths;
    walk(value, "", paths);
    return {paths.begin(), paths.end()};
}

}  // namespace velmor::ledger
