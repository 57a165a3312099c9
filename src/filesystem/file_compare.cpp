/*
 * Turns whole file contents into a hex digest or an equal/unequal answer, always reading the disk
 * and storing no result. The digest functions differ only in the OpenSSL algorithm they pass down;
 * those given a path open it first, then share one streaming routine with the variant for an open
 * file. The comparison instead opens both files, rules out unequal sizes, and walks the two in
 * step through a pair of per-thread buffers, so concurrent calls on different threads share
 * nothing.
 */
#include "filesystem/file_compare.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "filesystem/read_only_file.hpp"
#include "logging/log.hpp"
#include "support/hex.hpp"

namespace velmor::filesystem {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::filesystem::hashing";
// 128 KiB per buffer, so each thread that compares files keeps 256 KiB until it ends.
constexpr std::size_t kCompareChunkBytes = 131'072;

struct DigestContextRelease {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextRelease>;

// OpenSSL fails here only when it cannot allocate or its provider is missing:
// not the user's file, so an internal error.
error::AppError digest_failure() {
    logging::error(kTarget, "file digest failed");
    return error::make_error(error::ErrorKind::Internal);
}

error::Result<std::string> open_file_digest_hex(const ReadOnlyFile& file, std::string_view display_path,
                                                const EVP_MD* algorithm) {
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) return error::fail(digest_failure());
    // The chunk callback returns nothing, so a failed update is remembered here; later chunks are
    // still read but no longer hashed. A read failure is reported ahead of a digest failure.
    bool digest_ok = true;
    const auto streamed = for_each_chunk(file, whole_file_hash_buffer(), [&](std::span<const std::byte> chunk) {
        digest_ok = digest_ok && EVP_DigestUpdate(context.get(), chunk.data(), chunk.size()) == 1;
    });
    if (!streamed) return error::fail(error::app_error_from_io_at_path(streamed.error(), display_path));

    // Sized for the largest digest OpenSSL has; only the first digest_size bytes count. SHA-256
    // fills 32, giving 64 hex characters, and MD5 fills 16, giving 32.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (!digest_ok || EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size) != 1) {
        return error::fail(digest_failure());
    }
    return support::lower_hex(std::span(digest.data(), digest_size));
}

error::Result<std::string> file_digest_hex(const std::filesystem::path& path, const EVP_MD* algorithm) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return error::fail(file.error());
    return open_file_digest_hex(*file, path.native(), algorithm);
}

// The two comparison buffers of this thread, allocated once: the verifying
// workers compare many pairs one after another.
struct CompareBuffers {
    std::vector<std::byte> first = std::vector<std::byte>(kCompareChunkBytes);
    std::vector<std::byte> second = std::vector<std::byte>(kCompareChunkBytes);
};

// The reference belongs to the calling thread: don't hand it to another one or keep its contents
// across a second comparison, which overwrites them.
CompareBuffers& compare_buffers() {
    thread_local CompareBuffers buffers;
    return buffers;
}

}  // namespace

error::Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    return file_digest_hex(path, EVP_sha256());
}

error::Result<std::string> sha256_open_file_hex(const ReadOnlyFile& file, std::string_view display_path) {
    return open_file_digest_hex(file, display_path, EVP_sha256());
}

error::Result<std::string> md5_file_hex(const std::filesystem::path& path) { return file_digest_hex(path, EVP_md5()); }

error::Result<bool> files_equal(const std::filesystem::path& first, const std::filesystem::path& second) {
    auto first_file = ReadOnlyFile::open(first);
    if (!first_file) return error::fail(first_file.error());
    auto second_file = ReadOnlyFile::open(second);
    if (!second_file) return error::fail(second_file.error());

    const auto first_size = first_file->size();
    if (!first_size) return error::fail(error::app_error_from_io(first_size.error()));
    const auto second_size = second_file->size();
    if (!second_size) return error::fail(error::app_error_from_io(second_size.error()));
    if (*first_size != *second_size) return false;

    CompareBuffers& buffers = compare_buffers();
    std::uint64_t offset = 0;
    // The loop runs until both reads return 0, not up to the size checked above. With full reads,
    // two equal files of 300,000 bytes take 131,072, 131,072, 37,856 and then 0.
    for (;;) {
        const auto first_count = first_file->read_at(offset, buffers.first);
        if (!first_count) return error::fail(error::app_error_from_io(first_count.error()));
        const auto second_count = second_file->read_at(offset, buffers.second);
        if (!second_count) return error::fail(error::app_error_from_io(second_count.error()));
        if (*first_count != *second_count) return false;
        // The counts are known to match here, so zero means both files ended together. Two empty
        // files get here on the first pass and are equal.
        if (*first_count == 0) return true;
        if (std::memcmp(buffers.first.data(), buffers.second.data(), *first_count) != 0) return false;
        offset += *first_count;
    }
}

}  // namespace velmor::filesystem
