// Writes test pictures in every format the perceptual hash decodes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace velmor::filesystem::testing {

// Interleaved 8-bit RGB, rows top to bottom.
struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

struct Rgb {
    std::uint8_t red, green, blue;
};

// Samples `colour_at(u, v)` at pixel centres, u and v in [0, 1) across and down.
RgbPicture render(std::uint32_t width, std::uint32_t height, const std::function<Rgb(double u, double v)>& colour_at);
// A grey picture from rows of values.
RgbPicture grey_picture(const std::vector<std::vector<std::uint8_t>>& rows);

void write_png(const std::filesystem::path& path, const RgbPicture& picture);
void write_bmp(const std::filesystem::path& path, const RgbPicture& picture);
void write_jpeg(const std::filesystem::path& path, const RgbPicture& picture, int quality);
void write_tiff(const std::filesystem::path& path, const RgbPicture& picture);
void write_webp_lossless(const std::filesystem::path& path, const RgbPicture& picture);
void write_webp_lossy(const std::filesystem::path& path, const RgbPicture& picture, float quality);
void write_animated_webp(const std::filesystem::path& path, const std::vector<RgbPicture>& frames);
// Grey palette of 256 entries: the red channel is written, exactly.
void write_gif(const std::filesystem::path& path, const RgbPicture& picture);

}  // namespace velmor::filesystem::testing
