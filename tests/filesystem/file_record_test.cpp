/*
 * Checks how a path and its metadata become a FileRecord, and the text rules for names,
 * extensions, kinds and packages behind it. The text rules are tested with tables of rows and
 * touch no disk. For real files the work has two steps: read_own_metadata asks the file system,
 * and read_file_record builds the record from the path and that answer. Because the second step
 * takes the metadata as an argument, the birth-time test can feed it made-up values.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "filesystem/file_record.hpp"
#include "support/temp_tree.hpp"

namespace velmor::filesystem {
namespace {

// One category: the name that file_kind_name must give, and its extensions in lower case without
// the dot. The upper-case forms are derived in the test, so the rows must stay lower case to cover
// both.
struct KindRow {
    FileKind kind;
    std::string_view json_text;
    std::vector<std::string_view> extensions;
};

// The category table as the product defines it, written out here on its own
// so that a slip in the code's table shows up as a difference.
const std::vector<KindRow>& kind_table() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid; the views point at string literals, which live as long. Other has no extensions
    // because it is the fallback, and only its name is checked.
    static const std::vector<KindRow> rows = {
        {FileKind::Document, "document",
         {"pdf", "doc", "docx", "txt", "rtf", "odt", "xls", "xlsx", "csv", "ppt", "pptx", "key", "pages", "numbers",
          "epub", "md"}},
        {FileKind::Image, "image",
         {"jpg", "jpeg", "png", "gif", "tif", "tiff", "bmp", "heic", "heif", "webp", "raw", "cr2", "nef", "arw", "dng",
          "psd", "svg"}},
        {FileKind::Video, "video", {"mov", "mp4", "m4v", "avi", "mkv", "wmv", "flv", "mpg", "mpeg", "webm", "prores"}},
        {FileKind::Audio, "audio", {"mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "alac", "ogg"}},
        {FileKind::Archive, "archive", {"zip", "rar", "tar", "tgz", "gz", "bz2", "xz", "7z", "zst"}},
        {FileKind::Installer, "installer",
         {"pkg", "mpkg", "xip", "ipsw", "deb", "rpm", "appimage", "flatpak", "flatpakref", "snap", "run"}},
        {FileKind::Code, "code",
         {"c", "h", "rs", "ts", "js", "py", "go", "kt", "rb", "tsx", "cpp", "yml", "java", "json", "yaml", "toml",
          "swift"}},
        {FileKind::DiskImage, "disk_image", {"dmg", "iso", "img", "sparseimage", "sparsebundle"}},
        {FileKind::Application, "application", {"app"}},
        {FileKind::Other, "other", {}},
    };
    return rows;
}

TEST(FileKindForExtension, MatchesEveryListedExtensionInAnyAsciiCase) {
    for (const auto& row : kind_table()) {
        SCOPED_TRACE(std::string(row.json_text));
        EXPECT_EQ(file_kind_name(row.kind), row.json_text);
        for (const auto extension : row.extensions) {
            std::string upper(extension);
            // toupper is defined only for EOF and values that fit an unsigned char, hence the
            // inner cast. Digits stay as they are: "7z" becomes "7Z".
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(file_kind_for_extension(extension), row.kind) << extension;
            EXPECT_EQ(file_kind_for_extension(upper), row.kind) << upper;
        }
    }
}

TEST(FileKindForExtension, EverythingElseIsOther) {
    struct Row {
        const char* name;
        std::optional<std::string_view> extension;
        FileKind expected;
    };
    // An absent extension and an empty one are different inputs with the same answer. "tar.gz" is
    // Other although "gz" is an archive, because the function does not split its argument: the
    // caller passes only what follows the last dot.
    const Row rows[] = {
        {"jsx", "jsx", FileKind::Other},
        {"htm", "htm", FileKind::Other},
        {"mp2", "mp2", FileKind::Other},
        {"empty", "", FileKind::Other},
        {"absent", std::nullopt, FileKind::Other},
        {"prefix of a listed one", "jp", FileKind::Other},
        {"listed one plus a letter", "pdfx", FileKind::Other},
        {"non-ASCII capital is not folded", "p\xC3\x89G", FileKind::Other},
        {"mixed case", "SparseBundle", FileKind::DiskImage},
        {"an AppImage as named", "AppImage", FileKind::Installer},
        {"a Flatpak remote is no installer", "flatpakrepo", FileKind::Other},
        {"whole extension only", "tar.gz", FileKind::Other},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(file_kind_for_extension(row.extension), row.expected);
    }
}

TEST(RecordNames, NameAndExtensionFollowTheLastComponent) {
    struct Row {
        std::string_view path;
        std::string_view name;
        std::optional<std::string_view> extension;
    };
    // A leading dot alone starts no extension, while a dot at the end gives an extension that is
    // present but empty. A trailing slash or "/." is dropped first, so "/home/u/a.b/." has the
    // name "a.b" and the extension "b"; a path ending in ".." has no name. The name keeps its
    // case, only the extension is lower-cased.
    const Row rows[] = {
        {"/home/u/.bashrc", ".bashrc", std::nullopt},
        {"/home/u/Report.PDF", "Report.PDF", "pdf"},
        {"/home/u/notes.", "notes.", ""},
        {"/home/u/backup.tar.gz", "backup.tar.gz", "gz"},
        {"/home/u/.config.JSON", ".config.JSON", "json"},
        {"/home/u/Makefile", "Makefile", std::nullopt},
        {"/home/u/dir/", "dir", std::nullopt},
        {"/home/u/a.b/.", "a.b", "b"},
        {"/home/u/..", "", std::nullopt},
        {"/", "", std::nullopt},
        {"relative.Txt", "relative.Txt", "txt"},
        // Invalid UTF-8 becomes U+FFFD; only A-Z are lower-cased.
        {"/x/caf\xFF.\xC3\x89XT", "caf\xEF\xBF\xBD.\xC3\x89XT", "\xC3\x89xt"},
        {"/x/a.\xFF", "a.\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(file_name_text(row.path), row.name);
        const auto extension = file_extension_text(row.path);
        // Presence is compared on its own because no extension and an empty one must not be
        // confused. The texts are then compared only if both exist.
        EXPECT_EQ(extension.has_value(), row.extension.has_value());
        if (extension && row.extension) {
            EXPECT_EQ(*extension, *row.extension);
        }
    }
}

TEST(IsPackagePath, LooksOnlyAtTheExtension) {
    // The count must match the list: a larger one would leave empty entries at the end, which
    // would be tested as "/x/Thing.".
    const std::array<std::string_view, 14> package_extensions{
        "app",    "photoslibrary", "musiclibrary", "tvlibrary", "bundle",        "framework",    "plugin",
        "kext",   "xcarchive",     "fcpbundle",    "logicx",    "imovielibrary", "sparsebundle", "pkg"};
    for (const auto extension : package_extensions) {
        EXPECT_TRUE(is_package_path("/x/Thing." + std::string(extension))) << extension;
    }
    struct Row {
        std::string_view path;
        bool expected;
    };
    // Only the last extension counts, in any ASCII case: "Xcode.App/" passes once its slash is
    // dropped, and "Thing.app.zip" is a zip. "app" has no dot and ".app" only a leading one, so
    // neither has an extension.
    const Row rows[] = {
        {"/Users/u/Pictures/Photos Library.photoslibrary", true},
        {"/Users/u/Downloads/setup.PKG", true},  // a plain file answers too: no disk access
        {"/Applications/Xcode.App/", true},
        {"/x/app", false},
        {"/x/.app", false},
        {"/x/Thing.appx", false},
        {"/x/Thing.dmg", false},
        {"/x/Thing.app.zip", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_package_path(row.path), row.expected) << row.path;
}

TEST(ReadFileRecord, ReadsEveryFieldFromTheEntrysOwnMetadata) {
    test_support::TempTree tree;
    const std::string file = tree.write_file("Report.PDF", std::string(10000, 'x'));
    const std::string link = tree.path("second-name");
    // A second hard link to the same inode raises the link count to the 2 expected below.
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    // Whole seconds as the file system stores them: the fraction is dropped and
    // times before 1970 stay negative.
    const timespec times[2] = {{1'700'000'000, 999'999'999}, {-86'401, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto metadata = read_own_metadata(file);
    ASSERT_TRUE(metadata) << metadata.error().message;
    const FileRecord record = read_file_record(file, *metadata);
    // Asks the system a second time by another call, for the values a test cannot know beforehand:
    // blocks, inode and device.
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);

    EXPECT_EQ(record.path, file);
    EXPECT_EQ(record.name, "Report.PDF");
    EXPECT_EQ(record.extension, std::optional<std::string>("pdf"));
    EXPECT_EQ(record.size_bytes, 10000u);
    // st_blocks counts units of 512 bytes whatever the block size of the file system: 24 units
    // would be 12'288 bytes for this file of 10'000. The next check keeps two zeros from passing
    // as agreement.
    EXPECT_EQ(record.allocated_bytes, 512u * static_cast<std::uint64_t>(status.st_blocks));
    EXPECT_GT(record.allocated_bytes, 0u);
    EXPECT_EQ(record.accessed, 1'700'000'000);
    EXPECT_EQ(record.modified, -86'401);
    EXPECT_EQ(record.inode, status.st_ino);
    // statx reports the major and minor device numbers apart, so the record has to hold them
    // joined into the one number that stat gives.
    EXPECT_EQ(record.device, static_cast<std::int64_t>(status.st_dev));
    EXPECT_EQ(record.link_count, 2u);
    // The mask bit tells whether the file system reported a birth time. utimensat cannot set that
    // time, so it must be close to now even though the modification time lies before 1970; 600
    // seconds leave room for clock differences.
    if ((metadata->stx_mask & STATX_BTIME) != 0) {
        ASSERT_TRUE(record.created.has_value());
        EXPECT_NEAR(static_cast<double>(*record.created), static_cast<double>(std::time(nullptr)), 600.0);
    } else {
        EXPECT_FALSE(record.created.has_value());
    }
}

TEST(ReadFileRecord, DoesNotFollowALinkAndFailsOnlyInReadingMetadata) {
    test_support::TempTree tree;
    tree.write_file("target.txt", std::string(5000, 'y'));
    const std::string link = tree.path("link.txt");
    ASSERT_EQ(::symlink("target.txt", link.c_str()), 0);
    const auto metadata = read_own_metadata(link);
    ASSERT_TRUE(metadata);
    const FileRecord record = read_file_record(link, *metadata);
    // The size of a symbolic link is the length of its target text, here 10. A followed link would
    // give 5000.
    EXPECT_EQ(record.size_bytes, std::string_view("target.txt").size());
    EXPECT_TRUE(S_ISLNK(metadata->stx_mode));

    // A missing entry fails in this first step, so there is no metadata to build a record from.
    // The error carries the path that was asked for.
    const auto missing = read_own_metadata(tree.path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ(missing.error().path, tree.path("missing"));
}

TEST(ReadFileRecord, BirthTimeIsAbsentWhenUnknownOrOutOfRange) {
    struct Row {
        const char* name;
        bool reported;
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::optional<std::uint64_t> expected;
    };
    // Second 0 is a valid time and must not be taken for "unknown". Nanoseconds end at
    // 999'999'999, so 1'000'000'000 discards the whole time, good seconds included. In the last
    // row the seconds are good too, but without the mask bit they must be ignored.
    const Row rows[] = {
        {"valid", true, 1'600'000'000, 5, 1'600'000'000},
        {"epoch", true, 0, 0, 0},
        {"before 1970", true, -1, 0, std::nullopt},
        {"nanoseconds out of range", true, 1'600'000'000, 1'000'000'000, std::nullopt},
        {"not kept by the file system", false, 1'600'000'000, 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts with all fields zero, so a row decides only the mask bit and the birth time. The
        // path "/x/f" needs no file behind it, since the record is built from the values passed
        // in.
        FileMetadata metadata{};
        metadata.stx_mask = STATX_BASIC_STATS | (row.reported ? STATX_BTIME : 0);
        metadata.stx_btime.tv_sec = row.seconds;
        metadata.stx_btime.tv_nsec = row.nanoseconds;
        EXPECT_EQ(read_file_record("/x/f", metadata).created, row.expected);
    }
}

}  // namespace
}  // namespace velmor::filesystem
