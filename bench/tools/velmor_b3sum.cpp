// Prints the BLAKE3 digest of one file, hashed on one thread, for
// bench/compare/blake3.sh. Maps the file like b3sum does; with --read it reads
// it in 256 KiB pieces instead, as the file hasher of the app does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/blake3.hpp"

namespace {

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "velmor_b3sum: %s %s: %s\n", what, path, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool read_pieces = argc == 3 && std::string_view(argv[1]) == "--read";
    if (argc != 2 && !read_pieces) {
        std::fprintf(stderr, "usage: velmor_b3sum [--read] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot open", path);
    }
    velmor::support::Blake3Hasher hasher;
    if (read_pieces) {
        std::vector<std::byte> piece(262144);
        ssize_t got = 0;
        while ((got = ::read(fd, piece.data(), piece.size())) > 0) {
            hasher.update(std::span(piece).first(static_cast<std::size_t>(got)));
        }
        if (got < 0) {
            return fail("cannot read", path);
        }
    } else {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return fail("cannot stat", path);
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        if (size > 0) {
            void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped == MAP_FAILED) {
                return fail("cannot map", path);
            }
            hasher.update(std::span(static_cast<const std::byte*>(mapped), size));
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
    std::printf("%s  %s\n", hasher.finalize_hex().c_str(), path);
    return 0;
}
