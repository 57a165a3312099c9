#include "support/secret_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/json_string.hpp"
#include "support/text.hpp"

namespace velmor::support {
namespace {

using nlohmann::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `text`
// (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const auto lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t at = 2; at < length; ++at) {
        if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
    }
    return length;
}

std::size_t utf8_length_of(std::uint32_t code_point) {
    if (code_point < 0x80) return 1;
    if (code_point < 0x800) return 2;
    if (code_point < 0x10000) return 3;
    return 4;
}

char* put_utf8(char* out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code_point >> 6));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code_point >> 12));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code_point >> 18));
        *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// The length append_json_string gives, without writing anything.
struct CountingOut {
    std::size_t size = 0;

    void push_back(char c) { append(std::string_view(&c, 1)); }
    void append(std::string_view run) {
        for (std::size_t at = 0; at < run.size();) {
            const std::size_t length = utf8_sequence_length(run.substr(at));
            size += length == 0 ? kReplacement.size() : length;
            at += length == 0 ? 1 : length;
        }
    }
};

// Appends to `out`, each byte that does not start a well-formed UTF-8
// sequence as U+FFFD. The escapes are ASCII and a run between them ends only
// at ASCII, so a run never cuts a well-formed sequence.
template <class Out>
struct ValidUtf8Out {
    Out& out;

    void push_back(char c) { append(std::string_view(&c, 1)); }
    void append(std::string_view run) {
        for (std::size_t at = 0; at < run.size();) {
            const std::size_t length = utf8_sequence_length(run.substr(at));
            out.append(length == 0 ? kReplacement : run.substr(at, length));
            at += length == 0 ? 1 : length;
        }
    }
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A recursive-descent reader: the depth limit bounds the recursion.
class SecretTextParser : JsonTextCursor {
public:
    explicit SecretTextParser(std::string_view text) : JsonTextCursor(text) {}

    ReadResult<json> parse() {
        json root;
        const bool read = value(root, 0) && (skip_space(), at_ == text_.size() || syntax_error());
        if (!read) {
            wipe_json_strings(root);
            return tl::unexpected(std::move(failure_));
        }
        return root;
    }

private:
    std::string failure_;

    bool syntax_error() {
        failure_ = fmt::format("syntax error at byte {}", at_ + 1);
        return false;
    }
    bool consume(char expected) {
        skip_space();
        if (peek() != expected) return syntax_error();
        ++at_;
        return true;
    }

