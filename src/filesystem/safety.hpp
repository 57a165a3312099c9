// src/filesystem/safety.hpp: the one policy that decides whether a path may be
// moved, trashed, quarantined or uninstalled, and why.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "error/error.hpp"
#include "filesystem/exclusion.hpp"
#include "support/path_components.hpp"  // normalize_absolute_path
#include "platform/user_dirs.hpp"

namespace velmor::filesystem {

// Ordered from least to most restrictive; compare with < and >.
enum class SafetyLevel { Safe = 0, Review = 1, Protected = 2, Blocked = 3 };

// What a path is judged for.
enum class SafetyPurpose {
    Cleanup,     // removal to the Trash
    Organize,    // a move by an organisation plan
    Quarantine,  // moving a threat into the application's quarantine
    Uninstall,   // removing an application bundle
    // Removing what an uninstalled application left in the user's folders:
    // as Cleanup, except that its settings under ~/.config need review
    // instead of being protected.
    UninstallLeftover,
};

struct PathSafety {
    std::string path;  // exactly as the caller passed it
    SafetyLevel level = SafetyLevel::Blocked;
    std::vector<std::string> reasons;  // in the order found; never empty

    bool operator==(const PathSafety&) const = default;
};

// The context of every decision: the home folder, the data folder and the
// user's exclusions. Shared by reference between threads; not copyable.
class SafetyPolicy {
public:
    // `home` and `data_dir` are also kept in their resolved form (when they
    // exist), so a home reached through a symbolic link is still recognised.
    // The XDG base directories and user-dirs.dirs of `home` are read here,
    // once: a folder the user renames later counts from the next start.
    SafetyPolicy(std::string home, std::string data_dir, std::vector<Exclusion> exclusions = {});
    ~SafetyPolicy();
    SafetyPolicy(const SafetyPolicy&) = delete;
    SafetyPolicy& operator=(const SafetyPolicy&) = delete;

    [[nodiscard]] const std::string& home() const noexcept { return home_; }
    [[nodiscard]] const std::string& data_dir() const noexcept { return data_dir_; }
    // The home folder lexically normalised, then its real path if that differs.
    [[nodiscard]] std::span<const std::string> home_forms() const noexcept { return home_forms_; }
    [[nodiscard]] std::span<const std::string> data_dir_forms() const noexcept { return data_dir_forms_; }
    // $XDG_DATA_HOME/applications, where the user's own desktop entries live, in both forms.
    [[nodiscard]] std::span<const std::string> user_applications_forms() const noexcept {
        return user_applications_forms_;
    }
    // The user's own folders (desktop, downloads ...) as user-dirs.dirs named them.
    [[nodiscard]] const platform::UserDirs& user_dirs() const noexcept { return user_dirs_; }

    // The Linux home's own folders, placed against the home folder (safety.cpp).
    struct LinuxHome;
    [[nodiscard]] const LinuxHome& linux_home() const noexcept { return *linux_home_; }

    // Replaces the whole list under the write lock; a reader sees the old list or the new one.
    void set_exclusions(std::vector<Exclusion> exclusions);
    [[nodiscard]] std::vector<Exclusion> clone_exclusions() const;
    // Calls `visit` for each exclusion in list order, under the read lock.
    // `visit` must not call back into this policy.
    template <class Visit>
    void visit_exclusions(Visit&& visit) const {
        const std::shared_lock lock(exclusions_mutex_);
        for (const Exclusion& exclusion : exclusions_) visit(exclusion);
    }

private:
    std::string home_;
    std::string data_dir_;
    std::vector<std::string> home_forms_;
    std::vector<std::string> data_dir_forms_;
    std::vector<std::string> user_applications_forms_;
    platform::UserDirs user_dirs_;
    std::unique_ptr<const LinuxHome> linux_home_;
    mutable std::shared_mutex exclusions_mutex_;
    std::vector<Exclusion> exclusions_;
};

// "safe", "review", "protected" or "blocked".
[[nodiscard]] std::string_view safety_level_text(SafetyLevel level) noexcept;
void to_json(nlohmann::json& json, SafetyLevel level);
void to_json(nlohmann::ordered_json& json, SafetyLevel level);
// {"path", "level", "reasons"} in this order.
void to_json(nlohmann::ordered_json& json, const PathSafety& safety);

// The normalised path with its parent folder replaced by the parent's real
// path; the last component is kept, so a symbolic link is judged as the link.
// Errors are I/O errors: an unacceptable text gives one whose message is
// "invalid path" (condition std::errc::invalid_argument); an unresolvable
// parent gives the errno of realpath.
[[nodiscard]] tl::expected<std::string, std::error_code> resolve_parent_symlinks(std::string_view text);

// The nearest folder at or above `path` that holds ".git", ".hg" or ".svn",
// never the home folder or "/" and never above them.
[[nodiscard]] std::optional<std::string> find_repository_root(const SafetyPolicy& policy, std::string_view path);

[[nodiscard]] PathSafety blocked_safety(std::string_view path, std::string reason);

// The verdict on `path` for `purpose`. Reads the file system (the parent's real
// path, repository markers) but never writes and never fails: a path that
// cannot be judged is blocked.
[[nodiscard]] PathSafety classify_path_safety(const SafetyPolicy& policy, std::string_view path,
                                              SafetyPurpose purpose);

// What the caller already knows of the path's own entry: a regular file
// found by a walk is neither a folder nor a socket, pipe or device, which
// spares reading it again.
enum class KnownEntry { Unknown, NotFolder };

// What classify_path_safety reads about folders (a folder's real path, the
// repository that holds it), remembered for many verdicts on files in few
// folders, such as the entries of one scan. Use it with one policy and for a
// short time: changes made to a folder after it was first read are not seen.
// Safe to share between threads.
class SafetyLookupCache {
public:
    SafetyLookupCache();
    ~SafetyLookupCache();
    SafetyLookupCache(const SafetyLookupCache&) = delete;
    SafetyLookupCache& operator=(const SafetyLookupCache&) = delete;

    struct Impl;

private:
    friend PathSafety classify_path_safety(const SafetyPolicy&, std::string_view, SafetyPurpose,
                                           SafetyLookupCache&, KnownEntry);
    std::unique_ptr<Impl> impl_;
};

// The same verdict as above, with the folder reads answered by `cache`.
[[nodiscard]] PathSafety classify_path_safety(const SafetyPolicy& policy, std::string_view path,
                                              SafetyPurpose purpose, SafetyLookupCache& cache,
                                              KnownEntry known = KnownEntry::Unknown);

// The Linux locations on top of the verdict made for `judged_path` (already
// normalised, parent resolved). Only ever raises: a blocked verdict is kept as
// it is, a blocking location replaces any lesser verdict with its one reason,
// other locations append their reasons.
[[nodiscard]] PathSafety apply_linux_profile(const SafetyPolicy& policy, std::string_view judged_path,
                                             PathSafety verdict);

// Live state that no cleanup rule offers: what the desktop's services (the
// accessibility bus, dconf, IBus) keep in the cache folder, judged lexically.
[[nodiscard]] bool is_live_session_state(const SafetyPolicy& policy, std::string_view path);

// Folders a scan walk never enters on Linux: the user's Trash.
[[nodiscard]] std::vector<std::string> linux_walk_exclusions(std::string_view home);

// Body of the command `evaluate_safety`: the verdict for the purpose cleanup
// as {"path", "level", "reasons"}. Never fails for a text argument.
[[nodiscard]] error::Result<nlohmann::ordered_json> evaluate_safety(const SafetyPolicy& policy,
                                                                     std::string_view path);

}  // namespace velmor::filesystem
