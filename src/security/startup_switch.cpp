/*
 * Switches one autostart entry or systemd user service on or off and reports whether it is now
 * off. set_startup_item_enabled decides from the path text whether the item may be switched, takes
 * that item's lock, opens its folder and file, reads the text and hands over to switch_entry or
 * switch_unit. An entry is rewritten by entry_with_hidden and put in place by replace_file; a
 * unit's file is only read, and systemctl changes its state. OpenedItem keeps the checked folder
 * open, so the rename lands in that same folder.
 */
#include "security/startup_switch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "filesystem/safety.hpp"
#include "logging/log.hpp"
#include "platform/directory.hpp"
#include "security/desktop_entry.hpp"
#include "security/startup.hpp"
#include "support/process_runner.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace velmor::security {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "security";
constexpr std::string_view kNotOwn = "only your own autostart entries and user services can be switched here";
constexpr std::string_view kGone = "that startup item is no longer there";
constexpr std::string_view kNotJob = "that file is not an autostart entry or a user service";
// The readers take no larger file; a switch must not write one they would drop.
constexpr std::size_t kMaxJobFileBytes = 1 << 20;
constexpr const char* kSystemctl = "/usr/bin/systemctl";

// The message reaches the caller as it stands, so it must be fit for the user to read;
// write_failure is for reasons that belong in the log.
error::AppError refusal(std::string_view message) {
    return error::invalid_argument_error(std::string(message));
}

// The reason stays in the log; the user reads the kind's own text.
error::AppError write_failure(std::string_view reason) {
    logging::warn(kTarget, "could not write the job", {{"reason", std::string(reason)}});
    return error::make_error(error::ErrorKind::Internal);
}

// The length test comes first: with a shorter text the subtraction would wrap around and substr
// would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Two switches of one item wait for each other; different items do not.
std::mutex& item_mutex(const std::string& path) {
    // Guards only the lookup and insertion in the table; it is released on return, before the
    // caller locks the item's own mutex. Entries are never erased, because a caller may still hold
    // a reference to one.
    static std::mutex table_mutex;
    static std::map<std::string, std::mutex> by_path;  // nodes never move, so a reference stays valid
    const std::lock_guard lock(table_mutex);
    return by_path[path];
}

// The item's folder and file, opened so that no link can redirect either,
// both owned by the user.
struct OpenedItem {
    support::UniqueFd folder;
    support::UniqueFd file;
    std::string name;
};

