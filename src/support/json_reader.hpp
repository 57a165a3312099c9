// The strict JSON record reader: reads command arguments and stored documents
// into typed values, refusing anything else with the reader's own wording
// ("missing field `x`", "invalid type: integer `5`, expected a string", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace velmor::support {

// A reading failure: the text the reader gives (no position, no input quoted
// beyond what the wording itself names).
template <class T>
using ReadResult = tl::expected<T, std::string>;

// The deepest nesting of arrays and objects a parsed document may have; far
// above any real call or reply, and low enough that a recursive pass over the
// value stays well inside a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON text; a key given twice in one object fails with "duplicate field `k`",
// nesting deeper than kMaxJsonDepth with "nested deeper than 512 levels".
// Syntax errors give the parser's message (kind and position only).
[[nodiscard]] ReadResult<nlohmann::json> parse_strict(std::string_view text);
// The same, except inside the elements of the top-level object's array member
// `marked_array`: an element holding a key given twice, at any depth, becomes
// null (so that a record reader refuses that element alone) instead of
// failing the document.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict(std::string_view text, std::string_view marked_array);

// Overwrites the text of every string value in `value`, however deep, with
// zeros over its whole buffer: for a parsed call whose arguments may hold a
// password, before it is released. Keys are left as they are (they name
// fields, they hold no secret). Walks with its own stack, not by recursion.
void wipe_json_strings(nlohmann::json& value) noexcept;

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
// A string is quoted by its first 16 bytes at most ("…" marks the cut), redacted as the log is.
[[nodiscard]] std::string describe_unexpected(const nlohmann::json& value);
// The same without any value: "string", "integer" ...
[[nodiscard]] std::string describe_kind(const nlohmann::json& value);
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// For secrets: "invalid type: integer, expected a string", the value never quoted.
[[nodiscard]] std::string invalid_type_unquoted(const nlohmann::json& value, std::string_view expected);
// A refusal about the value of `key`: every quoted part dropped when the log
// redactor hides that key's values (password, token, ...), else as it is.
[[nodiscard]] std::string refusal_for_key(std::string_view key, std::string detail);

[[nodiscard]] ReadResult<std::string> read_string(const nlohmann::json& value);
[[nodiscard]] ReadResult<bool> read_bool(const nlohmann::json& value);
[[nodiscard]] ReadResult<std::uint32_t> read_u32(const nlohmann::json& value);
[[nodiscard]] ReadResult<std::uint64_t> read_u64(const nlohmann::json& value);
[[nodiscard]] ReadResult<std::int64_t> read_i64(const nlohmann::json& value);
[[nodiscard]] ReadResult<double> read_f64(const nlohmann::json& value);
[[nodiscard]] ReadResult<std::vector<std::string>> read_string_list(const nlohmann::json& value);
[[nodiscard]] ReadResult<std::vector<std::uint64_t>> read_index_list(const nlohmann::json& value);
// A unit enumeration: "name" or {"name": null}. Gives the variant's position in `variants`.
[[nodiscard]] ReadResult<std::size_t> read_unit_enum(const nlohmann::json& value,
                                                     std::span<const std::string_view> variants);

// A record given as an object (any key order, unknown keys skipped) or as an
// array of its values in declaration order (missing trailing values absent).
class RecordReader {
public:
    [[nodiscard]] static ReadResult<RecordReader> open(const nlohmann::json& value, std::string_view struct_name,
                                                       std::span<const std::string_view> fields);
    // The field's value, or nullptr when it is absent.
    [[nodiscard]] const nlohmann::json* field(std::string_view name) const;
    // "missing field `name`" when absent.
    [[nodiscard]] ReadResult<const nlohmann::json*> required(std::string_view name) const;

private:
    std::vector<std::pair<std::string_view, const nlohmann::json*>> values_;
};

// Reads an optional member into `target` with `reader` when present; a present
// value that fails gives the reader's error.
template <class T, class Reader>
[[nodiscard]] ReadResult<void> read_field(const RecordReader& record, std::string_view name, T& target,
                                          Reader&& reader) {
    const nlohmann::json* value = record.field(name);
    if (value == nullptr) return {};
    auto read = reader(*value);
    if (!read) return tl::unexpected(refusal_for_key(name, std::move(read.error())));
    target = std::move(*read);
    return {};
}

// Reads a member that must be there into `target` with `reader`; "missing
// field `name`" when it is absent.
template <class T, class Reader>
[[nodiscard]] ReadResult<void> read_required(const RecordReader& record, std::string_view name, T& target,
                                             Reader&& reader) {
    auto value = record.required(name);
    if (!value) return tl::unexpected(std::move(value.error()));
    auto read = reader(**value);
    if (!read) return tl::unexpected(refusal_for_key(name, std::move(read.error())));
    target = std::move(*read);
    return {};
}

// The one way to read a record's members: list the reads of read_field and
// read_required in field order; they are all made, in that order, and the
// first refusal is the answer.
[[nodiscard]] inline ReadResult<void> first_refusal(std::initializer_list<ReadResult<void>> reads) {
    for (const ReadResult<void>& read : reads) {
        if (!read) return tl::unexpected(read.error());
    }
    return {};
}

}  // namespace velmor::support
