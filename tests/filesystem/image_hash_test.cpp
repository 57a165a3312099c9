/*
 * Tests the perceptual hash from the inside out: first the resizing and neighbour comparison on
 * grey images in memory, then whole files in each supported format, then the hash's text form and
 * the bit distance. Expected values do not come from the code under test: rows_for_hash works
 * backwards from a chosen hash to a picture that must produce it. The format table is shared by
 * the decoding and memory limit tests, and the file tests write into a TempDir of their own that
 * disappears with them.
 */
#include "filesystem/image_hash.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash_test_files.hpp"
#include "image_fixtures.hpp"

namespace velmor::filesystem {
namespace {

using testing::RgbPicture;
using testing::TempDir;

// 01 23 45 67 89 AB CD EF is "ASNFZ4mrze8=" in standard Base64 (RFC 4648); the
// hash text drops the padding. The distinct bytes show a swap of rows, of bit
// order or of the comparison's direction.
constexpr std::array<std::uint8_t, 8> kKnownHash = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Eleven characters carry 66 bits for a 64-bit hash, so the last one ends in two unused zero bits:
// "8" stands for 111100, the final 1111 of 0xEF and two zeros.
constexpr std::string_view kKnownHashText = "ASNFZ4mrze8";

// A 9×8 picture whose rows climb or fall by 12 between neighbours as the bits
// of `hash` say (set: the right pixel is brighter). At 9×8 the Lanczos filter
// samples each pixel exactly (its kernel is 0 at every other integer offset),
// so the decoded picture must give back `hash`.
std::vector<std::vector<std::uint8_t>> rows_for_hash(const std::array<std::uint8_t, 8>& hash) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (const std::uint8_t byte : hash) {
        // Starting at 128, eight steps of 12 reach 32 or 224 at the extremes, so a value never
        // wraps. Byte 0x01 gives 128, 116, 104, 92, 80, 68, 56, 44 and then 56.
        std::vector<std::uint8_t> row{128};
        // The highest bit describes the leftmost pair of pixels.
        for (int bit = 7; bit >= 0; --bit) {
            const bool brighter = ((byte >> bit) & 1) != 0;
            row.push_back(static_cast<std::uint8_t>(row.back() + (brighter ? 12 : -12)));
        }
        rows.push_back(row);
    }
    return rows;
}

// The first row gives the width, so the rows must be non-empty and equally long.
GrayImage gray_from_rows(const std::vector<std::vector<std::uint8_t>>& rows) {
    GrayImage image{static_cast<std::uint32_t>(rows.front().size()), static_cast<std::uint32_t>(rows.size()), {}};
    for (const auto& row : rows) image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    return image;
}

// Calls value once per pixel and stores rows top to bottom, the layout gray_from_rows produces
// too.
GrayImage generated(std::uint32_t width, std::uint32_t height,
                    const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>& value) {
    GrayImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) image.pixels[std::size_t{y} * width + x] = value(x, y);
    }
    return image;
}

struct KnownImageCase {
    const char* name;
    GrayImage image;
    std::string_view text;
};

// Covers every bit set, no bit set and a mixed pattern. Sixty-four set bits read as ten "/"
// (111111) and an "8" (111100); sixty-four clear bits read as eleven "A".
TEST(DifferenceHash, KnownImagesGiveTheirHashText) {
    // The ramps run from 0 to 255 over 90 columns, and the vertical one peaks at 63 * 4 = 252, so
    // none wraps within a byte. The vertical ramp differs only between rows, which must not set a
    // bit, since only horizontal neighbours are compared.
    const std::vector<KnownImageCase> cases = {
        // Brightening to the right: every right neighbour is brighter, all 64 bits set.
        {"brightening", generated(90, 80, [](auto x, auto) { return static_cast<std::uint8_t>(x * 255 / 89); }),
         "//////////8"},
        {"darkening", generated(90, 80, [](auto x, auto) { return static_cast<std::uint8_t>(255 - x * 255 / 89); }),
         "AAAAAAAAAAA"},
        // Equal neighbours set no bit; rounding to 8 bits keeps filter noise from setting any.
        {"uniform", generated(37, 23, [](auto, auto) { return std::uint8_t{200}; }), "AAAAAAAAAAA"},
        {"vertical_gradient_only", generated(40, 64, [](auto, auto y) { return static_cast<std::uint8_t>(y * 4); }),
         "AAAAAAAAAAA"},
        {"known_rows", gray_from_rows(rows_for_hash(kKnownHash)), kKnownHashText},
    };
    for (const KnownImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_perceptual_hash(difference_hash(c.image)), c.text);
    }
}

