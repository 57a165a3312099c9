// The part of the WHATWG URL Standard the vault needs: whether a text parses
// as an absolute URL, and its scheme, serialized host and port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::support {

struct ParsedUrl {
    std::string scheme;               // lower case, without ":"
    std::optional<std::string> host;  // serialized: ASCII lower case for special schemes; none without "//"
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
};

// The basic URL parser with no base URL. Special schemes get the full host
// treatment (percent-decoding, IDNA by UTS #46 with the standard's flags,
// forbidden code points, IPv4 in every number form, IPv6); other schemes get
// an opaque host or an opaque path. Paths, queries and fragments never fail,
// so they are not kept.
[[nodiscard]] std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

// The URL Standard's percent-decoding: "%XX" becomes its byte; a "%" not
// followed by two hex digits stays as it is. The result is bytes, not
// necessarily UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace velmor::support
