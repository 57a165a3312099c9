/*
 * Looks up embedded files and page script hashes in tables held in memory, and unpacks a found
 * file from its Brotli form on request.
 */
#include "assets/asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace velmor::assets {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    // The binary search needs the assets sorted by path in byte order; out of order, an existing
    // path could be missed.
    const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                     [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
    if (it == assets.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

std::span<const std::string_view> AssetTable::page_script_hashes(std::string_view page) const {
    for (const PageScriptHashes& entry : page_hashes) {
        if (entry.page == page) {
            return entry.hashes;
        }
    }
    // An unknown page gives an empty span, not an error.
    return {};
}

error::Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string bytes(asset.original_size, '\0');
    // Passed in as the buffer's capacity and overwritten with the number of bytes decoded, so a
    // shorter result is noticed too.
    std::size_t decoded_size = bytes.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        asset.data.size(), asset.data.data(), &decoded_size, reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.original_size) {
        return error::fail(error::make_error(error::ErrorKind::Internal, "embedded asset is corrupt"));
    }
    return bytes;
}

}  // namespace velmor::assets
