// Decoding an image file to 8-bit grey: the format by signature or extension,
// then stb_image (BMP, GIF, JPEG, PNG), libtiff or libwebp, each refused from
// its header when the pixels would exceed the memory limit.
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filesystem/image_hash.hpp"
#include "filesystem/read_only_file.hpp"
#include "filesystem/stb_image_config.hpp"
#include "support/unique_handle.hpp"

namespace velmor::filesystem {
namespace {

enum class ImageFormat { Bmp, Gif, Jpeg, Png, Tiff, WebP };

error::AppError unsupported_image() { return error::invalid_argument_error(std::string(kUnsupportedImageMessage)); }

// The length is checked first, so a head shorter than `at` plus the signature is a mismatch and is
// never read past its end.
bool starts_with(std::span<const std::byte> head, std::string_view signature, std::size_t at = 0) {
    return head.size() >= at + signature.size() &&
           std::memcmp(head.data() + at, signature.data(), signature.size()) == 0;
}

// The sv literals carry their own length, so the NUL bytes in the TIFF signatures are compared
// too. No signature begins another, so the order of the tests does not affect the answer.
std::optional<ImageFormat> format_from_signature(std::span<const std::byte> head) {
    using namespace std::string_view_literals;
    if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
    if (starts_with(head, "\xFF\xD8\xFF"sv)) return ImageFormat::Jpeg;
    if (starts_with(head, "GIF87a"sv) || starts_with(head, "GIF89a"sv)) return ImageFormat::Gif;
    // RIFF also holds other formats, such as WAV. Bytes 4 to 7 are a size, so the name at byte 8
    // decides.
    if (starts_with(head, "RIFF"sv) && starts_with(head, "WEBP"sv, 8)) return ImageFormat::WebP;
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    if (starts_with(head, "II*\0"sv) || starts_with(head, "MM\0*"sv) || starts_with(head, "II+\0"sv) ||
        starts_with(head, "MM\0+"sv)) {
        return ImageFormat::Tiff;
    }
    if (starts_with(head, "BM"sv)) return ImageFormat::Bmp;
    return std::nullopt;
}

// Used only when the signature is unknown. The name merely picks a library, whose decoder must
// still accept the bytes. A file named just ".png" has no extension by the rules of
// std::filesystem and gives nullopt.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") return ImageFormat::Png;
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".jpe" || extension == ".jfif") {
        return ImageFormat::Jpeg;
    }
    if (extension == ".gif") return ImageFormat::Gif;
    if (extension == ".webp") return ImageFormat::WebP;
    if (extension == ".tif" || extension == ".tiff") return ImageFormat::Tiff;
    if (extension == ".bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

// The weights add up to 1000, so white stays 255 and the result always fits a byte. Pure red gives
// (255 * 299 + 500) / 1000 = 76.
std::uint8_t luma(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    // ITU-R BT.601 weights, rounded; alpha is ignored.
    return static_cast<std::uint8_t>((red * 299 + green * 587 + blue * 114 + 500) / 1000);
}

// `channels`: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA, interleaved.
GrayImage gray_from_interleaved(const std::uint8_t* data, std::uint32_t width, std::uint32_t height, int channels) {
    // Widening before the product matters: 70000 × 70000 pixels do not fit in 32 bits.
    GrayImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const std::uint8_t* pixel = data + i * static_cast<std::size_t>(channels);
        // With one or two channels the first byte is already the grey value; an alpha byte is
        // stepped over in either case.
        image.pixels[i] = channels >= 3 ? luma(pixel[0], pixel[1], pixel[2]) : pixel[0];
    }
    return image;
}

// Whether an image fits the limit when each pixel takes `bytes_per_pixel` in the
// decoder's buffer and one byte in the grey image, besides `extra_bytes`.
bool fits_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel, std::uint64_t extra_bytes,
                std::uint64_t limit_bytes) {
    // The test of `extra_bytes` must come before the subtraction below, which would wrap round in
    // unsigned arithmetic.
    if (width == 0 || height == 0 || extra_bytes > limit_bytes) return false;
    const std::uint64_t pixels = width * height;  // each side is below 2^32: no overflow
    // Dividing the limit avoids a product that could overflow. With 512 MiB, no extra bytes and 3
    // bytes per pixel, 536870912 / 4 = 134217728 pixels fit, exactly a 16384 × 8192 image.
    return pixels <= (limit_bytes - extra_bytes) / (bytes_per_pixel + 1);
}

