/*
 * Turns JSON text into a document under strict rules, then reads typed values out of it, giving a
 * readable refusal instead of throwing when the shape is wrong. Parsing drives an event handler
 * that builds the tree and stops at a repeated key or at too deep nesting; one named array may
 * instead have its faulty elements replaced by null. The readers take an already parsed value and
 * return either the converted value or an error text. Those texts share one set of describing
 * helpers, which shorten and redact quoted strings. Record reading hands out pointers into the
 * parsed document, so the document must outlive the reader.
 */
#include "support/json_reader.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "logging/redact.hpp"

namespace velmor::support {
namespace {

using nlohmann::json;

// Builds the document while refusing a key given twice in one object.
class StrictSax : public nlohmann::json_sax<json> {
public:
    // Complete only once the whole parse has succeeded; after a refusal it holds whatever was
    // built up to that point.
    json root;
    std::string failure;
    std::string_view marked_array;           // empty: every duplicate fails
    std::vector<std::size_t> marked_elements;  // of root[marked_array]

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    // The event hands over the parser's own string buffer, so the text can be moved into the tree
    // without a copy.
    bool string(string_t& v) override { return put(json(std::move(v))); }
    // The interface demands this event, but JSON text has no binary values and so does not raise
    // it.
    bool binary(binary_t&) override { return put(json(nullptr)); }
    // The depth check runs first, so a refused container is never added to the tree.
    bool start_object(std::size_t) override { return within_depth() && open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return within_depth() && open(json::array()); }
    bool end_array() override { return close(); }
    // A key event comes only inside an object, so the top of the stack is that object. The name is
    // kept until its value arrives, and place() then uses it.
    bool key(string_t& k) override {
        json& object = *stack_.back();
        if (object.contains(k)) {
            if (inside_marked_element()) {
                // The element being read is already in the array, so its index is the size less
                // one: while the third element is open the size is 3 and the index 2. stack_[1] is
                // used because the duplicate may sit deeper in the element. Parsing goes on, and
                // an element with several duplicates is simply listed more than once.
                marked_elements.push_back(stack_[1]->size() - 1);
            } else {
                failure = fmt::format("duplicate field `{}`", k);
                return false;
            }
        }
        pending_key_ = std::move(k);
        return true;
    }
    // Replaces each marked element by null.
    void finish() {
        // Indexes are recorded only after the marked array was opened under an object root, so
        // past this point the lookup finds an existing array. Setting elements to null rather than
        // erasing them keeps the positions of the others.
        if (marked_elements.empty()) return;
        json& array = root[std::string(marked_array)];
        for (const std::size_t index : marked_elements) array[index] = nullptr;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // The library's message quotes the offending input; keep only kind and position.
        failure = fmt::format("syntax error (code {}) at byte {}", ex.id, position);
        return false;
    }

private:
    // The containers still open, outermost first, as pointers into root. They stay valid because
    // object members do not move when others are added, and an array gets no new element while its
    // last one is still open.
    std::vector<json*> stack_;

    // Every later pass over the value (copy, dump, comparison) recurses once
    // per level: a document deeper than any real one is refused here, before
    // such a pass can exhaust a thread's stack.
    bool within_depth() {
        // The size is taken before the new container is pushed, so exactly kMaxJsonDepth
        // containers may be open at once. Plain values do not count.
        if (stack_.size() < kMaxJsonDepth) return true;
        failure = fmt::format("nested deeper than {} levels", kMaxJsonDepth);
        return false;
    }
    std::string pending_key_;
    // Set when the marked array opens and kept afterwards; comparing it with stack_[1] tells
    // whether that array is the one now open.
    const json* marked_array_ = nullptr;

