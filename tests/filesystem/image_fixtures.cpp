/*
 * Turns RGB pictures held in memory into image files on disk for the decoding tests. render and
 * grey_picture build the pixels; PNG, BMP, JPEG and TIFF go straight to a path through stb and
 * libtiff, while the WebP and GIF writers assemble the whole file in memory and hand it to
 * write_file. Failures surface as fatal gtest assertions, which return only from the function they
 * stand in, so a calling test carries on unless it checks for them.
 */
#include "image_fixtures.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "hash_test_files.hpp"

namespace velmor::filesystem::testing {
namespace {

// The bytes stay the caller's. A failed assertion returns from here alone, so the callers still
// reach the line that frees their encoder buffer.
void write_webp_bytes(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size) {
    ASSERT_NE(bytes, nullptr) << "webp encoding failed";
    ASSERT_GT(size, 0u);
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Rows are packed without padding: a picture 9 pixels wide has 27 bytes per row.
int stride(const RgbPicture& picture) { return static_cast<int>(picture.width * 3); }
int width(const RgbPicture& picture) { return static_cast<int>(picture.width); }
int height(const RgbPicture& picture) { return static_cast<int>(picture.height); }

// GIF image data is LZW with codes of (minimum code size + 1) bits, packed
// least significant bit first. Sending a clear code every 100 literals keeps
// the decoder's table far from 512 entries, so every code stays 9 bits wide:
// valid LZW without writing a compressor.
std::string gif_lzw_literals(const RgbPicture& picture) {
    // Literals take 0 to 255, so the clear and end codes come next. New table entries start at
    // 258, and the 100 literals between clears add at most 99 of them, up to 356.
    constexpr std::uint32_t kClear = 256, kEnd = 257, kCodeBits = 9;
    std::string packed;
    std::uint32_t bit_buffer = 0, bit_count = 0;
    // New codes go above the bits still waiting; at most 7 wait, so 16 bits are held at the peak.
    // Emitting 256 writes byte 0x00 and leaves a single 1 bit; a literal 5 then makes 5 * 2 + 1 =
    // 11, written as 0x0B with 2 bits left over.
    const auto emit = [&](std::uint32_t code) {
        bit_buffer |= code << bit_count;
        bit_count += kCodeBits;
        while (bit_count >= 8) {
            packed.push_back(static_cast<char>(bit_buffer & 0xFF));
            bit_buffer >>= 8;
            bit_count -= 8;
        }
    };
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        // True for the first pixel as well, so the stream opens with a clear code.
        if (i % 100 == 0) emit(kClear);
        // The red value serves directly as the palette index; green and blue are dropped.
        emit(picture.rgb[i * 3]);
    }
    emit(kEnd);
    // The last 1 to 7 bits go out in a byte of their own, its upper bits zero.
    if (bit_count > 0) packed.push_back(static_cast<char>(bit_buffer & 0xFF));
    return packed;
}

// GIF stores numbers low byte first: 300 becomes 0x2C 0x01. Bits above the sixteenth are lost, so
// sides must stay below 65536.
void append_le16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

// With a width of 4, u takes 0.125, 0.375, 0.625 and 0.875. Sizes are widened to size_t before
// multiplying so that the product cannot wrap at 32 bits.
RgbPicture render(std::uint32_t w, std::uint32_t h, const std::function<Rgb(double, double)>& colour_at) {
    RgbPicture picture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb colour = colour_at((x + 0.5) / w, (y + 0.5) / h);
            std::uint8_t* pixel = &picture.rgb[(std::size_t{y} * w + x) * 3];
            pixel[0] = colour.red;
            pixel[1] = colour.green;
            pixel[2] = colour.blue;
        }
    }
    return picture;
}

// The first row sets the width, so there must be at least one row and all must be equally long;
// otherwise the pixel data would not match the stated size.
RgbPicture grey_picture(const std::vector<std::vector<std::uint8_t>>& rows) {
    RgbPicture picture{static_cast<std::uint32_t>(rows.front().size()), static_cast<std::uint32_t>(rows.size()), {}};
    for (const auto& row : rows) {
        for (const std::uint8_t value : row) picture.rgb.insert(picture.rgb.end(), {value, value, value});
    }
    return picture;
}

// The stb writers return 0 on failure.
void write_png(const std::filesystem::path& path, const RgbPicture& picture) {
    ASSERT_NE(stbi_write_png(path.c_str(), width(picture), height(picture), 3, picture.rgb.data(), stride(picture)), 0);
}