// ---- stb_image: BMP, GIF, JPEG, PNG ----

struct CallbackSource {
    // Borrowed: the file must outlive every decoder that reads through this source.
    const ReadOnlyFile* file;
    std::uint64_t size;
    // Each source has its own position and reads by offset, so several passes over one file need
    // no rewinding.
    std::uint64_t offset = 0;
    bool failed = false;
    // stb_image reads zeros past the end and so "decodes" a truncated file;
    // a decoder that asked for bytes the file does not have met damaged data.
    bool read_past_end = false;
};

// stb_image can only be told how many bytes arrived, so an I/O error is returned as 0 and
// remembered in `failed` for decode_with_stb to check.
int stb_read(void* user, char* data, int size) {
    auto* source = static_cast<CallbackSource*>(user);
    const auto count = source->file->read_at(
        source->offset, std::span(reinterpret_cast<std::byte*>(data), static_cast<std::size_t>(size)));
    if (!count) {
        source->failed = true;
        return 0;
    }
    // A short count is normal for the last block. Only an empty answer to a non-empty request
    // shows that the decoder wanted more than the file holds.
    if (*count == 0 && size > 0) source->read_past_end = true;
    source->offset += *count;
    return static_cast<int>(*count);
}

// A negative distance steps back. It is widened to 64 bits before the negation, which would
// overflow for the smallest int. From offset 10, -4 leads to 6 by unsigned wrap-around, and -20
// stops at 0.
void stb_skip(void* user, int distance) {
    auto* source = static_cast<CallbackSource*>(user);
    if (distance < 0 && source->offset < static_cast<std::uint64_t>(-static_cast<std::int64_t>(distance))) {
        source->offset = 0;
    } else {
        source->offset += static_cast<std::uint64_t>(static_cast<std::int64_t>(distance));
    }
}

int stb_eof(void* user) {
    const auto* source = static_cast<const CallbackSource*>(user);
    // A failed read counts as the end, so that stb_image stops asking for more.
    return source->failed || source->offset >= source->size ? 1 : 0;
}

constexpr stbi_io_callbacks kStbCallbacks{stb_read, stb_skip, stb_eof};

// Makes three passes over the file, for the dimensions, the sample depth and the pixels, each with
// a fresh source because a pass moves the offset. Nothing is decoded until the first two have
// shown that the image fits the limit.
error::Result<GrayImage> decode_with_stb(const ReadOnlyFile& file, std::uint64_t file_size, std::uint64_t limit) {
    int width = 0, height = 0, channels = 0;
    CallbackSource info_source{&file, file_size};
    if (stbi_info_from_callbacks(&kStbCallbacks, &info_source, &width, &height, &channels) == 0) {
        return error::fail(unsupported_image());
    }
    CallbackSource depth_source{&file, file_size};
    // stb_image first decodes 16-bit samples at full depth and then reduces them to 8 bits, so
    // they are charged double: 16-bit RGBA costs 8 bytes per pixel, plus 1 for grey.
    const int bytes_per_channel = stbi_is_16_bit_from_callbacks(&kStbCallbacks, &depth_source) != 0 ? 2 : 1;
    if (width <= 0 || height <= 0 ||
        !fits_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                    static_cast<std::uint64_t>(channels * bytes_per_channel), 0, limit)) {
        return error::fail(unsupported_image());
    }

    // stb's own working buffers are charged too, so the limit holds for the
    // whole decode; the grey image is ours and is set aside first.
    const std::uint64_t gray_bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // fits_limit has passed, so `gray_bytes` is below the limit and the subtraction cannot wrap.
    // Declared before `pixels`, the scope also outlasts the release of that buffer.
    const stb_budget::Scope budget(limit - gray_bytes);
    CallbackSource load_source{&file, file_size};
    // The final 0 asks for the file's own number of channels, so `channels` describes the layout
    // of the buffer, as gray_from_interleaved needs.
    const support::UniqueHandle<stbi_uc, stbi_image_free> pixels(
        stbi_load_from_callbacks(&kStbCallbacks, &load_source, &width, &height, &channels, 0));
    // A buffer alone does not prove success: a read error looks like the end of the data to
    // stb_image, which may still return a picture.
    if (!pixels || load_source.failed || load_source.read_past_end) return error::fail(unsupported_image());
    return gray_from_interleaved(pixels.get(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 channels);
}

