// Answers the web view's requests on the application's own scheme from the
// embedded table: path rules, index fallbacks, content types and the
// Content-Security-Policy header of HTML pages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::assets {

struct AssetTable;

inline constexpr std::string_view kAppScheme = "velmor";
inline constexpr std::string_view kAppOrigin = "velmor://localhost";

// Directive name and its sources (several sources separated by single spaces).
using CspDirective = std::pair<std::string_view, std::string_view>;

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
    std::string body;
    std::string answered_path;  // the table key that answered, e.g. "/index.html"
};

// Never fails for a well-formed table: an unknown path is answered with "/index.html".
[[nodiscard]] AssetResponse serve_app_asset(const AssetTable& table, std::span<const CspDirective> directives,
                                            std::string_view url);

// The table key (without the leading "/") a URL asks for, before the fallbacks:
// query and fragment cut, the app origin removed, one trailing "/" dropped,
// percent-decoded; "index.html" for the bare origin and for any other origin.
[[nodiscard]] std::string requested_asset_name(std::string_view url);

// The header text: "name sources" per directive joined by "; ". The script
// hashes (global list, then the page's own) are appended to "script-src",
// which is made to contain "'self'" first when there is at least one hash.
[[nodiscard]] std::string build_content_security_policy(std::span<const CspDirective> directives,
                                                        std::span<const std::string_view> global_hashes,
                                                        std::span<const std::string_view> page_hashes);

// From the content's signature when recognised, else from the path's extension.
[[nodiscard]] std::string_view asset_content_type(std::string_view path, std::string_view body);

}  // namespace velmor::assets
