// The log redactor: sensitive keys in JSON and key=value form, then bearer tokens.
#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

#include "logging/log.hpp"
#include "logging/redact.hpp"

namespace velmor::logging {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kRedactedJson = "\"[REDACTED]\"";

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_unicode_whitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Length in bytes of the white-space character at `pos`, or 0 when there is
// none. Bytes that do not start a well-formed sequence count as ordinary text.
std::size_t whitespace_length_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return is_unicode_whitespace(lead) ? 1 : 0;
    std::size_t length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) { length = 2; cp = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; cp = lead & 0x0F; }
    else return 0;  // every non-ASCII white space lies below U+10000
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    return is_unicode_whitespace(cp) ? length : 0;
}

// End of a bearer token: the first white space or double quote, else the end.
std::size_t token_end(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] != '"' && whitespace_length_at(text, pos) == 0) ++pos;
    return pos;
}

// End of a key=value value: the first white space, "," or "&", else the end
// of the text. Inside a log line the text sits in a JSON string, so an
// unescaped double quote ends the value as well (else the redaction would
// swallow the string's closing quote and break the line), and a backslash
// takes the byte after it along (else an escaped quote in a secret would end
// the value early and show the rest).
std::size_t assigned_value_end(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ',' || c == '&' || c == '"' || whitespace_length_at(text, pos) != 0) break;
        pos += c == '\\' ? 2 : 1;
    }
    return pos < text.size() ? pos : text.size();
}

// End of the JSON string whose opening quote is at `pos`, closing quote
// included; the end of the text when it is not closed.
std::size_t json_string_end(std::string_view text, std::size_t pos) {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// End of the object or array opening at `pos`, through its matching bracket;
// the end of the text when it is not closed.
std::size_t json_container_end(std::string_view text, std::size_t pos) {
    std::size_t depth = 0;
    for (std::size_t i = pos; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = json_string_end(text, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return text.size();
}

// End of the JSON value starting at `pos`: a string through its unescaped
// closing quote, an object or array through its matching bracket (the whole
// value is hidden, not just its first member), anything else up to the next
// "," or "}" with any trailing spaces.
std::size_t json_value_end(std::string_view text, std::size_t pos) {
    if (pos < text.size() && text[pos] == '"') return json_string_end(text, pos);
    if (pos < text.size() && (text[pos] == '{' || text[pos] == '[')) return json_container_end(text, pos);
    const std::size_t stop = text.find_first_of(",}", pos);
    return stop == std::string_view::npos ? text.size() : stop;
}

// The two search patterns of one key: "key": and key=
struct KeyPatterns {
    std::string json;
    std::string assigned;
};

std::vector<KeyPatterns> make_key_patterns() {
    std::vector<KeyPatterns> patterns;
    const auto add = [&patterns](std::string_view key) {
        KeyPatterns entry;
        entry.json.append("\"").append(key).append("\":");
        entry.assigned.append(key).append("=");
        patterns.push_back(std::move(entry));
    };
    for (const std::string_view key : SENSITIVE_LOG_KEYS) add(key);
    for (const std::string_view key : CAMEL_CASE_SENSITIVE_LOG_KEYS) add(key);
    return patterns;
}

// "key": value  ->  "key": "[REDACTED]"
std::string redact_json_key(std::string_view text, std::string_view lower, std::string_view pattern) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t found = lower.find(pattern); found != std::string_view::npos;
         found = lower.find(pattern, pos)) {
        std::size_t value_start = found + pattern.size();
        while (value_start < text.size() && is_ascii_whitespace(text[value_start])) ++value_start;
        out.append(text.substr(pos, value_start - pos));
        out.append(kRedactedJson);
        pos = json_value_end(text, value_start);
    }
    out.append(text.substr(pos));
    return out;
}

// key=value  ->  key=[REDACTED], unless the key is the tail of a longer word.
std::string redact_assigned_key(std::string_view text, std::string_view lower, std::string_view pattern) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t found = lower.find(pattern); found != std::string_view::npos;
         found = lower.find(pattern, pos)) {
        const std::size_t value_start = found + pattern.size();
        out.append(text.substr(pos, value_start - pos));
        if (found > 0 && is_word_byte(text[found - 1])) {
            pos = value_start;
            continue;
        }
        out.append(kRedacted);
        pos = assigned_value_end(text, value_start);
    }
    out.append(text.substr(pos));
    return out;
}

// Both passes for one key. `lower` is the lower-cased copy of `text`, renewed
// only after a pass found its pattern: a key absent from the line costs two
// searches and no copy.
void redact_key(std::string& text, std::string& lower, const KeyPatterns& key) {
    if (lower.find(key.json) != std::string::npos) {
        text = redact_json_key(text, lower, key.json);
        lower = ascii_lower(text);
    }
    if (lower.find(key.assigned) != std::string::npos) {
        text = redact_assigned_key(text, lower, key.assigned);
        lower = ascii_lower(text);
    }
}

}  // namespace

std::string redact_bearer_tokens(std::string_view line) {
    constexpr std::string_view kBearer = "bearer ";
    const std::string lower = ascii_lower(line);
    std::string out;
    std::size_t pos = 0;
    for (std::size_t found = lower.find(kBearer); found != std::string::npos; found = lower.find(kBearer, pos)) {
        const std::size_t token_start = found + kBearer.size();
        out.append(line.substr(pos, token_start - pos));
        out.append(kRedacted);
        pos = token_end(line, token_start);
    }
    out.append(line.substr(pos));
    return out;
}

std::string redact_log_line(std::string_view line) {
    std::string text(line);
    std::string lower = ascii_lower(text);
    // SENSITIVE_LOG_KEYS in order, then CAMEL_CASE_SENSITIVE_LOG_KEYS.
    static const std::vector<KeyPatterns> patterns = make_key_patterns();
    for (const KeyPatterns& key : patterns) redact_key(text, lower, key);
    return redact_bearer_tokens(text);
}

}  // namespace velmor::logging
