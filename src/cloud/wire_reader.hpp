// Reading the vault-sync API's reply records: each is a JSON object (the
// record reader's other form, an array of the values in order, is not what
// the service sends), and lists are read element by element.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"

namespace velmor::cloud {

[[nodiscard]] inline support::ReadResult<void> require_object(const nlohmann::json& value,
                                                              std::string_view record_name) {
    if (value.is_object()) return {};
    return tl::unexpected(support::invalid_type(value, "struct " + std::string(record_name)));
}

// A JSON array read element by element with `reader`; the first refusal is the answer.
template <class T>
[[nodiscard]] support::ReadResult<std::vector<T>> read_list(const nlohmann::json& value,
                                                            support::ReadResult<T> (*reader)(const nlohmann::json&)) {
    if (!value.is_array()) return tl::unexpected(support::invalid_type(value, "a sequence"));
    std::vector<T> list;
    list.reserve(value.size());
    for (const nlohmann::json& element : value) {
        auto read = reader(element);
        if (!read) return tl::unexpected(std::move(read.error()));
        list.push_back(std::move(*read));
    }
    return list;
}

}  // namespace velmor::cloud
