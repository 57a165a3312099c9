// Random identifiers: UUID version 4 in hyphenated lower-case form.
#pragma once

#include <string>

namespace velmor::support {

[[nodiscard]] std::string new_uuid_v4();

}  // namespace velmor::support