// A flat image stays flat only if the filter weights for each output pixel sum to one, including
// at the edges where part of the kernel falls outside the image.
TEST(ResizeLanczos3, KeepsFlatImagesFlatAndSamplesExactlyAtTheSameSize) {
    // The last case shrinks 300 columns to 9 while stretching 3 rows to 8, so a mix-up of the two
    // axes' scales has a chance to show.
    const struct {
        const char* name;
        GrayImage image;
    } flat_cases[] = {
        {"shrink", generated(37, 23, [](auto, auto) { return std::uint8_t{77}; })},
        {"enlarge_single_pixel", generated(1, 1, [](auto, auto) { return std::uint8_t{77}; })},
        {"shrink_one_axis_grow_other", generated(300, 3, [](auto, auto) { return std::uint8_t{77}; })},
    };
    for (const auto& c : flat_cases) {
        SCOPED_TRACE(c.name);
        const GrayImage resized = resize_lanczos3(c.image, 9, 8);
        ASSERT_EQ(resized.width, 9u);
        ASSERT_EQ(resized.height, 8u);
        EXPECT_EQ(resized.pixels, std::vector<std::uint8_t>(72, 77));
    }

    // Steps of 97 across and 31 down, modulo 256, make neighbours differ strongly, so any share
    // leaking in from a nearby pixel would change the result.
    const GrayImage varied =
        generated(9, 8, [](auto x, auto y) { return static_cast<std::uint8_t>((x * 97 + y * 31) % 256); });
    EXPECT_EQ(resize_lanczos3(varied, 9, 8).pixels, varied.pixels);
}

using Writer = std::function<void(const std::filesystem::path&, const RgbPicture&)>;

// The file name is kept apart from the format so that a case can give a file a misleading
// extension or none.
struct FormatCase {
    const char* name;
    const char* file_name;
    Writer write;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for both tests that loop over it.
const std::vector<FormatCase>& format_cases() {
    static const std::vector<FormatCase> cases = {
        {"png", "picture.png", testing::write_png},
        {"bmp", "picture.bmp", testing::write_bmp},
        {"gif", "picture.gif", testing::write_gif},
        {"jpeg", "picture.jpg", [](const auto& path, const auto& picture) { testing::write_jpeg(path, picture, 100); }},
        {"tiff", "picture.tiff", testing::write_tiff},
        {"webp", "picture.webp", testing::write_webp_lossless},
        {"animated_webp", "picture.webp",
         [](const auto& path, const auto& picture) {
             // Only the first frame counts; the second is its negative.
             RgbPicture negative = picture;
             // Inverting the values turns each rise into a fall, which flips all 64 bits. A
             // decoder that picked the second frame could not give the expected hash.
             for (std::uint8_t& value : negative.rgb) value = static_cast<std::uint8_t>(255 - value);
             testing::write_animated_webp(path, {picture, negative});
         }},
        // The signature decides, whatever the name says.
        {"png_named_jpg", "picture.jpg", testing::write_png},
        {"tiff_named_png", "picture.png", testing::write_tiff},
        {"webp_without_extension", "picture", testing::write_webp_lossless},
    };
    return cases;
}

// The known 9×8 picture must come back bit for bit from each format. Even JPEG qualifies: at
// quality 100 its rounding is small beside the steps of 12 between neighbours.
TEST(PerceptualHashFile, DecodesEveryFormatBySignature) {
    const TempDir dir;
    const RgbPicture picture = testing::grey_picture(rows_for_hash(kKnownHash));
    for (const FormatCase& c : format_cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path(c.file_name);
        c.write(path, picture);
        const auto text = perceptual_hash_file(path);
        ASSERT_TRUE(text) << format_app_error(text.error());
        EXPECT_EQ(*text, kKnownHashText);
        // Several cases share a file name. Removing the file keeps a failed write from leaving the
        // previous case's picture behind to be hashed in its place.
        std::filesystem::remove(path);
    }
}

// Decodes each file twice, with a tight limit and a roomy one. The second success shows that the
// limit caused the refusal, not the file itself.
TEST(PerceptualHashFile, RefusesAnImageAboveTheMemoryLimit) {
    const TempDir dir;
    const RgbPicture picture = testing::render(64, 48, [](double u, double v) {
        return testing::Rgb{static_cast<std::uint8_t>(u * 255), static_cast<std::uint8_t>(v * 255), 90};
    });
    for (const FormatCase& c : format_cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path(c.file_name);
        c.write(path, picture);
        // Room for the grey image alone: no decoder's pixel buffer fits beside it.
        const auto refused = decode_gray_image(path, 64 * 48);
        ASSERT_FALSE(refused);
        // Going over the limit gives the same error as an undecodable image, so callers have one
        // case to handle.
        EXPECT_EQ(refused.error(), error::invalid_argument_error(std::string(kUnsupportedImageMessage)));
        // Twenty bytes per pixel, 61440 in all, leaves room for each decoder's own buffers beside
        // the 3072-byte grey image.
        const auto decoded = decode_gray_image(path, 64 * 48 * 20);
        ASSERT_TRUE(decoded) << format_app_error(decoded.error());
        EXPECT_EQ(decoded->width, 64u);
        EXPECT_EQ(decoded->height, 48u);
        std::filesystem::remove(path);
    }
}

// A small landscape: two soft diagonal bands, a dark disc and a bright square,
// with colour. `mirrored` flips it left to right: the same content, a different picture.
testing::Rgb scene(double u, double v, bool mirrored) {
    // Flipping the coordinate rather than the finished pixels is exact, because pixel centres land
    // on pixel centres: 0.125 becomes 0.875.
    if (mirrored) u = 1.0 - u;
    const double pi = std::numbers::pi;
    // The waves stay inside a byte without clamping: red spans 38 to 218, green 48 to 208 and blue
    // 60 to 210.
    double red = 128 + 90 * std::sin(2 * pi * (0.9 * u + 0.4 * v));
    double green = 128 + 80 * std::cos(2 * pi * (0.6 * u - 0.8 * v));
    double blue = 60 + 150 * u * v;
    // 0.04 is the square of the radius 0.2. The disc covers u from 0.1 to 0.5 and the bright patch
    // starts at 0.65, so the two never overlap and their order does not matter.
    if ((u - 0.3) * (u - 0.3) + (v - 0.45) * (v - 0.45) < 0.04) red = green = blue = 20;
    if (u > 0.65 && u < 0.85 && v > 0.15 && v < 0.5) red = green = blue = 240;
    const auto clamp = [](double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); };
    return {clamp(red), clamp(green), clamp(blue)};
}

