// A URL's query (or a form body after "?") as written: (name, value) pairs
// in order, nothing decoded, for tests that check what went on the wire.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::testing {

inline std::vector<std::pair<std::string, std::string>> raw_query(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string_view rest = std::string_view(url).substr(url.find('?') + 1);
    while (!rest.empty()) {
        const std::string_view pair = rest.substr(0, std::min(rest.find('&'), rest.size()));
        rest.remove_prefix(std::min(pair.size() + 1, rest.size()));
        const std::size_t equals = pair.find('=');
        pairs.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
    }
    return pairs;
}

}  // namespace velmor::testing