    // Puts a value where the parser stands and returns its address in the tree: as the root when
    // nothing is open, at the end of an open array, or under the pending key of an open object.
    // open() relies on that address to fill the stack.
    json* place(json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[pending_key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json value) {
        // Worked out before the value is placed, since place() moves the value away and the push
        // changes the stack size. A size of 1 means a direct member of the root, so an array of
        // the same name further down is not marked.
        const bool opens_marked_array = !marked_array.empty() && stack_.size() == 1 && value.is_array() &&
                                        root.is_object() && pending_key_ == marked_array;
        stack_.push_back(place(std::move(value)));
        if (opens_marked_array) marked_array_ = stack_.back();
        return true;
    }
    // Within an element of the marked array: the root object, the array, then the element and below.
    [[nodiscard]] bool inside_marked_element() const {
        // With "items" marked, {"items":[{"a":1,"a":2}]} has three containers open at the second
        // "a", so only that element is dropped. A second "items" in the root is met with one
        // container open and still fails the document.
        return marked_array_ != nullptr && stack_.size() >= 3 && stack_[1] == marked_array_;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

// Of a text value, a refusal quotes no more than this many bytes: enough to
// recognise a mistyped name, too few to carry a secret sent in the wrong place.
constexpr std::size_t kQuotedPrefixBytes = 16;

// At most kQuotedPrefixBytes of `text`, cut at a character boundary and
// marked with "…" when cut, then passed through the log redactor.
std::string quoted_prefix(std::string_view text) {
    // Text that fits is not cut, but it still goes through the redactor.
    if (text.size() <= kQuotedPrefixBytes) return logging::redact_log_line(text);
    // text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
    // back, so a two-byte character at bytes 15 and 16 is dropped whole and 15 bytes remain. The
    // test for zero ends the loop on malformed text.
    std::size_t cut = kQuotedPrefixBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return logging::redact_log_line(text.substr(0, cut)) + "\u2026";
}

// Case is folded on the key only, so an entry in either list matches only if it is itself in lower
// case.
bool is_sensitive_key(std::string_view key) {
    std::string lower(key);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 may be as plain char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto listed = [&lower](const auto& keys) {
        return std::find(keys.begin(), keys.end(), lower) != keys.end();
    };
    return listed(logging::SENSITIVE_LOG_KEYS) || listed(logging::CAMEL_CASE_SENSITIVE_LOG_KEYS);
}

// The text with every quoted part (`...` and "...") and the space before it removed.
std::string without_quoted_parts(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '`' && c != '"') {
            out.push_back(c);
            continue;
        }
        // A backslash inside double quotes skips two bytes, so an escaped quote does not end the
        // part; describe_unexpected() writes strings with such escapes. If no closing mark is
        // found, the rest of the text is dropped.
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != c) end += (c == '"' && text[end] == '\\') ? 2 : 1;
        if (!out.empty() && out.back() == ' ') out.pop_back();
        i = end;
    }
    return out;
}

// Keeps whole numbers recognisable as floating point: 3.0 is shown as "3.0", while 2.5, values
// from 1e16 up and non-finite ones take the default format.
std::string float_text(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) return fmt::format("{:.1f}", v);
    return fmt::format("{}", v);
}

}  // namespace

ReadResult<json> parse_strict(std::string_view text) { return parse_strict(text, {}); }

ReadResult<json> parse_strict(std::string_view text, std::string_view marked_array) {
    StrictSax sax;
    sax.marked_array = marked_array;
    // The last argument makes the parser refuse anything but white space after the value. A
    // handler method returning false ends the parse and makes the result false.
    const bool ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    // The handler's own text says what was refused; the general one covers a stop that left no
    // text.
    if (!ok) return tl::unexpected(sax.failure.empty() ? std::string("invalid JSON") : sax.failure);
    sax.finish();
    return std::move(sax.root);
}

std::string describe_unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case json::value_t::string: {
            // The prefix is dumped as JSON to get quotes and escapes around it. Invalid UTF-8 is
            // replaced, because the default handler would throw while an error is being reported.
            const std::string prefix = quoted_prefix(value.get_ref<const std::string&>());
            return fmt::format("string {}", json(prefix).dump(-1, ' ', false, json::error_handler_t::replace));
        }
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "unexpected value";
    }
}

// Names the type alone, for refusals that must not carry any part of the value.
std::string describe_kind(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "unexpected value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_type_unquoted(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_kind(value), expected);
}

// Under a sensitive key even a shortened or redacted quote is removed, leaving just the kind of
// error and what was expected.
std::string refusal_for_key(std::string_view key, std::string detail) {
    return is_sensitive_key(key) ? without_quoted_parts(detail) : std::move(detail);
}

ReadResult<std::string> read_string(const json& value) {
    if (!value.is_string()) return tl::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

ReadResult<bool> read_bool(const json& value) {
    if (!value.is_boolean()) return tl::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

namespace {
template <class T>
ReadResult<T> read_integer(const json& value, std::string_view name) {
    // Unsigned has to be tested first: is_number_integer() is also true for unsigned values, and
    // reading a large one as signed would change it. For u32, 4294967295 passes and 4294967296 is
    // refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
        }
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // A signed target takes the value as it is, since the one signed type used here is 64 bits
        // wide. An unsigned target refuses negatives before the cast to unsigned, which would turn
        // -1 into a huge number.
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0) return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
            if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return tl::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
            }
        }
        return static_cast<T>(v);
    }
    // Floating point is not converted even when whole: 1.0 read as u32 gives "invalid type:
    // floating point `1.0`, expected u32".
    return tl::unexpected(invalid_type(value, name));
}
}  // namespace

ReadResult<std::uint32_t> read_u32(const json& value) { return read_integer<std::uint32_t>(value, "u32"); }
ReadResult<std::uint64_t> read_u64(const json& value) { return read_integer<std::uint64_t>(value, "u64"); }
ReadResult<std::int64_t> read_i64(const json& value) { return read_integer<std::int64_t>(value, "i64"); }