// The scene is defined in fractions of the picture, so a different size resamples the same
// content. The sizes compared below, 160×120, 148×111 and 200×150, are all 4:3, which keeps the
// shapes undistorted.
RgbPicture scene_picture(std::uint32_t width, std::uint32_t height, bool mirrored = false) {
    return testing::render(width, height, [mirrored](double u, double v) { return scene(u, v, mirrored); });
}

// Checks both sides of the hash's purpose: lossy encoding and rescaling may move only a few bits,
// while a mirrored scene must move many.
TEST(PerceptualHashFile, SamePictureStaysCloseAcrossFormatsAndSizesWhileAnotherIsFar) {
    const TempDir dir;
    const auto reference_path = dir.path("reference.png");
    // PNG is lossless, so the reference carries no compression error of its own.
    testing::write_png(reference_path, scene_picture(160, 120));
    const auto reference = perceptual_hash_file(reference_path);
    ASSERT_TRUE(reference) << format_app_error(reference.error());
    const auto reference_bytes = decode_perceptual_hash(*reference);
    ASSERT_TRUE(reference_bytes);

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failure
    // the fallback is an empty hash, whose distance of 0 would look like a perfect match, but the
    // failed EXPECT has already marked the test as failed.
    const auto distance_to_reference = [&](const std::filesystem::path& path) {
        const auto text = perceptual_hash_file(path);
        EXPECT_TRUE(text) << format_app_error(text.error());
        const auto bytes = decode_perceptual_hash(text.value_or(""));
        EXPECT_TRUE(bytes);
        return perceptual_hash_distance(*reference_bytes, bytes.value_or(std::vector<std::uint8_t>{}));
    };

    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
    } similar[] = {
        {"jpeg_q85", [](const auto& p) { testing::write_jpeg(p, scene_picture(160, 120), 85); }},
        {"lossy_webp", [](const auto& p) { testing::write_webp_lossy(p, scene_picture(160, 120), 75); }},
        {"tiff", [](const auto& p) { testing::write_tiff(p, scene_picture(160, 120)); }},
        {"smaller_bmp", [](const auto& p) { testing::write_bmp(p, scene_picture(148, 111)); }},
        {"larger_png", [](const auto& p) { testing::write_png(p, scene_picture(200, 150)); }},
    };
    // 4 bits is the similar-image grouping's default threshold.
    for (const auto& c : similar) {
        SCOPED_TRACE(c.name);
        // The case name has no extension, so the format must be recognised from the content.
        const auto path = dir.path(c.name);
        c.write(path);
        EXPECT_LE(distance_to_reference(path), 4u);
    }

    // Beyond 10 bits, the highest threshold a user can choose.
    const auto other_path = dir.path("mirrored.png");
    // Mirroring moves each pair of neighbours to the other side and turns its rise into a fall, so
    // the bits change widely although the content is the same.
    testing::write_png(other_path, scene_picture(160, 120, true));
    EXPECT_GT(distance_to_reference(other_path), 10u);
}