void write_bmp(const std::filesystem::path& path, const RgbPicture& picture) {
    ASSERT_NE(stbi_write_bmp(path.c_str(), width(picture), height(picture), 3, picture.rgb.data()), 0);
}

void write_jpeg(const std::filesystem::path& path, const RgbPicture& picture, int quality) {
    ASSERT_NE(stbi_write_jpg(path.c_str(), width(picture), height(picture), 3, picture.rgb.data(), quality), 0);
}

void write_tiff(const std::filesystem::path& path, const RgbPicture& picture) {
    // The smart pointer closes the file on an early return too. Closing also writes out what
    // libtiff still holds, so the file is complete only once this function has returned.
    const std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "w"), &TIFFClose);
    ASSERT_TRUE(tiff);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Four rows per strip splits even an 8-row picture into two strips.
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, 4);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // TIFFWriteScanline takes a non-const pointer, hence the cast.
        auto* row = const_cast<std::uint8_t*>(picture.rgb.data() + std::size_t{y} * picture.width * 3);
        ASSERT_EQ(TIFFWriteScanline(tiff.get(), row, y, 0), 1);
    }
}

void write_webp_lossless(const std::filesystem::path& path, const RgbPicture& picture) {
    // Stays null if encoding fails, which write_webp_bytes reports; WebPFree accepts null.
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        WebPEncodeLosslessRGB(picture.rgb.data(), width(picture), height(picture), stride(picture), &encoded);
    write_webp_bytes(path, encoded, size);
    WebPFree(encoded);
}

void write_webp_lossy(const std::filesystem::path& path, const RgbPicture& picture, float quality) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        WebPEncodeRGB(picture.rgb.data(), width(picture), height(picture), stride(picture), quality, &encoded);
    write_webp_bytes(path, encoded, size);
    WebPFree(encoded);
}

// The first frame sets the canvas size, so the list must not be empty and the frames must share
// one size.
void write_animated_webp(const std::filesystem::path& path, const std::vector<RgbPicture>& frames) {
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    const std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
        WebPAnimEncoderNew(width(frames.front()), height(frames.front()), &options), &WebPAnimEncoderDelete);
    ASSERT_TRUE(encoder);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    int timestamp_ms = 0;
    for (const RgbPicture& frame : frames) {
        WebPPicture picture;
        ASSERT_TRUE(WebPPictureInit(&picture));
        // Keeps the pixels as ARGB; the YUV form would round colours before the lossless encoder
        // saw them.
        picture.use_argb = 1;
        picture.width = width(frame);
        picture.height = height(frame);
        ASSERT_TRUE(WebPPictureImportRGB(&picture, frame.rgb.data(), stride(frame)));
        const int added = WebPAnimEncoderAdd(encoder.get(), &picture, timestamp_ms, &config);
        // Freed before the result is checked, so a failed add does not leak the picture.
        WebPPictureFree(&picture);
        ASSERT_TRUE(added);
        timestamp_ms += 100;
    }
    // A null frame marks the end, and its timestamp gives the last frame its duration: two frames
    // start at 0 and 100 ms and end at 200.
    ASSERT_TRUE(WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp_ms, nullptr));
    WebPData assembled;
    WebPDataInit(&assembled);
    ASSERT_TRUE(WebPAnimEncoderAssemble(encoder.get(), &assembled));
    write_webp_bytes(path, assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
}

void write_gif(const std::filesystem::path& path, const RgbPicture& picture) {
    std::string gif = "GIF89a";
    append_le16(gif, picture.width);
    append_le16(gif, picture.height);
    gif += std::string("\xF7\x00\x00", 3);  // global table of 256 colours, background 0
    // Entry n is the grey (n, n, n), so an index equals its brightness.
    for (int level = 0; level < 256; ++level) gif.append(3, static_cast<char>(level));
    gif.push_back(',');  // image descriptor at 0,0 covering the screen, no local table
    append_le16(gif, 0);
    append_le16(gif, 0);
    append_le16(gif, picture.width);
    append_le16(gif, picture.height);
    gif.push_back('\0');
    gif.push_back('\x08');  // LZW minimum code size
    const std::string data = gif_lzw_literals(picture);
    // Image data travels in blocks of at most 255 bytes, each led by its length. A 64×48 picture
    // packs into 3492 bytes: 13 full blocks and one of 177.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t block = std::min<std::size_t>(255, data.size() - at);
        gif.push_back(static_cast<char>(block));
        gif += data.substr(at, block);
    }
    // An empty block ends the image data, and the semicolon ends the file.
    gif.push_back('\0');
    gif.push_back(';');
    write_file(path, gif);
}

}  // namespace velmor::filesystem::testing