ReadResult<double> read_f64(const json& value) {
    // Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
    if (!value.is_number()) return tl::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

ReadResult<std::vector<std::string>> read_string_list(const json& value) {
    if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const json& item : value) {
        auto text = read_string(item);
        // The first element of the wrong type fails the whole list, and the texts read before it
        // are discarded.
        if (!text) return tl::unexpected(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

// Elements must be non-negative integers; no upper bound other than 64 bits is checked here, so
// callers must compare them with the size of what they index.
ReadResult<std::vector<std::uint64_t>> read_index_list(const json& value) {
    if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::uint64_t> out;
    out.reserve(value.size());
    for (const json& item : value) {
        auto index = read_u64(item);
        if (!index) return tl::unexpected(std::move(index.error()));
        out.push_back(*index);
    }
    return out;
}

// Accepts a variant as "name" or as {"name": null} and returns its position in `variants`, so the
// order of that list is part of the contract with the caller.
ReadResult<std::size_t> read_unit_enum(const json& value, std::span<const std::string_view> variants) {
    const auto find = [&](const std::string& name) -> ReadResult<std::size_t> {
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (variants[i] == name) return i;
        }
        std::string expected;
        for (std::size_t i = 0; i < variants.size(); ++i) {
            // Two variants read "`a` or `b`"; three read "one of `a`, `b`, `c`".
            if (i > 0) expected += i + 1 == variants.size() ? (variants.size() == 2 ? " or " : ", ") : ", ";
            expected += fmt::format("`{}`", variants[i]);
        }
        return tl::unexpected(fmt::format("unknown variant `{}`, expected {}{}", quoted_prefix(name),
                                          variants.size() > 2 ? "one of " : "", expected));
    };
    if (value.is_string()) return find(value.get<std::string>());
    if (value.is_object()) {
        if (value.size() != 1) return tl::unexpected(std::string("invalid value: map, expected map with a single key"));
        const auto member = value.begin();
        auto index = find(member.key());
        if (!index) return index;
        // The name is checked before the payload, so an unknown variant is reported as such even
        // when its value is wrong as well.
        if (!member.value().is_null()) return tl::unexpected(invalid_type(member.value(), "unit"));
        return index;
    }
    return tl::unexpected(invalid_type(value, "string or map"));
}

// Takes a record either as an object, matched by name, or as an array, matched by position in
// `fields`. The entries point into `value`, which must stay alive and unchanged while the reader
// is used.
ReadResult<RecordReader> RecordReader::open(const json& value, std::string_view struct_name,
                                            std::span<const std::string_view> fields) {
    RecordReader reader;
    if (value.is_object()) {
        // Only listed fields are looked up, so extra members of the object are ignored without an
        // error.
        for (const std::string_view name : fields) {
            const auto it = value.find(name);
            reader.values_.emplace_back(name, it == value.end() ? nullptr : &*it);
        }
        return reader;
    }
    if (value.is_array()) {
        if (value.size() > fields.size()) {
            return tl::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        // A short array is accepted: with three fields and two elements, the third field counts as
        // absent.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            reader.values_.emplace_back(fields[i], i < value.size() ? &value[i] : nullptr);
        }
        return reader;
    }
    // A record's own type name is the program's business, and a value sent
    // in its place (a password in the wrong shape) is never quoted back.
    (void)struct_name;
    return tl::unexpected(invalid_type_unquoted(value, "a map"));
}

// A null pointer means the field was absent or not listed in open(); a field present with the
// value null gives a pointer to that null.
const json* RecordReader::field(std::string_view name) const {
    for (const auto& [field_name, value] : values_) {
        if (field_name == name) return value;
    }
    return nullptr;
}

// Checks presence only, so an explicit null passes here and is left to the typed reader to accept
// or refuse.
ReadResult<const json*> RecordReader::required(std::string_view name) const {
    const json* value = field(name);
    if (value == nullptr) return tl::unexpected(fmt::format("missing field `{}`", name));
    return value;
}

void wipe_json_strings(nlohmann::json& value) noexcept {
    // An explicit work list replaces recursion, so nesting depth does not use up the thread's
    // stack.
    std::vector<nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::json* next = pending.back();
        pending.pop_back();
        if (next->is_string()) {
            auto& text = next->get_ref<std::string&>();
            // The whole capacity is overwritten, since bytes past the current size may remain from
            // a longer earlier value. OPENSSL_cleanse is used because a compiler may drop a plain
            // memset on memory that is not read again.
            OPENSSL_cleanse(text.data(), text.capacity());
            text.clear();
        } else if (next->is_structured()) {
            for (auto& child : *next) pending.push_back(&child);
        }
    }
}

}  // namespace velmor::support