// Covers plain text, an empty file, a format that is not supported, a bare signature and files cut
// short. All must end in one ordinary error, whatever the extension promises.
TEST(PerceptualHashFile, UndecodableFilesGiveTheUnsupportedImageError) {
    const TempDir dir;
    // Writes a complete picture and returns its bytes. Each call overwrites the same file, which
    // is fine because the content has been read back before the next call.
    const auto valid = [&](const Writer& write) {
        const auto path = dir.path("source");
        write(path, scene_picture(64, 48));
        return testing::read_file(path);
    };
    // The signature sits at the start and survives the cut, so the right decoder is chosen and
    // must itself notice the missing data.
    const auto first_half = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
    // The HEIC header needs its explicit length of 24 because it contains zero bytes, which would
    // otherwise end the string early. Its literal is split after \x18 since the following "f" is a
    // hex digit and would be read as part of the escape.
    const struct {
        const char* name;
        const char* file_name;
        std::string bytes;
    } cases[] = {
        {"text", "notes.txt", "just some words\n"},
        {"text_named_png", "photo.png", "just some words\n"},
        {"empty_jpeg", "photo.jpg", ""},
        {"heic", "photo.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)},
        {"heic_named_jpg", "photo.jpg", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)},
        {"png_signature_only", "photo.png", "\x89PNG\r\n\x1a\n"},
        {"truncated_png", "photo.png", first_half(valid(testing::write_png))},
        {"truncated_gif", "photo.gif", first_half(valid(testing::write_gif))},
        {"truncated_tiff", "photo.tiff", first_half(valid(testing::write_tiff))},
        {"truncated_webp", "photo.webp", first_half(valid(testing::write_webp_lossless))},
        {"jpeg_marker_then_noise", "photo.jpg", "\xFF\xD8\xFF\xE0" + testing::patterned_bytes(500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path(c.file_name);
        testing::write_file(path, c.bytes);
        const auto result = perceptual_hash_file(path);
        // If a hash comes back after all, it is printed with the failure.
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error().kind, error::ErrorKind::InvalidArgument);
        EXPECT_EQ(result.error().message, kUnsupportedImageMessage);
        std::filesystem::remove(path);
    }
}

// A missing file must stay distinct from a damaged one: the error has its own kind and carries the
// path.
TEST(PerceptualHashFile, MissingFileIsFileNotFoundWithItsPath) {
    const TempDir dir;
    const auto path = dir.path("gone.png");
    const auto result = perceptual_hash_file(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error::make_path_error(error::ErrorKind::FileNotFound, path.string()));
}

TEST(PerceptualHashText, RoundTripsAndRejectsOtherForms) {
    const auto decoded = decode_perceptual_hash(kKnownHashText);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(kKnownHash.begin(), kKnownHash.end()));
    EXPECT_EQ(encode_perceptual_hash(kKnownHash), kKnownHashText);
    // Empty braces give eight zero bytes, not an empty hash, hence eleven characters.
    EXPECT_EQ(encode_perceptual_hash({}), "AAAAAAAAAAA");

    // One hash has exactly one accepted spelling. "9" is 111101 where "8" is 111100, so the last
    // case differs only in an unused bit and is refused rather than ignored. A lone character
    // holds 6 bits, too few for a byte.
    const struct {
        const char* name;
        std::string_view text;
    } rejected[] = {
        {"empty", ""},
        {"lone_character", "A"},
        {"padded", "ASNFZ4mrze8="},
        {"url_safe_alphabet", "ASNFZ4mr-e8"},
        {"non_zero_unused_bits", "ASNFZ4mrze9"},
    };
    for (const auto& c : rejected) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_perceptual_hash(c.text));
    }
}

TEST(PerceptualHashDistance, CountsDifferingBitsOverTheShorterHash) {
    using Bytes = std::vector<std::uint8_t>;
    // 0x0F and 0x0E differ in one bit, and the two 0xFF bytes after them have no counterpart, so
    // the distance is 1. By the same rule an empty hash is at distance 0 from anything.
    const struct {
        const char* name;
        Bytes a, b;
        std::uint32_t distance;
    } cases[] = {
        {"equal", {0x12, 0x34}, {0x12, 0x34}, 0},
        {"one_bit_in_each_byte", {0x00, 0x80}, {0x01, 0x00}, 2},
        {"all_64_bits", Bytes(8, 0x00), Bytes(8, 0xFF), 64},
        {"longer_tail_ignored", {0x0F}, {0x0E, 0xFF, 0xFF}, 1},
        {"empty", {}, {0xFF}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(perceptual_hash_distance(c.a, c.b), c.distance);
        // Swapping the arguments must not matter, which also tries the shorter hash on either
        // side.
        EXPECT_EQ(perceptual_hash_distance(c.b, c.a), c.distance);
    }
}

}  // namespace
}  // namespace velmor::filesystem
