// The front end compiled into the program: brotli-compressed files keyed by
// path, the hashes of its scripts, and the lookups the page responder uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace velmor::assets {

struct EmbeddedAsset {
    std::string_view path;                   // always begins with "/"
    std::span<const std::uint8_t> data;      // one brotli stream (RFC 7932)
    std::size_t original_size = 0;           // bytes after decompression
};

// The inline-script hashes of one HTML page.
struct PageScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

// Constant for the life of the process; `assets` is sorted by path, so a
// lookup is a binary search without allocation.
struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'", one per script file
    std::span<const PageScriptHashes> page_hashes;

    [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const;
    // Empty when the page has no inline scripts (or is not a page).
    [[nodiscard]] std::span<const std::string_view> page_script_hashes(std::string_view page) const;
};

// The table generated from the front end's build output (library velmor_assets).
[[nodiscard]] const AssetTable& embedded_asset_table();

// Decompresses one entry; fails only when the stream is corrupt.
[[nodiscard]] error::Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace velmor::assets