    // `out` holds each container before its members are read, so a failure
    // part-way leaves everything read so far where parse() wipes it.
    bool value(json& out, std::size_t depth) {
        skip_space();
        switch (peek()) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': {
                out = json(std::string());
                return string(out.get_ref<std::string&>());
            }
            case 't': return literal("true", out, json(true));
            case 'f': return literal("false", out, json(false));
            case 'n': return literal("null", out, json(nullptr));
            default: return number(out);
        }
    }

    bool literal(std::string_view word, json& out, json value) {
        if (text_.substr(at_, word.size()) != word) return syntax_error();
        at_ += word.size();
        out = std::move(value);
        return true;
    }

    bool within_depth(std::size_t depth) {
        if (depth < kMaxJsonDepth) return true;
        failure_ = fmt::format("nested deeper than {} levels", kMaxJsonDepth);
        return false;
    }

    bool object(json& out, std::size_t depth) {
        if (!within_depth(depth)) return false;
        ++at_;
        out = json::object();
        skip_space();
        if (peek() == '}') return ++at_, true;
        do {
            skip_space();
            if (peek() != '"') return syntax_error();
            std::string key;
            if (!string(key) || !consume(':')) return false;
            if (out.contains(key)) {
                failure_ = fmt::format("duplicate field `{}`", key);
                return false;
            }
            if (!value(out[key], depth + 1)) return false;
            skip_space();
        } while (peek() == ',' && (++at_, true));
        return consume('}');
    }

    bool array(json& out, std::size_t depth) {
        if (!within_depth(depth)) return false;
        ++at_;
        out = json::array();
        skip_space();
        if (peek() == ']') return ++at_, true;
        do {
            out.push_back(nullptr);
            if (!value(out.back(), depth + 1)) return false;
            skip_space();
        } while (peek() == ',' && (++at_, true));
        return consume(']');
    }

    // The four hex digits of a \u escape at `at`, or -1.
    [[nodiscard]] long code_unit_at(std::size_t at) const {
        if (at + 4 > text_.size()) return -1;
        long unit = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int digit = hex_digit(text_[at + i]);
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // One escape after its backslash at `at`: the code point and the escape's
    // length, or a length of 0 when it is not a valid escape.
    [[nodiscard]] std::pair<std::uint32_t, std::size_t> escape_at(std::size_t at) const {
        if (at + 1 >= text_.size()) return {0, 0};
        switch (text_[at + 1]) {
            case '"': return {'"', 2};
            case '\\': return {'\\', 2};
            case '/': return {'/', 2};
            case 'b': return {'\b', 2};
            case 'f': return {'\f', 2};
            case 'n': return {'\n', 2};
            case 'r': return {'\r', 2};
            case 't': return {'\t', 2};
            case 'u': break;
            default: return {0, 0};
        }
        const long unit = code_unit_at(at + 2);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return {0, 0};
        if (unit < 0xD800 || unit > 0xDBFF) return {static_cast<std::uint32_t>(unit), 6};
        // A high surrogate only as the first half of a pair.
        if (at + 8 > text_.size() || text_[at + 6] != '\\' || text_[at + 7] != 'u') return {0, 0};
        const long low = code_unit_at(at + 8);
        if (low < 0xDC00 || low > 0xDFFF) return {0, 0};
        return {0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00),
                12};
    }

    // Checks the whole literal first, then decodes it into `target` sized to
    // its decoded length: `target` is never grown, so no partial copy is freed.
    bool string(std::string& target) {
        const std::size_t start = ++at_;
        std::size_t decoded = 0;
        std::size_t at = start;
        for (;;) {
            if (at >= text_.size()) return at_ = at, syntax_error();
            const auto c = static_cast<unsigned char>(text_[at]);
            if (c == '"') break;
            if (c < 0x20) return at_ = at, syntax_error();
            if (c == '\\') {
                const auto [code_point, length] = escape_at(at);
                if (length == 0) return at_ = at, syntax_error();
                decoded += utf8_length_of(code_point);
                at += length;
                continue;
            }
            const std::size_t length = utf8_sequence_length(text_.substr(at));
            if (length == 0) return at_ = at, syntax_error();
            decoded += length;
            at += length;
        }
        target.resize(decoded);
        char* out = target.data();
        for (std::size_t from = start; from < at;) {
            if (text_[from] == '\\') {
                const auto [code_point, length] = escape_at(from);
                out = put_utf8(out, code_point);
                from += length;
            } else {
                *out++ = text_[from++];
            }
        }
        at_ = at + 1;
        return true;
    }

    // Numbers as the library reads them: a whole number is unsigned, or
    // signed with a minus; one out of 64-bit range, or with a fraction or an
    // exponent, is a double; a double out of range is refused.
    bool number(json& out) {
        const std::size_t start = at_;
        const auto digits = [this] {
            const std::size_t from = at_;
            while (!at_end() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ - from;
        };
        const bool negative = peek() == '-';
        if (negative) ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (digits() == 0) {
            return syntax_error();
        }
        bool whole = true;
        if (peek() == '.') {
            ++at_;
            whole = false;
            if (digits() == 0) return syntax_error();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            whole = false;
            if (peek() == '+' || peek() == '-') ++at_;
            if (digits() == 0) return syntax_error();
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        if (whole && negative) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return out = json(value), true;
        } else if (whole) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return out = json(value), true;
        }
        double value = 0;
        const auto read = std::from_chars(first, last, value);
        if (read.ec != std::errc() || !std::isfinite(value)) return at_ = start, syntax_error();
        out = json(value);
        return true;
    }
};

}  // namespace

ReadResult<json> parse_strict_secret(std::string_view text) { return SecretTextParser(text).parse(); }

std::string quoted_json_text(std::string_view text) {
    CountingOut counted;
    logging::append_json_string(counted, text);
    std::string quoted;
    // Always past the short-string buffer inside the object itself.
    quoted.reserve(std::max(counted.size, std::string().capacity() + 1));
    ValidUtf8Out<std::string> out{quoted};
    logging::append_json_string(out, text);
    return quoted;
}

}  // namespace velmor::support
