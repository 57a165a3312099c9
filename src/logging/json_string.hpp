// The one writer of a JSON string by hand: the log line's, and that of every
// writer that builds its JSON text itself to spare a document in memory. It
// lives here, below the helpers of support, because the log line needs it.
#pragma once

#include <string_view>

namespace velmor::logging {

// Appends `text` between double quotes as a JSON string, escaped as
// nlohmann::json's dump() escapes it: the quote, the backslash and the control
// characters (the short escapes where JSON has them, else \u00xx), every other
// byte as it stands. `Out` has push_back(char) and append(std::string_view).
template <class Out>
void append_json_string(Out& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; };
    out.push_back('"');
    std::size_t start = 0;  // the first byte not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (plain(c)) continue;
        out.append(text.substr(start, i - start));  // the plain run before it, at once
        start = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
                out.append(std::string_view(escaped, sizeof escaped));
            }
        }
    }
    out.append(text.substr(start));
    out.push_back('"');
}

}  // namespace velmor::logging
