/*
 * Reads the size figures of a file system and finds where it is mounted. The figures come from
 * statvfs; the mount point comes from matching the resolved path and its device number against the
 * lines of /proc/self/mountinfo. Only the statvfs part can fail: when the mount point cannot be
 * determined, "/" is used instead. The data volume is the same reading applied to the home folder.
 */
#include "storage/volume.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "support/paths.hpp"

namespace velmor::storage {
namespace {

// The kernel writes space, tab, newline and backslash in a mount point as
// three octal digits after a backslash ("\040").
std::string unescape_mount_field(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The length test makes sure three characters follow the backslash. The first digit stops
        // at 3 because "\377" is 255, the largest value of a byte; anything else is copied
        // unchanged.
        const bool octal = field[i] == '\\' && field.size() - i > 3 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
                           field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7';
        if (!octal) {
            text.push_back(field[i]);
            continue;
        }
        // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
        text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
        i += 3;
    }
    return text;
}

// The match must end at a path separator: "/home" holds "/home/a" but not "/homework". The root
// needs its own case because it already ends in the slash that the last test looks for.
bool lies_under(std::string_view path, std::string_view mount_point) {
    if (mount_point == "/") return path.starts_with('/');
    if (!path.starts_with(mount_point)) return false;
    return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

struct MountLine {
    std::string device;  // "major:minor"
    std::string mount_point;
};

// Splitting at white space works only because the mount point is still escaped, so it is unescaped
// after the split. Fields after the fifth are ignored, and a line with fewer is skipped by the
// caller.
std::optional<MountLine> parse_mount_line(const std::string& line) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) return std::nullopt;
    return MountLine{std::move(device), unescape_mount_field(mount_point)};
}

// realpath allocates the result with malloc, hence the deleter. A path that cannot be resolved is
// used as given.
std::string canonical_or_same(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

// Reads to the end of the stream instead of asking for a size, since files under /proc report a
// size of 0. A file that cannot be opened gives an empty text.
std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows links, so the device belongs to the same target as the resolved path.
std::string mount_point_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "/";
    return mount_point_from_mountinfo(read_text_file("/proc/self/mountinfo"), canonical_or_same(path),
                                      major(info.st_dev), minor(info.st_dev));
}

}  // namespace

std::string data_volume_path() {
    const std::string home = support::home_dir_or_root();
    struct stat info {};
    return ::stat(home.c_str(), &info) == 0 ? home : std::string("/");
}

std::string mount_point_from_mountinfo(std::string_view mountinfo, std::string_view canonical_path,
                                       unsigned device_major, unsigned device_minor) {
    const std::string device = std::to_string(device_major) + ":" + std::to_string(device_minor);
    std::optional<std::string> on_device;
    std::optional<std::string> any_device;
    std::istringstream lines{std::string(mountinfo)};
    for (std::string line; std::getline(lines, line);) {
        auto mount = parse_mount_line(line);
        if (!mount || !lies_under(canonical_path, mount->mount_point)) continue;
        // ">=": a later mount on the same folder covers an earlier one.
        if (!any_device || mount->mount_point.size() >= any_device->size()) any_device = mount->mount_point;
        // Kept apart from the match on any device, which is the fallback when no line carries the
        // number stat gave, as can happen with btrfs subvolumes.
        if (mount->device == device && (!on_device || mount->mount_point.size() >= on_device->size())) {
            on_device = mount->mount_point;
        }
    }
    if (on_device) return *on_device;
    return any_device.value_or("/");
}

error::Result<VolumeUsage> read_volume_usage(const std::string& path) {
    // c_str() would end at the NUL, and a different, shorter path would be measured.
    if (path.find('\0') != std::string::npos) return error::fail(error::invalid_path_error("contains NUL"));
    struct statvfs figures {};
    if (::statvfs(path.c_str(), &figures) != 0) return error::fail(error::app_error_from_errno_at_path(errno, path));
    // statvfs counts its blocks in units of f_frsize, not f_bsize.
    const std::uint64_t block = figures.f_frsize;
    VolumeUsage usage;
    usage.total_bytes = block * figures.f_blocks;
    usage.free_bytes = block * figures.f_bfree;
    usage.available_bytes = block * figures.f_bavail;
    // Blocks reserved for root are free but not available, so used and available need not add up
    // to the total: with 100 total, 30 free and 25 available, 70 are used and 5 are in neither
    // figure.
    usage.used_bytes = usage.total_bytes > usage.free_bytes ? usage.total_bytes - usage.free_bytes : 0;
    usage.mount_point = error::display_text(mount_point_of(path));
    return usage;
}

error::Result<VolumeUsage> read_data_volume_usage() { return read_volume_usage(data_volume_path()); }

void serialize_volume_field(nlohmann::ordered_json& object, const VolumeUsage& volume) {
    nlohmann::ordered_json fields;
    fields["mountPoint"] = volume.mount_point;
    fields["totalBytes"] = volume.total_bytes;
    fields["freeBytes"] = volume.free_bytes;
    fields["availableBytes"] = volume.available_bytes;
    fields["usedBytes"] = volume.used_bytes;
    object["volume"] = std::move(fields);
}

}  // namespace velmor::storage
