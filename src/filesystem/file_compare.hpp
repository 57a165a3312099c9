// Whole-file content checks that bypass the hash cache: the SHA-256 of a file,
// and the byte-for-byte comparison that confirms a duplicate.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace velmor::filesystem {

class ReadOnlyFile;

// SHA-256 of the file's whole content as 64 lower-case hexadecimal characters.
// Open and read failures are app_error_from_io_at_path with `path`.
[[nodiscard]] error::Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// The same for a file already open (read from offset 0 to its end); read
// failures name `display_path`.
[[nodiscard]] error::Result<std::string> sha256_open_file_hex(const ReadOnlyFile& file, std::string_view display_path);
// MD5 in the same form, for comparing with the sums dpkg records of a package's
// files (deb-md5sums(5)); never used to tell files apart.
[[nodiscard]] error::Result<std::string> md5_file_hex(const std::filesystem::path& path);

// True when both files hold exactly the same bytes. Files of different sizes are
// unequal without reading any content. An open failure names the path that failed;
// a failure to read a size or content is app_error_from_io, without a path.
[[nodiscard]] error::Result<bool> files_equal(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace velmor::filesystem
