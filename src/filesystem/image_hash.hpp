// Perceptual image hash: decode an image, reduce it to 8-bit grey, resample it
// to 9×8 with a Lanczos-3 filter and take the 64-bit difference hash, written
// as 11 characters of Base64. Similar pictures give hashes a few bits apart.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace velmor::filesystem {

// Most memory one image may take while it is decoded, judged from its header
// before any pixel buffer is allocated.
inline constexpr std::uint64_t kImageDecodeLimitBytes = 512ull * 1024 * 1024;

// The InvalidArgument message of every image that cannot be decoded.
inline constexpr std::string_view kUnsupportedImageMessage = "unsupported or corrupt image";

// An 8-bit grey image, rows top to bottom, `width` pixels per row.
struct GrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    [[nodiscard]] std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Row y of the 9×8 image is byte y; bit 7 − x is set when pixel x is darker
// than pixel x + 1.
using PerceptualHash = std::array<std::uint8_t, 8>;

// The text form (11 characters) of the perceptual hash of the image at `path`.
// The format comes from the leading bytes, else from the extension: BMP, GIF,
// JPEG, PNG, TIFF or WebP (the first frame of an animation). An undecodable
// image is InvalidArgument kUnsupportedImageMessage; an open failure or a failed
// read of the leading bytes is app_error_from_io_at_path with `path`.
[[nodiscard]] error::Result<std::string> perceptual_hash_file(const std::filesystem::path& path);

// The decoding step of perceptual_hash_file, with the memory limit as a parameter.
[[nodiscard]] error::Result<GrayImage> decode_gray_image(const std::filesystem::path& path,
                                                         std::uint64_t limit_bytes = kImageDecodeLimitBytes);

// Resamples with a Lanczos filter of radius 3 (widened when shrinking, so every
// source pixel counts); values are rounded and clamped to 0–255.
[[nodiscard]] GrayImage resize_lanczos3(const GrayImage& image, std::uint32_t width, std::uint32_t height);

// The difference hash of an image of any size (resized to 9×8 first).
[[nodiscard]] PerceptualHash difference_hash(const GrayImage& image);

// Standard Base64 alphabet, no padding.
[[nodiscard]] std::string encode_perceptual_hash(const PerceptualHash& hash);

// The bytes of a hash text in the form encode_perceptual_hash writes; nullopt
// when the text is not that form or holds no bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_perceptual_hash(std::string_view text);

// The number of differing bits over the first min(a.size(), b.size()) bytes.
[[nodiscard]] std::uint32_t perceptual_hash_distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace velmor::filesystem
