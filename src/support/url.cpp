/*
 * Turns the text of an absolute URL into its scheme, serialized host and port, and refuses text
 * that does not parse. The input is cleaned first, then split into scheme and authority; the
 * scheme's entry in a fixed table, or the lack of one, decides how slashes, host and port are read
 * from there on. Hosts of special schemes are percent-decoded, mapped to ASCII and perhaps read as
 * IPv4, while other schemes keep an opaque host; bracketed IPv6 is shared by both. An empty
 * optional carries failure up through each step, and nothing is kept between calls.
 */
#include "support/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <unicode/uidna.h>

#include "support/text.hpp"

namespace velmor::support {
namespace {

// A scheme with its own parsing rules. An empty default_port means the scheme has none, as for
// "file".
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// Returns null for a scheme outside the table, which callers take to mean "not special". The match
// is exact, so the scheme must already be in lower case, as parse_scheme leaves it. The pointer
// refers to static storage and stays valid after the scheme string is moved away.
const SpecialScheme* find_special(std::string_view scheme) {
    for (const SpecialScheme& special : kSpecialSchemes) {
        if (special.name == scheme) return &special;
    }
    return nullptr;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that pass is_ascii_hex. Setting bit 0x20 folds upper case onto lower
// case, so 'B' and 'b' both give 11.
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Leading and trailing C0 controls and spaces go, then every tab and newline.
std::string preprocess(std::string_view input) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative, and UTF-8 text at either end would be stripped.
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string cleaned;
    std::copy_if(input.begin(), input.end(), std::back_inserter(cleaned),
                 [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
    return cleaned;
}

bool is_forbidden_host_code_point(unsigned char c) {
    // The length is given explicitly because the literal starts with a NUL, at which a plain C
    // string would end.
    static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// The stricter set for special hosts. A '%' still present after decoding is refused here, whereas
// an opaque host may keep it.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv6 ------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    // Starts as all zeros: pieces covered by "::" are never written, and the dotted form
    // accumulates into its pieces from 0.
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    // The piece index just after "::", set at most once. Pieces from this index on belong at the
    // end of the address.
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end yields NUL, which matches none of the characters tested below, so
    // looking ahead needs no bounds check of its own.
    const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    if (at(0) == ':') {
        // A leading colon is accepted only as the first half of "::".
        if (at(1) != ':') return std::nullopt;
        pointer = 2;
        compress = ++piece;
    }
    while (pointer < input.size()) {
        // Stops a ninth piece before it could be written past the array.
        if (piece == 8) return std::nullopt;
        if (at(pointer) == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && pointer < input.size() && is_ascii_hex(at(pointer))) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0 || piece > 6) return std::nullopt;
            pointer -= length;
            std::size_t numbers_seen = 0;
            while (pointer < input.size()) {
                std::optional<std::uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
                    ++pointer;
                }
                if (!is_ascii_digit(at(pointer))) return std::nullopt;
                while (pointer < input.size() && is_ascii_digit(at(pointer))) {
                    const std::uint32_t digit = static_cast<std::uint32_t>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = digit;
                    } else if (*ipv4_piece == 0) {
                        // A digit after a leading zero is refused, so "0" is accepted but "01" is
                        // not.
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + digit;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share one piece, the first in the high byte: 192 and 168
                // give 192 * 256 + 168 = 0xC0A8. The index therefore moves on only after the
                // second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end, as in "1:", promises a piece that never comes. In "1::"
            // the second colon is still ahead, so that passes.
            if (pointer >= input.size()) return std::nullopt;
        } else if (pointer < input.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap.
        // For "1::2:3", compress is 2 and piece is 4, so two swaps take index 3 to 7 and index 2
        // to 6, giving 1:0:0:0:0:0:2:3.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written "::".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t length = 0;
        while (i + length < 8 && address[i + length] == 0) ++length;
        // The strict comparison keeps the first of two equally long runs. Because best_length
        // starts at 1, a lone zero never qualifies, and best_start then stays at 8, an index the
        // output loop never reaches.
        if (length > best_length) {
            best_start = i;
            best_length = length;
        }
        // A nonzero piece gives length 0, so the step is at least 1 to keep the loop moving.
        i += std::max<std::size_t>(length, 1);
    }
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before the run has already written its own colon, so one more completes
            // "::"; a run at the very start has to write both.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string piece;
        // Takes hex digits from the low end, which leaves out leading zeros; the empty() test
        // makes a zero piece come out as "0".
        for (std::uint16_t value = address[i]; value != 0 || piece.empty(); value >>= 4) {
            piece.insert(piece.begin(), kHex[value & 0xF]);
        }
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// --- IPv4 ------------------------------------------------------------------

// One part in decimal, octal ("0" first) or hexadecimal ("0x" first).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    // A bare "0x" has no digits left at this point and counts as 0.
    std::uint64_t value = 0;
    for (const char c : text) {
        const bool valid = radix == 16 ? is_ascii_hex(c) : (c >= '0' && c < '0' + radix);
        if (!valid) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c));
        // The cap is still far above the 2^32 limit that parse_ipv4 allows for a single part, so a
        // capped number is refused there and a long digit string cannot wrap round to a small
        // value.
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // already too large; stop growing
    }
    return value;
}

// The result holds at least one label, even for an empty host, so callers may use back() directly.
// "a.b." gives "a", "b" and an empty label. The labels are views into host and must not outlive
// it.
std::vector<std::string_view> split_labels(std::string_view host) {
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return labels;
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> labels = split_labels(host);
    if (labels.back().empty()) {
        if (labels.size() == 1) return false;
        labels.pop_back();
    }
    const std::string_view last = labels.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> labels = split_labels(host);
    if (labels.back().empty() && labels.size() > 1) labels.pop_back();
    if (labels.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const std::string_view label : labels) {
        const auto number = parse_ipv4_number(label);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// --- hosts -----------------------------------------------------------------

// UTS #46 ToASCII with the standard's flags: CheckBidi and CheckJoiners on,
// non-transitional, no STD3 rules, and neither CheckHyphens nor
// VerifyDnsLength, whose errors are therefore not counted.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {  // a mapping can grow a character many times over
        status = U_ZERO_ERROR;
        // The error bits from the first attempt are cleared with the status, and the buffer then
        // gets exactly the length ICU reported.
        info = UIDNA_INFO_INITIALIZER;
        out.assign(static_cast<std::size_t>(length), '\0');
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
    }
    uidna_close(idna);
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // Problems with the name itself are reported in info.errors and not in status, so both are
    // checked. A name that maps to nothing is refused too.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// "[" address "]", serialized in its shortest form.
std::optional<std::string> parse_bracketed_ipv6(std::string_view input) {
    // The caller has already seen '[' in front, so a text that also ends in ']' has at least two
    // characters and the size() - 2 below cannot wrap.
    if (!input.ends_with(']')) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
}

// The order matters: decoding comes first so that IDNA sees the real characters, and the forbidden
// characters are checked on the mapped result. "a%2Fb" decodes to "a/b" and is refused for its
// slash.
std::optional<std::string> parse_special_host(std::string_view input) {
    if (input.starts_with('[')) return parse_bracketed_ipv6(input);
    const auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    for (const char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// The host of a scheme outside the table: no decoding, no lower-casing and no IPv4 reading. Bytes
// outside printable ASCII are percent-encoded one by one, so the UTF-8 bytes C3 BC become
// "%C3%BC".
std::optional<std::string> parse_opaque_host(std::string_view input) {
    if (input.starts_with('[')) return parse_bracketed_ipv6(input);
    std::string out;
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '%' && is_forbidden_host_code_point(byte)) return std::nullopt;
        if (byte <= 0x1F || byte >= 0x7F) {  // the C0 control percent-encode set
            static constexpr std::string_view kHex = "0123456789ABCDEF";
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// --- the authority -----------------------------------------------------------

struct Authority {
    // Empty means the authority named no host, which only "file" and schemes outside the table may
    // do.
    std::string host;
    std::optional<std::uint16_t> port;
};

// A file URL's host: no credentials, no port, may be empty, "localhost" means none.
std::optional<Authority> parse_file_host(std::string_view host_text) {
    Authority result;
    if (host_text.empty()) return result;
    auto host = parse_special_host(host_text);
    if (!host) return std::nullopt;
    result.host = *host == "localhost" ? "" : std::move(*host);
    return result;
}

std::optional<Authority> parse_authority(std::string_view authority, const SpecialScheme* special) {
    if (special && special->name == "file") return parse_file_host(authority);
    // Everything up to the last '@' is credentials and is dropped, so a password may itself
    // contain '@'. Credentials with nothing after them are an error.
    const std::size_t at_sign = authority.rfind('@');
    if (at_sign != std::string_view::npos) {
        authority.remove_prefix(at_sign + 1);
        if (authority.empty()) return std::nullopt;
    }
    // The port starts at the first ":" outside brackets.
    bool inside_brackets = false;
    // Brackets are tracked so that in "[::1]:8080" the colons of the address are passed over and
    // the one before 8080 is found.
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
        if (authority[i] == '[') inside_brackets = true;
        if (authority[i] == ']') inside_brackets = false;
        if (authority[i] == ':' && !inside_brackets) colon = i;
    }
    const std::string_view host_text = authority.substr(0, colon);
    Authority result;
    if (colon != std::string_view::npos) {
        if (host_text.empty()) return std::nullopt;
        const std::string_view port_text = authority.substr(colon + 1);
        if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) return std::nullopt;
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            for (const char c : port_text) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Checked after each digit, so the sum cannot overflow however many digits follow.
                if (port > 65535) return std::nullopt;
            }
            if (!special || special->default_port != port) result.port = static_cast<std::uint16_t>(port);
        }
    }
    if (host_text.empty()) {
        if (special) return std::nullopt;
        return result;
    }
    auto host = special ? parse_special_host(host_text) : parse_opaque_host(host_text);
    if (!host) return std::nullopt;
    result.host = std::move(*host);
    return result;
}

// Reads up to the first colon and returns the scheme in lower case. after_colon is written only on
// success; text with no colon, or with a character not allowed in a scheme before it, gives
// nothing.
std::optional<std::string> parse_scheme(std::string_view input, std::size_t& after_colon) {
    if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == ':') {
            after_colon = i + 1;
            return scheme;
        }
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return std::nullopt;
}

}  // namespace

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw_input) {
    const std::string input = preprocess(raw_input);
    std::size_t rest_at = 0;
    auto scheme = parse_scheme(input, rest_at);
    if (!scheme) return std::nullopt;
    // A view into input, which therefore has to stay alive and unchanged until the function
    // returns.
    std::string_view rest = std::string_view(input).substr(rest_at);
    const SpecialScheme* special = find_special(*scheme);
    // A backslash counts as a slash for special schemes only; elsewhere it stays part of the
    // authority, where the host check refuses it.
    const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    ParsedUrl url{std::move(*scheme), std::nullopt, std::nullopt};
    const bool file = special && special->name == "file";
    if (special && !file) {
        // Special authorities ignore any run of slashes (of either kind) before them.
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
    } else {
        // Without "//" a file URL still has a host, the empty one, while other schemes reaching
        // this point have none: "file:/tmp" gives "" and "mailto:x" gives no host.
        if (file) url.host = "";
        return url;  // an opaque or host-less path: never a failure
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    auto authority = parse_authority(rest.substr(0, end), special);
    if (!authority) return std::nullopt;
    url.host = std::move(authority->host);
    url.port = authority->port;
    return url;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text, so a '%' among the last two characters is
        // copied as it is. Decoding runs once only: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace velmor::support