// Both ownership checks use fstat on the open descriptors, so they describe the very objects used
// later, even if the path is changed in the meantime.
error::Result<OpenedItem> open_own_item(const std::string& path, std::uint32_t user_id) {
    const fs::path item(path);
    OpenedItem opened;
    opened.name = item.filename().string();
    auto folder = platform::open_directory_no_follow(item.parent_path().string());
    if (!folder) return error::fail(refusal(kNotOwn));
    opened.folder = std::move(*folder);
    struct stat status {};
    if (::fstat(opened.folder.get(), &status) != 0 || status.st_uid != user_id) return error::fail(refusal(kNotOwn));
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the S_ISREG test below
    // then turns such a file away.
    opened.file.reset(::openat(opened.folder.get(), opened.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.file) {
        if (errno == ENOENT) return error::fail(refusal(kGone));
        return error::fail(refusal(kNotOwn));  // ELOOP: a link; anything else is no file of ours either
    }
    if (::fstat(opened.file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != user_id) {
        return error::fail(refusal(kNotOwn));
    }
    return opened;
}

// At most the readers' limit, from the descriptor; none when longer or unreadable.
std::optional<std::string> read_job_text(int fd) {
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    // A file of exactly 1,048,576 bytes still passes: the loop runs once more, reads 0 and returns
    // the text. One byte more ends the loop and gives none.
    while (text.size() <= kMaxJobFileBytes) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t wrote = ::write(fd, content.data(), content.size());
        if (wrote < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since retrying it could loop forever; a partial
        // write just shortens what is left.
        if (wrote <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// A new file in the folder, never an existing one or a link planted at a
// likely name: O_EXCL with O_NOFOLLOW, under a name nobody can predict.
std::optional<std::pair<support::UniqueFd, std::string>> create_temporary(int folder, const std::string& name) {
    const std::string stem = fs::path(name).stem().string();
    for (int attempt = 0; attempt < 8; ++attempt) {
        // For "a.desktop" this gives ".a.<uuid>.velmor-tmp": a hidden name without the .desktop
        // ending, so a leftover does not pass for an entry.
        std::string temporary = "." + stem + "." + support::new_uuid_v4() + ".velmor-tmp";
        support::UniqueFd fd(::openat(folder, temporary.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) return std::make_pair(std::move(fd), std::move(temporary));
        // Only a name collision is worth another try; any other error would come back under a new
        // name too.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// Writes `content` beside the entry, syncs it and renames it over the entry
// in one step; the temporary file is removed after any failure.
error::Result<void> replace_file(const OpenedItem& item, const std::string& path, std::string_view content) {
    auto created = create_temporary(item.folder.get(), item.name);
    if (!created) return error::fail(write_failure(std::error_code(errno, std::generic_category()).message()));
    auto& [fd, temporary] = *created;
    const auto discard = [&] { ::unlinkat(item.folder.get(), temporary.c_str(), 0); };
    // The data is synced and the descriptor closed before the rename, so a write error that shows
    // up late still leaves the old entry in place.
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        // Taken before discard, whose unlinkat may overwrite errno.
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        discard();
        return error::fail(write_failure(reason));
    }
    // Both names are relative to the same open folder, so the rename stays within one directory
    // and readers see either the old or the new file, never a partial one.
    if (::renameat(item.folder.get(), temporary.c_str(), item.folder.get(), item.name.c_str()) != 0) {
        const int failure = errno;
        discard();
        return error::fail(error::app_error_from_errno_at_path(failure, path));
    }
    return {};
}

error::Result<bool> switch_entry(const OpenedItem& item, const std::string& path, const std::string& text,
                                 bool enabled, const StartupSwitchEnvironment& environment) {
    // The text must parse as an entry with an Exec before anything is written, so an unrelated
    // file in the autostart folder is left untouched.
    const auto entry = parse_desktop_entry(text, environment.context.path_variable);
    if (!ends_with(item.name, ".desktop") || !entry || !entry->exec) return error::fail(refusal(kNotJob));
    auto replaced = replace_file(item, path, entry_with_hidden(text, !enabled));
    if (!replaced) return error::fail(std::move(replaced.error()));
    return !enabled;
}

// systemd's unit_name_is_valid: letters, digits and ":-_.\@", at most 255 bytes.
bool is_valid_unit_name(std::string_view name) {
    return !name.empty() && name.size() <= 255 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view(":-_.\\@").find(c) != std::string_view::npos;
    });
}

error::Result<support::ProcessOutcome> run_systemctl(std::string_view verb, const std::string& name,
                                                     const StartupSwitchEnvironment& environment) {
    // The "--" ends option parsing: is_valid_unit_name allows a leading "-", and such a name must
    // still be read as a unit.
    return environment.runner.run(
        {.argv = {kSystemctl, "--user", std::string(verb), "--", name}, .environment = environment.systemctl_environment});
}

error::Result<bool> switch_unit(const std::string& name, const std::string& text, bool enabled,
                                const StartupSwitchEnvironment& environment) {
    // The [Install] section is required because systemctl enable takes from it which links to
    // create.
    const UnitFileSummary unit = summarize_unit_text(text);
    if (!ends_with(name, ".service") || !is_valid_unit_name(name) || !unit.has_exec_start ||
        !unit.has_install_section) {
        return error::fail(refusal(kNotJob));
    }
    // The enablement links are the persisted choice, so their change must succeed.
    const auto changed = run_systemctl(enabled ? "enable" : "disable", name, environment);
    if (!changed) return error::fail(write_failure("systemctl could not be started"));
    if (changed->exit_code != 0) return error::fail(write_failure("systemctl ended with a failure"));
    // Stopping or starting it now is a courtesy whose outcome changes nothing.
    (void)run_systemctl(enabled ? "start" : "stop", name, environment);
    // Asks for the state again instead of assuming it, so the reply reflects what
    // is_user_unit_enabled finds after systemctl has run.
    return !is_user_unit_enabled(name, environment.context);
}

}  // namespace

std::vector<std::string> systemctl_user_environment() {
    static constexpr std::array<std::string_view, 4> kNames{"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                                                            "DBUS_SESSION_BUS_ADDRESS"};
    return support::pass_environment(kNames);
}

error::Result<bool> set_startup_item_enabled(std::string_view path, bool enabled,
                                             const StartupSwitchEnvironment& environment) {
    // The normalized form is used from here on, also as the key of the lock, so different
    // spellings that normalize alike share one mutex.
    const auto normalized = support::normalize_absolute_path(path);
    if (!normalized) return error::fail(error::invalid_path_error("not a usable path"));
    // Decided on the text alone, before any file is touched.
    if (!is_own_launch_agent(StartupCategory::launch_agent, *normalized, environment.context)) {
        return error::fail(refusal(kNotOwn));
    }
    struct stat status {};
    // Runs before item_mutex, so a path that does not exist adds no entry to the lock table.
    if (::stat(normalized->c_str(), &status) != 0) return error::fail(refusal(kGone));

    // Held until the return, over reading, rewriting and the systemctl calls; otherwise two calls
    // could both start from the old text and one change would be lost. It covers this process
    // only.
    const std::lock_guard lock(item_mutex(*normalized));
    auto item = open_own_item(*normalized, environment.user_id);
    if (!item) return error::fail(std::move(item.error()));
    const auto text = read_job_text(item->file.get());
    if (!text) return error::fail(refusal(kNotJob));
    // Only the parent folder decides the kind: with config_home "/home/u/.config", a file directly
    // in "/home/u/.config/autostart" is an entry, and whatever else got this far is treated as a
    // unit.
    const bool is_entry = fs::path(*normalized).parent_path() == fs::path(environment.context.config_home) / "autostart";
    if (is_entry) return switch_entry(*item, *normalized, *text, enabled, environment);
    return switch_unit(item->name, *text, enabled, environment);
}

std::string entry_with_hidden(std::string_view text, bool hidden) {
    struct Line {
        std::string_view body;    // without its line ending
        std::string_view ending;  // "\n", "\r\n" or nothing at the end of the text
    };
    // The views point into `text`. Body and ending are kept apart so that each line gets its own
    // ending back: "a\r\n" splits into "a" and "\r\n".
    std::vector<Line> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        const bool carriage = end > start && text[end - 1] == '\r';
        const std::size_t body_end = carriage ? end - 1 : end;
        lines.push_back({text.substr(start, body_end - start),
                         text.substr(body_end, (newline == std::string_view::npos ? end : end + 1) - body_end)});
        start = newline == std::string_view::npos ? text.size() : newline + 1;
    }
    const std::string_view hidden_value = hidden ? "true" : "false";
    const std::string_view enabled_value = hidden ? "false" : "true";
    // The first [Desktop Entry] group is the one the readers take.
    bool in_group = false;
    // Stays true once the first group has been met, so a second [Desktop Entry] group is copied
    // unchanged.
    bool group_done = false;
    bool has_hidden = false;
    std::optional<std::size_t> last_entry;
    std::vector<std::string> rewritten(lines.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view body = lines[index].body;
        rewritten[index] = std::string(body);
        const std::string_view content = trim_blanks(body);
        if (!content.empty() && content.front() == '[') {
            in_group = !group_done && content == "[Desktop Entry]";
            // The header counts as a place to insert after, so a group without entries gets its
            // Hidden line right below the header.
            if (in_group) last_entry = index;
            group_done = group_done || in_group;
            continue;
        }
        if (!in_group || content.empty() || content.front() == '#') continue;
        const std::size_t equals = body.find('=');
        if (equals == std::string_view::npos) continue;
        // Comments, blank lines and lines without "=" do not move this mark, so those that trail
        // the group stay below an added line.
        last_entry = index;
        const std::string_view key = trim_blanks(body.substr(0, equals));
        if (key == "Hidden" || key == "X-GNOME-Autostart-enabled") {
            has_hidden = has_hidden || key == "Hidden";
            // The key and its spacing are kept up to the "=": "Hidden = false" becomes "Hidden
            // =true". Repeated keys in the group are all rewritten, so they cannot disagree.
            rewritten[index] = std::string(body.substr(0, equals + 1)).append(key == "Hidden" ? hidden_value
                                                                                              : enabled_value);
        }
    }
    std::string out;
    // An added line takes at most 14 bytes: 7 for "Hidden=", 5 for "false" and 2 for "\r\n".
    out.reserve(text.size() + 16);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        out.append(rewritten[index]);
        std::string_view ending = lines[index].ending;
        // An empty last_entry equals no index, so a text without the group comes back unchanged.
        if (!has_hidden && last_entry == index) {
            // If the last entry ends the text without a newline, one is put in between: "Exec=a"
            // becomes "Exec=a\nHidden=true", and the text still ends without one.
            const std::string_view added_ending = ending.empty() ? std::string_view("\n") : ending;
            out.append(added_ending).append("Hidden=").append(hidden_value);
        }
        out.append(ending);
    }
    return out;
}

}  // namespace velmor::security
