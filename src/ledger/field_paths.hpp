// Which fields of a JSON request body leave the machine, by path.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmor::ledger {

// Every object key as a path ("a", "a.b", "messages[].role", "[].id"), sorted by
// byte value, each once.
[[nodiscard]] std::vector<std::string> collect_json_field_paths(const nlohmann::json& value);

}  // namespace velmor::ledger
