/*
 * Tells when a program was last started from its file's access time, and whether that is long
 * enough ago to call it unused. The mount table is parsed once into entries that the caller passes
 * to each look-up. A look-up compares the file's times, then finds the mount that holds it, and
 * gives a date if both allow it. Whatever is unknown ends as no date, which is_unused answers with
 * false.
 */
#include "applications/last_used.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/path_components.hpp"
#include "support/paths.hpp"

namespace velmor::applications {
namespace {

// mountinfo writes space, tab, newline and backslash in a path as \040, \011, \012 and \134.
std::string unescape_octal(std::string_view text) {
    const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Needs three octal digits after the backslash, otherwise the backslash is kept as it is.
        // "\040" gives 0*64 + 4*8 + 0 = 32, a space.
        if (text[index] == '\\' && index + 3 < text.size() && is_octal(text[index + 1]) && is_octal(text[index + 2]) &&
            is_octal(text[index + 3])) {
            out.push_back(static_cast<char>((text[index + 1] - '0') * 64 + (text[index + 2] - '0') * 8 +
                                            (text[index + 3] - '0')));
            index += 3;
        } else {
            out.push_back(text[index]);
        }
    }
    return out;
}

// Compares whole options, so "ro" is not found in "root=x". In "rw,noatime" the pieces are 0 to 2
// and 3 to 10; the start then becomes 11, past the length of 10, and the loop ends.
bool has_option(std::string_view options, std::string_view wanted) {
    std::size_t start = 0;
    while (start <= options.size()) {
        const std::size_t end = std::min(options.find(',', start), options.size());
        if (options.substr(start, end - start) == wanted) return true;
        start = end + 1;
    }
    return false;
}

std::chrono::nanoseconds since_epoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // "36 35 98:0 /root /mnt rw,noatime master:1 - ext3 /dev/root rw": field 5 is
        // the mount point, field 6 the per-mount options (proc(5)).
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point, options;
        if (!(fields >> id >> parent >> device >> root >> mount_point >> options)) continue;
        // The path is unescaped after the line is split; done earlier, a space in a mount point
        // would cut the path in two.
        mounts.push_back(MountEntry{unescape_octal(mount_point),
                                    !has_option(options, "noatime") && !has_option(options, "ro")});
    }
    return mounts;
}

std::vector<MountEntry> read_mount_table(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return parse_mountinfo(text.str());
}

bool records_access_times(const std::vector<MountEntry>& mounts, std::string_view real_path) {
    const MountEntry* holder = nullptr;
    std::size_t longest = 0;
    for (const MountEntry& mount : mounts) {
        // The root is tested by itself. For /home/a/tool, "/" holds with length 1, then "/home"
        // replaces it with length 5.
        const bool holds = mount.mount_point == "/" || real_path == mount.mount_point ||
                           support::lies_inside(real_path, mount.mount_point);
        // The deepest mount point holds the file; of equal ones the last listed is on top.
        if (holds && mount.mount_point.size() >= longest) {
            holder = &mount;
            longest = mount.mount_point.size();
        }
    }
    return holder == nullptr || holder->records_access_times;
}

std::optional<std::string> read_last_used(const std::string& program, const std::vector<MountEntry>& mounts) {
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0) return std::nullopt;
    const auto accessed = since_epoch(status.st_atim);
    // Compared in nanoseconds, so a read in the same second as the write still counts; equal times
    // do not.
    if (accessed <= since_epoch(status.st_mtim)) return std::nullopt;
    // The mount is looked up by the real path, only for the files that have a date to give.
    const auto resolved = support::real_path(program);
    if (!resolved || !records_access_times(mounts, *resolved)) return std::nullopt;
    return support::format_rfc3339(support::SystemTime(std::chrono::duration_cast<std::chrono::seconds>(accessed)));
}

bool is_unused(const std::optional<std::string>& last_opened, support::SystemTime cutoff) {
    if (!last_opened) return false;
    const auto seconds = support::parse_rfc3339_seconds(*last_opened);
    // Text that does not parse is treated like a missing date.
    if (!seconds) return false;
    return support::SystemTime(std::chrono::seconds(*seconds)) < cutoff;
}

}  // namespace velmor::applications
