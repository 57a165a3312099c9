#include "platform/freedesktop_trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "support/path_components.hpp"
#include "logging/log.hpp"
#include "platform/directory.hpp"
#include "support/paths.hpp"

namespace velmor::platform {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::platform::trash";
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kNameMax = 255;
// Numbered names are tried first, as file managers make them; past this many a
// random suffix keeps a Trash with thousands of equal names fast.
constexpr unsigned kNumberedAttempts = 100;
constexpr unsigned kAttempts = kNumberedAttempts + 1000;
constexpr std::size_t kInfoReadLimit = 64 * 1024;

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

std::string parent_of(std::string_view path) { return std::string(support::lexical_parent_or_root(path)); }

std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Local time without a zone, as the freedesktop.org Trash specification asks.
std::string deletion_date_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text.data(), length);
}

// Creates each missing folder of `path` with mode 0700.
std::error_code make_directories(const std::string& path) {
    struct stat existing{};
    if (::stat(path.c_str(), &existing) == 0) {
        return S_ISDIR(existing.st_mode) ? std::error_code() : errno_code(ENOTDIR);
    }
    if (errno != ENOENT) return errno_code(errno);
    if (path != "/") {
        if (auto made = make_directories(parent_of(path))) return made;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno_code(errno);
    return {};
}

// The device of `path`, or of its nearest existing ancestor.
std::optional<dev_t> device_of_nearest(std::string path) {
    for (;;) {
        struct stat status{};
        if (::stat(path.c_str(), &status) == 0) return status.st_dev;
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        if (path == "/") return std::nullopt;
        path = parent_of(path);
    }
}

// Opens (making it when missing) the child folder `name` of `dir` without
// following a link, and checks that it is a folder of ours.
tl::expected<support::UniqueFd, std::error_code> open_own_subdirectory(int dir, const char* name, uid_t uid) {
    if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return tl::unexpected(errno_code(errno));
    support::UniqueFd opened(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return tl::unexpected(errno_code(errno));
    struct stat status{};
    if (::fstat(opened.get(), &status) != 0) return tl::unexpected(errno_code(errno));
    if (status.st_uid != uid) return tl::unexpected(errno_code(EPERM));
    return opened;
}

struct TrashFolders {
    support::UniqueFd files;
    support::UniqueFd info;
};

tl::expected<TrashFolders, std::error_code> open_trash_folders(const TrashDirectory& trash, uid_t uid) {
    auto files = open_own_subdirectory(trash.fd.get(), "files", uid);
    if (!files) return tl::unexpected(files.error());
    auto info = open_own_subdirectory(trash.fd.get(), "info", uid);
    if (!info) return tl::unexpected(info.error());
    return TrashFolders{std::move(*files), std::move(*info)};
}

bool same_folder(int a, int b) {
    struct stat first{};
    struct stat second{};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Writes the whole text; a failed write is an error.
std::error_code write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno_code(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Creates the info file `name` with `text`, failing with EEXIST when the name
// is taken. Where the file system allows, the file is written unnamed and then
// linked in, so that no half-written info file is ever seen, even if the
// process dies in between; elsewhere it is created exclusively and written.
std::error_code create_info_file(int info_dir, const std::string& name, std::string_view text) {
    support::UniqueFd unnamed(::openat(info_dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed) {
        if (auto failed = write_all(unnamed.get(), text)) return failed;
        const std::string self = fmt::format("/proc/self/fd/{}", unnamed.get());
        if (::linkat(AT_FDCWD, self.c_str(), info_dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (unnamed.close() != 0) return errno_code(errno);
            return {};
        }
        if (errno != ENOENT) return errno_code(errno);  // ENOENT: no /proc to link through
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return errno_code(errno);
    }
    support::UniqueFd file(
        ::openat(info_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return errno_code(errno);
    std::error_code failed = write_all(file.get(), text);
    if (!failed && file.close() != 0) failed = errno_code(errno);
    if (failed) ::unlinkat(info_dir, name.c_str(), 0);
    return failed;
}

struct Reserved {
    std::string entry_name;
};

// Whether the entry may move to the reserved name `entry`: the caller's say,
// given before the rename. Its refusal is kept in `refusal`.
struct RenameGate {
    std::function<error::Result<void>(const std::string& entry)> ask;
    std::optional<error::AppError> refusal;
};

// Takes a name in the Trash: its info file is made first, then the item is
// renamed to the same name in files/; a process that dies in between leaves at
// worst an info file whose item never left its place. A name whose info file
// or files/ entry exists is passed over. A refusal of `gate` removes the info
// file and ends the move (ECANCELED, the refusal in the gate).
tl::expected<Reserved, std::error_code> move_under_free_name(int parent_fd, const std::string& name,
                                                             const TrashFolders& folders, std::string_view info_text,
                                                             RenameGate& gate) {
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string entry = trash_entry_name(name, attempt);
        const std::string info_name = entry + std::string(kInfoSuffix);
        if (const std::error_code created = create_info_file(folders.info.get(), info_name, info_text)) {
            if (created == std::errc::file_exists) continue;
            return tl::unexpected(created);
        }
        if (gate.ask) {
            if (auto allowed = gate.ask(entry); !allowed) {
                ::unlinkat(folders.info.get(), info_name.c_str(), 0);
                gate.refusal = std::move(allowed.error());
                return tl::unexpected(errno_code(ECANCELED));
            }
        }
        const std::error_code moved = rename_no_replace(parent_fd, name.c_str(), folders.files.get(), entry.c_str());
        if (!moved) return Reserved{entry};
        ::unlinkat(folders.info.get(), info_name.c_str(), 0);
        if (moved != std::errc::file_exists) return tl::unexpected(moved);
    }
    return tl::unexpected(errno_code(EEXIST));
}

error::AppError trash_failure(std::string_view step, std::error_code failure, const std::string& item_path) {
    logging::warn(kTarget, "trash move failed", {{"step", std::string(step)}, {"code", failure.value()}});
    return error::app_error_from_io_at_path(failure, item_path);
}

// The top folder a Trash folder records relative origins against, if it is a volume's Trash.
std::optional<std::string> topdir_of_trash(const std::string& trash_dir, uid_t uid) {
    const std::string_view name = name_of(trash_dir);
    if (name == fmt::format(".Trash-{}", uid)) return parent_of(trash_dir);
    if (name == fmt::format("{}", uid) && name_of(parent_of(trash_dir)) == ".Trash") {
        return parent_of(parent_of(trash_dir));
    }
    return std::nullopt;
}

std::optional<std::string> read_small_file(int dir, const std::string& name) {
    support::UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    while (text.size() < kInfoReadLimit) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return text;
}

}  // namespace

std::string default_home_trash_dir(std::string_view home) {
    return support::join_path(support::xdg_base_dirs(std::string(home)).data, "Trash");
}

std::string encode_trash_info_path(std::string_view path) {
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte) || c == '/') {
            encoded.push_back(c);
        } else {
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

std::optional<std::string> decode_trash_info_path(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

std::string trash_info_text(std::string_view path, std::string_view deletion_date) {
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_trash_info_path(path), deletion_date);
}

std::optional<std::string> trash_info_path(std::string_view text) {
    bool in_group = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with('[')) {
            in_group = line == "[Trash Info]";
            continue;
        }
        if (in_group && line.starts_with("Path=")) return decode_trash_info_path(line.substr(5));
    }
    return std::nullopt;
}

std::string trash_entry_name(std::string_view name, unsigned attempt) {
    std::string suffix;
    if (attempt > 0 && attempt < kNumberedAttempts) {
        suffix = fmt::format(".{}", attempt + 1);
    } else if (attempt >= kNumberedAttempts) {
        thread_local std::mt19937 random{std::random_device{}()};
        suffix = fmt::format(".{:08x}", static_cast<std::uint32_t>(random()));
    }
    const std::size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
    std::string_view base = name;
    if (base.size() > room) {
        std::size_t cut = room;
        // Back up to the first byte of a UTF-8 sequence, so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base = base.substr(0, cut);
    }
    return std::string(base) + suffix;
}

std::string find_volume_topdir(const std::string& folder, dev_t device) {
    std::string current = folder;
    while (current != "/") {
        const std::string parent = parent_of(current);
        struct stat status{};
        if (::stat(parent.c_str(), &status) != 0 || status.st_dev != device) return current;
        current = parent;
    }
    return current;
}

tl::expected<TrashDirectory, std::error_code> open_volume_trash(int topdir_fd, const std::string& topdir, uid_t uid) {
    const std::string user_folder = fmt::format("{}", uid);
    // The shared $topdir/.Trash is used only when an administrator set it up
    // as the freedesktop.org Trash specification describes: a real folder with the sticky bit.
    struct stat shared{};
    if (::fstatat(topdir_fd, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        support::UniqueFd shared_fd(::openat(topdir_fd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (shared_fd) {
            if (auto own = open_own_subdirectory(shared_fd.get(), user_folder.c_str(), uid)) {
                return TrashDirectory{std::move(*own), support::join_path(support::join_path(topdir, ".Trash"), user_folder), topdir};
            }
            logging::warn(kTarget, "shared trash folder refused", {{"topdir", error::display_text(topdir)}});
        }
    }
    const std::string private_folder = fmt::format(".Trash-{}", uid);
    auto own = open_own_subdirectory(topdir_fd, private_folder.c_str(), uid);
    if (!own) return tl::unexpected(own.error());
    return TrashDirectory{std::move(*own), support::join_path(topdir, private_folder), topdir};
}

FreedesktopTrash::FreedesktopTrash(std::string home_trash_dir, uid_t uid)
    : home_trash_dir_(std::move(home_trash_dir)), uid_(uid) {}

tl::expected<TrashDirectory, std::error_code> FreedesktopTrash::open_trash_for(const std::string& parent_path,
                                                                               dev_t device) const {
    if (device_of_nearest(home_trash_dir_) == device) {
        if (auto made = make_directories(home_trash_dir_)) return tl::unexpected(made);
        // The home Trash is the user's own setting: a link to it is followed.
        support::UniqueFd home(::open(home_trash_dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!home) return tl::unexpected(errno_code(errno));
        return TrashDirectory{std::move(home), home_trash_dir_, std::nullopt};
    }
    const std::string topdir = find_volume_topdir(parent_path, device);
    auto topdir_fd = open_directory_no_follow(topdir);
    if (!topdir_fd) return tl::unexpected(topdir_fd.error());
    return open_volume_trash(topdir_fd->get(), topdir, uid_);
}

error::Result<TrashedItem> FreedesktopTrash::move_to_trash(int parent_fd, const std::string& parent_path,
                                                           const std::string& name,
                                                           const BeforeTrashMove& before_move) {
    const std::string item_path = support::join_path(parent_path, name);
    struct stat item{};
    if (::fstatat(parent_fd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
        return error::fail(trash_failure("stat", errno_code(errno), item_path));
    }
    struct stat parent{};
    if (::fstat(parent_fd, &parent) != 0) return error::fail(trash_failure("stat", errno_code(errno), item_path));
    // The root of a mounted volume cannot be renamed away from its mount point.
    if (parent.st_dev != item.st_dev) return error::fail(trash_failure("mount point", errno_code(EBUSY), item_path));

    auto trash = open_trash_for(parent_path, item.st_dev);
    if (!trash) return error::fail(trash_failure("open trash", trash.error(), item_path));
    auto folders = open_trash_folders(*trash, uid_);
    if (!folders) return error::fail(trash_failure("open trash", folders.error(), item_path));
    if (same_folder(parent_fd, folders->files.get()) || same_folder(parent_fd, folders->info.get())) {
        return error::fail(error::invalid_path_error("the item is already in the Trash"));
    }

    // The home Trash records absolute paths; another volume's Trash records
    // them relative to its top folder, so they still hold when it is mounted elsewhere.
    std::string origin = item_path;
    if (trash->topdir) origin = item_path.substr(*trash->topdir == "/" ? 1 : trash->topdir->size() + 1);
    const std::string info_text = trash_info_text(origin, deletion_date_now());
    const auto placed = [&trash](const std::string& entry) {
        return TrashedItem{support::join_path(support::join_path(trash->path, "files"), entry),
                           support::join_path(support::join_path(trash->path, "info"), entry + std::string(kInfoSuffix))};
    };
    RenameGate gate;
    if (before_move) gate.ask = [&](const std::string& entry) { return before_move(placed(entry)); };
    auto reserved = move_under_free_name(parent_fd, name, *folders, info_text, gate);
    if (gate.refusal) return error::fail(std::move(*gate.refusal));
    if (!reserved) return error::fail(trash_failure("rename", reserved.error(), item_path));
    return placed(reserved->entry_name);
}

bool FreedesktopTrash::holds(std::string_view path) const {
    const auto at_or_under = [path](std::string_view folder) {
        return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                                  (folder == "/" || path[folder.size()] == '/'));
    };
    if (at_or_under(home_trash_dir_)) return true;
    if (char* resolved = ::realpath(home_trash_dir_.c_str(), nullptr)) {
        const std::string real_home_trash(resolved);
        std::free(resolved);
        if (at_or_under(real_home_trash)) return true;
    }
    // A volume's Trash: $topdir/.Trash-$uid, or $topdir/.Trash/$uid.
    const std::string own_folder = fmt::format(".Trash-{}", uid_);
    const std::string uid_name = fmt::format("{}", uid_);
    std::string_view previous;
    for (const std::string_view component : support::lexical_components(path)) {
        if (component == own_folder || (previous == ".Trash" && component == uid_name)) return true;
        previous = component;
    }
    return false;
}

void FreedesktopTrash::forget_trashed_item(const std::string& trashed_path, const std::string& original_path) {
    const std::string files_dir = parent_of(trashed_path);
    if (name_of(files_dir) != "files") return;
    const std::string trash_dir = parent_of(files_dir);
    auto info_dir = open_directory_no_follow(support::join_path(trash_dir, "info"));
    if (!info_dir) return;
    const std::string info_name = std::string(name_of(trashed_path)) + std::string(kInfoSuffix);
    const auto text = read_small_file(info_dir->get(), info_name);
    if (!text) return;
    std::optional<std::string> origin = trash_info_path(*text);
    if (!origin) return;
    if (!origin->starts_with('/')) {
        const auto topdir = topdir_of_trash(trash_dir, uid_);
        if (!topdir) return;
        origin = support::join_path(*topdir, *origin);
    }
    // Only the record of this very item goes; any other is left as it is.
    if (*origin != original_path) return;
    if (::unlinkat(info_dir->get(), info_name.c_str(), 0) != 0) {
        logging::warn(kTarget, "trash info not removed", {{"code", errno}});
    }
}

std::shared_ptr<Trash> new_desktop_trash() {
    return std::make_shared<FreedesktopTrash>(default_home_trash_dir(support::home_dir_or_root()), ::getuid());
}

}  // namespace velmor::platform