// ---- libtiff ----

tmsize_t tiff_read(thandle_t handle, void* data, tmsize_t size) {
    auto* source = static_cast<CallbackSource*>(handle);
    const auto count = source->file->read_at(
        source->offset, std::span(static_cast<std::byte*>(data), static_cast<std::size_t>(size)));
    // libtiff tells an error (-1) from a short count by itself, so the flags of the source are not
    // used here.
    if (!count) return -1;
    source->offset += *count;
    return static_cast<tmsize_t>(*count);
}

// The file is opened for reading only, so any write is refused.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<CallbackSource*>(handle);
    // Unsigned arithmetic: a negative relative move arrives as its two's complement.
    switch (whence) {
        case SEEK_SET: source->offset = offset; break;
        // For example, a move by -8 arrives as 2^64 - 8, and from offset 100 the sum wraps to 92.
        case SEEK_CUR: source->offset += offset; break;
        case SEEK_END: source->offset = source->size + offset; break;
        default: return static_cast<toff_t>(-1);
    }
    return source->offset;
}

int tiff_close(thandle_t) { return 0; }  // the descriptor belongs to the ReadOnlyFile
toff_t tiff_size(thandle_t handle) { return static_cast<CallbackSource*>(handle)->size; }
// Returning 0 declines to map the file into memory, so libtiff gets its data through tiff_read and
// tiff_unmap has nothing to release.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// Damaged files are expected here; their diagnostics would only reach stderr.
int tiff_silence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

error::Result<GrayImage> decode_with_libtiff(const ReadOnlyFile& file, std::uint64_t file_size, std::uint64_t limit) {
    const support::UniqueHandle<TIFFOpenOptions, TIFFOpenOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return error::fail(unsupported_image());
    // This cap applies to each allocation inside libtiff by itself; the raster and the grey image
    // are weighed by fits_limit below.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_silence, nullptr);

    // Must be declared before `tiff`: the handle keeps this address and is closed first, as locals
    // are destroyed in reverse order.
    CallbackSource source{&file, file_size};
    const support::UniqueHandle<TIFF, TIFFClose> tiff(
        TIFFClientOpenExt("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                          tiff_unmap, options.get()));
    if (!tiff) return error::fail(unsupported_image());

    std::uint32_t width = 0, height = 0;
    // An image without either size tag is refused. The raster takes 4 bytes per pixel and the grey
    // image 1, so 512 MiB allows 107374182 pixels.
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 ||
        !fits_limit(width, height, sizeof(std::uint32_t), 0, limit)) {
        return error::fail(unsupported_image());
    }
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    // libtiff converts the image's layout to packed RGBA. The top-left orientation gives the row
    // order GrayImage needs, and the final 1 makes it stop at the first error instead of leaving
    // part of the raster unfilled. Only the first page of a multi-page file is read.
    if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1) != 1) {
        return error::fail(unsupported_image());
    }
    GrayImage image{width, height, std::vector<std::uint8_t>(raster.size())};
    for (std::size_t i = 0; i < raster.size(); ++i) {
        image.pixels[i] = luma(TIFFGetR(raster[i]), TIFFGetG(raster[i]), TIFFGetB(raster[i]));
    }
    return image;
}

// ---- libwebp ----

error::Result<GrayImage> decode_first_webp_frame(std::span<const std::uint8_t> encoded) {
    WebPAnimDecoderOptions options;
    // Fills in the defaults, so it must run before any option is set; 0 means that the header and
    // the library do not match.
    if (WebPAnimDecoderOptionsInit(&options) == 0) return error::fail(unsupported_image());
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // Only points at the encoded bytes, which the caller must keep alive while the decoder exists.
    const WebPData data{encoded.data(), encoded.size()};
    const support::UniqueHandle<WebPAnimDecoder, WebPAnimDecoderDelete> decoder(
        WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info{};
    if (!decoder || WebPAnimDecoderGetInfo(decoder.get(), &info) == 0) return error::fail(unsupported_image());
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // `frame` then points into the decoder's own canvas, so the grey copy must be made before the
    // decoder is destroyed.
    if (WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) == 0) return error::fail(unsupported_image());
    // The decoder hands out the whole canvas even when the frame covers just a part of it, hence
    // the canvas size.
    return gray_from_interleaved(frame, info.canvas_width, info.canvas_height, 4);
}

