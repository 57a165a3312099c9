// JSON text that may hold a secret (a call's arguments, a revealed password),
// read and written without leaving a copy behind: every string is decoded or
// encoded straight into a buffer of its final size, so no growing buffer, no
// lexer's token store and no serializer's stack buffer keeps its bytes after
// use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/json_reader.hpp"

namespace velmor::support {

// A place in JSON text, with what every hand-written reader of it needs.
class JsonTextCursor {
protected:
    explicit JsonTextCursor(std::string_view text) : text_(text) {}

    std::string_view text_;
    std::size_t at_ = 0;

    [[nodiscard]] bool at_end() const { return at_ >= text_.size(); }
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[at_]; }
    void skip_space() {
        while (!at_end() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
    }
};

// Reads the same documents as parse_strict (a key given twice and nesting past
// kMaxJsonDepth refused) into the same values. A failure gives "duplicate
// field `k`", "nested deeper than 512 levels" or "syntax error at byte N", and
// whatever was read before it is wiped. The caller wipes the value it gets
// (wipe_json_strings) once done with it.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict_secret(std::string_view text);

// `text` as a JSON string literal, quotes included, escaped as the library's
// compact dump escapes it (a byte that is not UTF-8 becomes U+FFFD). The
// result's buffer is on the heap whatever its length, so that moving it
// leaves no bytes behind; the caller wipes it.
[[nodiscard]] std::string quoted_json_text(std::string_view text);

}  // namespace velmor::support
