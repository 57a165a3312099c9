/*
 * Turns a URL requested by the web view into a complete response from the embedded table. The URL
 * is reduced to a name, the name is tried against the table with fallbacks, the entry found is
 * decompressed, and its content type is judged from the bytes first and the path second. HTML
 * answers also carry a Content-Security-Policy built from the caller's directives and the table's
 * hashes. Nothing is kept between calls. The status is 404 when even the index page is absent and
 * 500 when decompression fails.
 */
#include "assets/serve.hpp"

#include <array>
#include <cstdint>

#include "assets/asset_table.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"
#include "support/url.hpp"

namespace velmor::assets {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The path part of a URL on the app origin; empty for any other origin.
std::string_view path_on_app_origin(std::string_view url) {
    const std::size_t cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) {
        url = url.substr(0, cut);
    }
    if (url.substr(0, kAppOrigin.size()) != kAppOrigin) {
        return {};
    }
    const std::string_view rest = url.substr(kAppOrigin.size());
    if (!rest.empty() && rest.front() != '/') {
        return {};  // "velmor://localhost.other/…" or a port: another origin
    }
    return rest;
}

// The fallbacks in order: the name, "<name>.html", "<name>/index.html", "index.html".
const EmbeddedAsset* lookup_with_fallbacks(const AssetTable& table, const std::string& name) {
    // The exact file wins over the derived names: "docs" is looked up as "/docs", then
    // "/docs.html", then "/docs/index.html".
    for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html"}) {
        if (const EmbeddedAsset* asset = table.find(key)) {
            return asset;
        }
    }
    return table.find("/index.html");
}

// Whether the space-separated source list holds `source` as a whole word.
bool has_source(std::string_view sources, std::string_view source) {
    while (!sources.empty()) {
        // For the last word `space` is npos, and substr then takes all that is left.
        const std::size_t space = sources.find(' ');
        if (sources.substr(0, space) == source) {
            return true;
        }
        sources = space == std::string_view::npos ? std::string_view{} : sources.substr(space + 1);
    }
    return false;
}

// Magic bytes expected at a fixed offset. "WEBP" sits at 8 because the container starts with
// "RIFF" and a four-byte length.
struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view content_type;
};

}  // namespace

std::string requested_asset_name(std::string_view url) {
    std::string_view path = path_on_app_origin(url);
    // Removed before decoding, so only a literal slash counts here and an encoded one at the end
    // stays part of the name.
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string decoded = error::display_text(support::percent_decode(path));
    if (decoded.empty()) {
        return "index.html";
    }
    // The lookup puts the "/" back in front of each key, so the name must not bring its own.
    if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    return decoded;
}

std::string build_content_security_policy(std::span<const CspDirective> directives,
                                          std::span<const std::string_view> global_hashes,
                                          std::span<const std::string_view> page_hashes) {
    const bool has_hashes = !global_hashes.empty() || !page_hashes.empty();
    std::string policy;
    for (const auto& [name, sources] : directives) {
        if (!policy.empty()) {
            policy += "; ";
        }
        policy.append(name).append(" ");
        if (name != "script-src" || !has_hashes) {
            policy += sources;
            continue;
        }
        // Example: sources "'unsafe-eval'" with one hash H give "script-src 'self' 'unsafe-eval'
        // H". Without hashes the sources are copied unchanged, even when 'self' is missing.
        const bool has_self = has_source(sources, "'self'");
        if (!has_self) {
            // Empty sources take no trailing space, since each hash brings its own leading one.
            policy += sources.empty() ? "'self'" : "'self' ";
        }
        policy += sources;
        for (const auto& list : {global_hashes, page_hashes}) {
            for (std::string_view hash : list) {
                policy.append(" ").append(hash);
            }
        }
    }
    return policy;
}

std::string_view asset_content_type(std::string_view path, std::string_view body) {
    static constexpr std::array<Signature, 7> kSignatures{{
        {"\x89PNG\r\n\x1a\n", 0, "image/png"},
        {"\xff\xd8\xff", 0, "image/jpeg"},
        {"GIF87a", 0, "image/gif"},
        {"GIF89a", 0, "image/gif"},
        {"WEBP", 8, "image/webp"},
        {"wOF2", 0, "font/woff2"},
        {"wOFF", 0, "font/woff"},
    }};
    for (const Signature& signature : kSignatures) {
        // The size test must come first: substr throws when the offset lies past the end. "WEBP"
        // needs at least 8 + 4 = 12 bytes.
        if (body.size() >= signature.offset + signature.magic.size() &&
            body.substr(signature.offset, signature.magic.size()) == signature.magic) {
            return signature.content_type;
        }
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kByExtension{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    // The dot is part of the suffix, so "app.mjs" does not match ".js". The comparison is
    // case-sensitive.
    for (const auto& [extension, content_type] : kByExtension) {
        if (ends_with(path, extension)) {
            return content_type;
        }
    }
    return "application/octet-stream";
}

AssetResponse serve_app_asset(const AssetTable& table, std::span<const CspDirective> directives, std::string_view url) {
    AssetResponse response;
    const EmbeddedAsset* asset = lookup_with_fallbacks(table, requested_asset_name(url));
    if (asset == nullptr) {
        // Only a table without "/index.html" gets here: a build fault, not a request fault.
        response.status = 404;
        response.content_type = "text/plain";
        return response;
    }
    // Set before decompression, so the log entry and the 500 answer also name the entry.
    response.answered_path = std::string(asset->path);
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
        logging::error("velmor_one_lib::assets", "embedded asset is corrupt", {{"path", response.answered_path}});
        response.status = 500;
        response.content_type = "text/plain";
        return response;
    }
    response.body = std::move(*bytes);
    response.content_type = std::string(asset_content_type(asset->path, response.body));
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    // Judged by the path that answered, not the one requested: an unknown route that falls back to
    // "/index.html" gets that page's policy and hashes.
    if (ends_with(asset->path, ".html")) {
        response.headers.emplace_back(
            "Content-Security-Policy",
            build_content_security_policy(directives, table.script_hashes, table.page_script_hashes(asset->path)));
    }
    return response;
}

}  // namespace velmor::assets