// libwebp decodes only from memory, so the file's bytes count against the limit.
error::Result<GrayImage> decode_with_libwebp(const ReadOnlyFile& file, std::uint64_t file_size, std::uint64_t limit) {
    // Checked before the allocation, so an oversized file never gets a buffer.
    if (file_size > limit) return error::fail(unsupported_image());
    std::vector<std::uint8_t> encoded(file_size);
    const auto count = file.read_at(0, std::as_writable_bytes(std::span(encoded)));
    // A count other than the measured size means that the file changed in between or could not be
    // read in full.
    if (!count || *count != file_size) return error::fail(unsupported_image());

    WebPBitstreamFeatures features;
    // Parses only the header, so size and animation are known before any pixel is decoded.
    if (WebPGetFeatures(encoded.data(), encoded.size(), &features) != VP8_STATUS_OK) {
        return error::fail(unsupported_image());
    }
    const auto width = static_cast<std::uint64_t>(features.width);
    const auto height = static_cast<std::uint64_t>(features.height);
    // The simple decoding call below does not handle animations, which need the frame decoder.
    if (features.has_animation != 0) {
        // The animation decoder keeps two RGBA canvases.
        if (!fits_limit(width, height, 8, file_size, limit)) return error::fail(unsupported_image());
        return decode_first_webp_frame(encoded);
    }
    // Three bytes of RGB and one of grey per pixel, after the file itself: a 12 MiB file under a
    // 512 MiB limit leaves 500 MiB, or 131072000 pixels.
    if (!fits_limit(width, height, 3, file_size, limit)) return error::fail(unsupported_image());
    int decoded_width = 0, decoded_height = 0;
    const support::UniqueHandle<std::uint8_t, WebPFree> rgb(
        WebPDecodeRGB(encoded.data(), encoded.size(), &decoded_width, &decoded_height));
    if (!rgb) return error::fail(unsupported_image());
    return gray_from_interleaved(rgb.get(), static_cast<std::uint32_t>(decoded_width),
                                 static_cast<std::uint32_t>(decoded_height), 3);
}

error::Result<GrayImage> decode_format(ImageFormat format, const ReadOnlyFile& file, std::uint64_t file_size,
                                       std::uint64_t limit) {
    // Without a default label, compilers can warn when a new format is not handled; the return
    // after the switch covers values outside the enum.
    switch (format) {
        case ImageFormat::Tiff: return decode_with_libtiff(file, file_size, limit);
        case ImageFormat::WebP: return decode_with_libwebp(file, file_size, limit);
        case ImageFormat::Bmp:
        case ImageFormat::Gif:
        case ImageFormat::Jpeg:
        case ImageFormat::Png: return decode_with_stb(file, file_size, limit);
    }
    return error::fail(unsupported_image());
}

}  // namespace

error::Result<GrayImage> decode_gray_image(const std::filesystem::path& path, std::uint64_t limit_bytes) {
    const auto file = ReadOnlyFile::open(path);
    if (!file) return error::fail(file.error());
    // Sixteen bytes are enough: the longest test, for WebP, ends at byte 12.
    std::array<std::byte, 16> head{};
    const auto head_size = file->read_at(0, head);
    if (!head_size) return error::fail(error::app_error_from_io_at_path(head_size.error(), path.native()));
    const auto file_size = file->size();
    if (!file_size) return error::fail(error::app_error_from_io_at_path(file_size.error(), path.native()));

    // Only the bytes really read are passed on. Otherwise the zeros of `head` would complete a
    // signature, and a file holding just "II*" would pass for a TIFF.
    auto format = format_from_signature(std::span(head.data(), *head_size));
    // The content outranks the name: a PNG called photo.jpg is still recognised as PNG.
    if (!format) format = format_from_extension(path);
    if (!format) return error::fail(unsupported_image());
    try {
        return decode_format(*format, *file, *file_size, limit_bytes);
    } catch (const std::bad_alloc&) {
        // Within the limit but more than the machine could give: still an image we cannot hash.
        return error::fail(unsupported_image());
    }
}

}  // namespace velmor::filesystem
