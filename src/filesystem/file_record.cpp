/*
 * Turns a path and its statx data into the record scans keep, and classifies names by extension.
 * Metadata is fetched without following a final link, converted once in read_file_record, and
 * later fetched and converted again to tell whether the file on disk is still the recorded one.
 * Classification never touches the disk: it matches the extension against two fixed lower-case
 * tables, one giving a category and one marking folders treated as a single item. The functions
 * share only constant tables, so they need no locking.
 */
#include "filesystem/file_record.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace velmor::filesystem {
namespace {

// This only asks; the kernel reports in stx_mask which fields it really filled, which is why the
// birth time is tested there before use.
constexpr std::uint32_t kMetadataMask = STATX_BASIC_STATS | STATX_BTIME;
// statx counts blocks in units of 512 bytes whatever block size the file system uses: 8 blocks are
// 4,096 bytes.
constexpr std::uint64_t kBlockSize = 512;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Changes only A-Z and ignores the locale. Bytes of multi-byte UTF-8 characters lie outside that
// range, so such text stays intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return lowered;
}

// The extension must be written in lower case and without a dot: lookups lower-case only the text
// they are given, so an entry with a capital would never match.
struct KindExtension {
    std::string_view extension;
    FileKind kind;
};

// The category table; an extension not listed here is Other.
constexpr std::array kKindExtensions = std::to_array<KindExtension>({
    {"pdf", FileKind::Document}, {"doc", FileKind::Document}, {"docx", FileKind::Document},
    {"txt", FileKind::Document}, {"rtf", FileKind::Document}, {"odt", FileKind::Document},
    {"xls", FileKind::Document}, {"xlsx", FileKind::Document}, {"csv", FileKind::Document},
    {"ppt", FileKind::Document}, {"pptx", FileKind::Document}, {"key", FileKind::Document},
    {"pages", FileKind::Document}, {"numbers", FileKind::Document}, {"epub", FileKind::Document},
    {"md", FileKind::Document},
    {"jpg", FileKind::Image}, {"jpeg", FileKind::Image}, {"png", FileKind::Image}, {"gif", FileKind::Image},
    {"tif", FileKind::Image}, {"tiff", FileKind::Image}, {"bmp", FileKind::Image}, {"heic", FileKind::Image},
    {"heif", FileKind::Image}, {"webp", FileKind::Image}, {"raw", FileKind::Image}, {"cr2", FileKind::Image},
    {"nef", FileKind::Image}, {"arw", FileKind::Image}, {"dng", FileKind::Image}, {"psd", FileKind::Image},
    {"svg", FileKind::Image},
    {"mov", FileKind::Video}, {"mp4", FileKind::Video}, {"m4v", FileKind::Video}, {"avi", FileKind::Video},
    {"mkv", FileKind::Video}, {"wmv", FileKind::Video}, {"flv", FileKind::Video}, {"mpg", FileKind::Video},
    {"mpeg", FileKind::Video}, {"webm", FileKind::Video}, {"prores", FileKind::Video},
    {"mp3", FileKind::Audio}, {"m4a", FileKind::Audio}, {"aac", FileKind::Audio}, {"wav", FileKind::Audio},
    {"aif", FileKind::Audio}, {"aiff", FileKind::Audio}, {"flac", FileKind::Audio}, {"alac", FileKind::Audio},
    {"ogg", FileKind::Audio},
    {"zip", FileKind::Archive}, {"rar", FileKind::Archive}, {"tar", FileKind::Archive}, {"tgz", FileKind::Archive},
    {"gz", FileKind::Archive}, {"bz2", FileKind::Archive}, {"xz", FileKind::Archive}, {"7z", FileKind::Archive},
    {"zst", FileKind::Archive},
    {"pkg", FileKind::Installer}, {"mpkg", FileKind::Installer}, {"xip", FileKind::Installer},
    {"ipsw", FileKind::Installer},
    // What Linux installs from: Debian and RPM packages, AppImages, Flatpak
    // bundles and references, Snap packages and self-extracting .run installers.
    {"deb", FileKind::Installer}, {"rpm", FileKind::Installer}, {"appimage", FileKind::Installer},
    {"flatpak", FileKind::Installer}, {"flatpakref", FileKind::Installer}, {"snap", FileKind::Installer},
    {"run", FileKind::Installer},
    {"c", FileKind::Code}, {"h", FileKind::Code}, {"rs", FileKind::Code}, {"ts", FileKind::Code},
    {"js", FileKind::Code}, {"py", FileKind::Code}, {"go", FileKind::Code}, {"kt", FileKind::Code},
    {"rb", FileKind::Code}, {"tsx", FileKind::Code}, {"cpp", FileKind::Code}, {"yml", FileKind::Code},
    {"java", FileKind::Code}, {"json", FileKind::Code}, {"yaml", FileKind::Code}, {"toml", FileKind::Code},
    {"swift", FileKind::Code},
    {"dmg", FileKind::DiskImage}, {"iso", FileKind::DiskImage}, {"img", FileKind::DiskImage},
    {"sparseimage", FileKind::DiskImage}, {"sparsebundle", FileKind::DiskImage},
    {"app", FileKind::Application},
});

// Separate from the category table, though "app", "pkg" and "sparsebundle" stand in both. An entry
// longer than 13 characters in either table needs kLongestKnownExtension raised too, or the length
// check rejects it before the search.
constexpr std::array<std::string_view, 14> kPackageExtensions{
    "app",       "photoslibrary", "musiclibrary", "tvlibrary", "bundle",        "framework", "plugin",
    "kext",      "xcarchive",     "fcpbundle",    "logicx",    "imovielibrary", "sparsebundle", "pkg"};

