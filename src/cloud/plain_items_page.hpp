// A quick reader for item pages in the plain form the service writes them,
// beside the strict record reader that builds a JSON tree: a page of a
// hundred 1 KiB ciphertexts went through the library's lexer byte by byte.
#pragma once

#include <optional>
#include <string_view>

#include "cloud/pull.hpp"

namespace velmor::cloud {

// The page when `body` has exactly the plain form: one object of `items`,
// `hasMore` and `revision`, each item an object of only the ItemOut keys,
// every key once, strings of printable ASCII without escapes, integers
// without fraction or exponent that fit 64 bits, JSON white space only
// between tokens. nullopt for anything else, valid or not: the strict reader
// then decides, so whatever this reader accepts, the strict one reads the same.
[[nodiscard]] std::optional<ItemsPage> read_plain_items_page(std::string_view body);

}  // namespace velmor::cloud
