/*
 * Turns a decoded grey picture into a short text that can be compared bit by bit. The picture is
 * shrunk in two passes, along the rows and then down the columns, using weights worked out once
 * per target column and row. Each pixel of the small image is then compared with its right
 * neighbour to give one bit. The bits are written as unpadded Base64, and the reverse step accepts
 * only text that the writer could have produced. Distances are taken on the decoded bytes, not on
 * the text.
 */
#include "filesystem/image_hash.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace velmor::filesystem {
namespace {

constexpr std::uint32_t kHashColumns = 9;  // 8 differences per row
constexpr std::uint32_t kHashRows = 8;
constexpr double kLanczosRadius = 3.0;
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The product sinc(x) · sinc(x / 3). Zero is handled apart because the formula would divide 0 by
// 0. The kernel is 0 at other whole numbers and dips below 0 between 1 and 2, about -0.135 at 1.5.
double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= kLanczosRadius) return 0.0;
    const double pi_x = std::numbers::pi * x;
    return kLanczosRadius * std::sin(pi_x) * std::sin(pi_x / kLanczosRadius) / (pi_x * pi_x);
}

// The source pixels, and their normalised weights, that make one target pixel.
struct Contribution {
    std::size_t first = 0;
    std::vector<double> weights;
};

// Pixel k covers [k, k + 1) in its axis, so target pixel i is centred on
// (i + 0.5) · scale in source coordinates. When shrinking, the kernel is
// stretched by the scale so that it averages every source pixel it spans
// instead of sampling a few (which would alias).
std::vector<Contribution> lanczos3_contributions(std::uint32_t source_size, std::uint32_t target_size) {
    const double scale = static_cast<double>(source_size) / target_size;
    const double stretch = std::max(scale, 1.0);
    const double support = kLanczosRadius * stretch;
    std::vector<Contribution> contributions(target_size);
    for (std::uint32_t i = 0; i < target_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // The span is cut at the image's edges. Shrinking 900 pixels to 9 gives scale 100 and
        // support 300, so target 0 is centred on 50 and takes source pixels 0 to 349.
        const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(centre - support)));
        const auto end = static_cast<std::size_t>(std::min<double>(source_size, std::ceil(centre + support)));
        Contribution& contribution = contributions[i];
        contribution.first = first;
        double total = 0.0;
        for (std::size_t k = first; k < end; ++k) {
            // Measures from the centre of source pixel k and divides by the stretch, which brings
            // the distance back to the kernel's own range of -3 to 3.
            const double weight = lanczos3((static_cast<double>(k) + 0.5 - centre) / stretch);
            contribution.weights.push_back(weight);
            // The sum differs from target to target, above all where an edge cuts the kernel.
            // Dividing by it keeps an even area at its own brightness.
            total += weight;
        }
        // The pixel under the centre always has a positive weight, so total is not 0.
        for (double& weight : contribution.weights) weight /= total;
    }
    return contributions;
}

// `stride` is the step between neighbouring values: 1 along a row, the image width down a column.
double apply(const Contribution& contribution, const double* values, std::size_t stride) {
    double sum = 0.0;
    for (std::size_t j = 0; j < contribution.weights.size(); ++j) {
        sum += contribution.weights[j] * values[(contribution.first + j) * stride];
    }
    return sum;
}

int base64_value(char c) {
    const auto position = kBase64Alphabet.find(c);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

}  // namespace

GrayImage resize_lanczos3(const GrayImage& image, std::uint32_t width, std::uint32_t height) {
    const std::vector<Contribution> columns = lanczos3_contributions(image.width, width);
    const std::vector<Contribution> rows = lanczos3_contributions(image.height, height);

    // Rows first: the intermediate image is only `width` wide, kept unrounded.
    const std::vector<double> source(image.pixels.begin(), image.pixels.end());
    std::vector<double> narrowed(std::size_t{width} * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const double* row = source.data() + std::size_t{y} * image.width;
        for (std::uint32_t x = 0; x < width; ++x) narrowed[std::size_t{y} * width + x] = apply(columns[x], row, 1);
    }
    GrayImage resized{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Starts at column x of the intermediate image and steps one row at a time.
            const double value = apply(rows[y], narrowed.data() + x, width);
            // The kernel's negative weights can push a value beyond 0 or 255 near sharp edges, and
            // converting such a double to a byte would be undefined.
            resized.pixels[std::size_t{y} * width + x] =
                static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
        }
    }
    return resized;
}

PerceptualHash difference_hash(const GrayImage& image) {
    const GrayImage small = resize_lanczos3(image, kHashColumns, kHashRows);
    PerceptualHash hash{};
    for (std::uint32_t y = 0; y < kHashRows; ++y) {
        for (std::uint32_t x = 0; x + 1 < kHashColumns; ++x) {
            // Equal neighbours leave the bit at 0, so a plain picture of any brightness hashes to
            // all zeros. Column 0 sets 0x80 and column 7 sets 0x01.
            if (small.at(x, y) < small.at(x + 1, y)) hash[y] |= static_cast<std::uint8_t>(0x80u >> x);
        }
    }
    return hash;
}

std::string encode_perceptual_hash(const PerceptualHash& hash) {
    std::string text;
    std::uint32_t bits = 0;
    int pending = 0;
    for (const std::uint8_t byte : hash) {
        bits = (bits << 8) | byte;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            text.push_back(kBase64Alphabet[(bits >> pending) & 0x3F]);
        }
    }
    // The 64 bits fill ten characters and leave 4 bits, which are shifted up by 2 to form the
    // eleventh. An all-zero hash is thus eleven times "A".
    if (pending > 0) text.push_back(kBase64Alphabet[(bits << (6 - pending)) & 0x3F]);
    return text;
}

// Accepts any number of bytes, not just eight: 11 characters carry 66 bits, which make 8 bytes and
// 2 spare bits.
std::optional<std::vector<std::uint8_t>> decode_perceptual_hash(std::string_view text) {
    // A lone trailing character cannot carry a whole byte.
    if (text.empty() || text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : text) {
        const int value = base64_value(c);
        // The padding character "=" is not in the alphabet, so padded text is refused as well.
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> pending));
        }
    }
    // The writer leaves the unused low bits of the last character at zero.
    if ((bits & ((1u << pending) - 1)) != 0) return std::nullopt;
    return bytes;
}

// Bytes beyond the shorter input are not counted, so an empty input is at distance 0 from
// everything. 0xF0 and 0xFF differ by 4.
std::uint32_t perceptual_hash_distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t length = std::min(a.size(), b.size());
    std::uint32_t distance = 0;
    for (std::size_t i = 0; i < length; ++i) {
        distance += static_cast<std::uint32_t>(std::popcount(static_cast<std::uint8_t>(a[i] ^ b[i])));
    }
    return distance;
}

error::Result<std::string> perceptual_hash_file(const std::filesystem::path& path) {
    const auto image = decode_gray_image(path);
    if (!image) return error::fail(image.error());
    return encode_perceptual_hash(difference_hash(*image));
}

}  // namespace velmor::filesystem