// Longest extension in either table; anything longer matches nothing.
constexpr std::size_t kLongestKnownExtension = 13;

// `lowered` must already be lower case. The sizes are compared first because std::equal is given
// no end for the second text and would otherwise read past it.
bool equals_ascii_lowercase(std::string_view text, std::string_view lowered) {
    return text.size() == lowered.size() &&
           std::equal(text.begin(), text.end(), lowered.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

std::string file_name_text(std::string_view path) { return error::display_text(support::path_file_name(path)); }

// Absent and empty stay distinct: "notes" gives no extension, "notes." gives "", and "Photo.JPG"
// gives "jpg".
std::optional<std::string> file_extension_text(std::string_view path) {
    const auto extension = support::lexical_extension(path);
    if (!extension) return std::nullopt;
    return ascii_lowercase(error::display_text(*extension));
}

FileRecord read_file_record(std::string path, const FileMetadata& metadata) {
    FileRecord record;
    record.name = file_name_text(path);
    record.extension = file_extension_text(path);
    // Moved only after the name and extension are taken, since both are read from `path`.
    record.path = std::move(path);
    record.size_bytes = metadata.stx_size;
    record.allocated_bytes = kBlockSize * metadata.stx_blocks;
    record.modified = metadata.stx_mtime.tv_sec;
    record.accessed = metadata.stx_atime.tv_sec;
    // A file system that keeps no birth time leaves STATX_BTIME out of the mask.
    if ((metadata.stx_mask & STATX_BTIME) != 0 && metadata.stx_btime.tv_nsec < kNanosPerSecond &&
        metadata.stx_btime.tv_sec >= 0) {
        record.created = static_cast<std::uint64_t>(metadata.stx_btime.tv_sec);
    }
    record.inode = metadata.stx_ino;
    // This is the dev_t encoding, not the packing DeviceInode::of uses, so the two numbers must
    // not be compared. For major 8, minor 1, makedev gives 2,049, while DeviceInode holds 8
    // shifted left by 32 bits, plus 1.
    record.device = static_cast<std::int64_t>(makedev(metadata.stx_dev_major, metadata.stx_dev_minor));
    record.link_count = metadata.stx_nlink;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2,000,000,005. Signed 64 bits
    // cover about 292 years on either side of 1970.
    record.changed_ns = std::int64_t{metadata.stx_ctime.tv_sec} * 1'000'000'000 + metadata.stx_ctime.tv_nsec;
    return record;
}

// For a symbolic link this describes the link itself, and an automount point is not mounted just
// by being looked at. The error carries both errno and the path.
error::Result<FileMetadata> read_own_metadata(const std::string& path) {
    FileMetadata metadata{};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMetadataMask, &metadata) != 0) {
        return error::fail(error::app_error_from_errno_at_path(errno, path));
    }
    return metadata;
}

bool unchanged_since_record(const FileRecord& record) {
    FileMetadata now{};
    if (::statx(AT_FDCWD, record.path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMetadataMask, &now) != 0) {
        return false;
    }
    // Going through the same conversion puts device and change time in the same form as the
    // record's. The empty path only leaves name and extension unset, and neither is compared.
    const FileRecord current = read_file_record({}, now);
    // The modification time is left out because a program can set it back, while doing so moves
    // the change time. A mere permission change or a new hard link therefore also counts as
    // changed.
    return current.device == record.device && current.inode == record.inode &&
           current.size_bytes == record.size_bytes && current.changed_ns == record.changed_ns;
}

// Uses lstat so that a link counts by itself, whether or not its target exists.
bool entry_exists(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}

// There is no default case, so a compiler can warn when a new kind lacks a name; the final return
// covers values outside the enum.
std::string_view file_kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::Document: return "document";
        case FileKind::Image: return "image";
        case FileKind::Video: return "video";
        case FileKind::Audio: return "audio";
        case FileKind::Archive: return "archive";
        case FileKind::Installer: return "installer";
        case FileKind::Code: return "code";
        case FileKind::DiskImage: return "disk_image";
        case FileKind::Application: return "application";
        case FileKind::Other: return "other";
    }
    return "other";
}

// Expects the extension without its dot: "PDF" gives Document, but ".pdf" gives Other, as does an
// empty text. The first matching entry wins, so an extension listed twice would keep its earlier
// kind.
FileKind file_kind_for_extension(std::optional<std::string_view> extension) {
    if (!extension || extension->size() > kLongestKnownExtension) return FileKind::Other;
    for (const auto& entry : kKindExtensions) {
        if (equals_ascii_lowercase(*extension, entry.extension)) return entry.kind;
    }
    return FileKind::Other;
}

bool is_package_path(std::string_view path) {
    // Package extensions are ASCII, so comparing the raw bytes case-insensitively
    // is the same as comparing the UTF-8 text.
    const auto extension = support::lexical_extension(path);
    if (!extension || extension->size() > kLongestKnownExtension) return false;
    // The whole extension has to match: "Photos.PhotosLibrary" is a package, "Photos.library" is
    // not.
    return std::any_of(kPackageExtensions.begin(), kPackageExtensions.end(),
                       [&](std::string_view package) { return equals_ascii_lowercase(*extension, package); });
}

}  // namespace velmor::filesystem
