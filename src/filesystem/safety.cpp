#include "filesystem/safety.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "filesystem/file_record.hpp"
#include "support/path_components.hpp"
#include "filesystem/safety_tables.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace velmor::filesystem {

struct SafetyLookupCache::Impl {
    template <typename Answer>
    using ByFolder = std::unordered_map<std::string, Answer, support::TextHash, std::equal_to<>>;

    // The answers for one share of the folders, under a lock of their own: the
    // threads that judge a scan's files at once rarely wait for one another,
    // nor pass one lock's memory between them.
    struct alignas(64) Shard {
        std::shared_mutex mutex;
        ByFolder<tl::expected<std::string, std::error_code>> real_paths;
        // Folder -> the repository root that holds it, or none.
        ByFolder<std::optional<std::string>> repositories;
    };
    std::array<Shard, 32> shards;

    Shard& shard_of(std::string_view folder) { return shards[support::TextHash{}(folder) % shards.size()]; }
};

// One Linux location, placed once: relative to the home folder when it lies
// in it (most do; the test is then a few bytes against the path's own part
// below the home), else absolute.
struct PlacedLocation {
    std::string text;
    bool in_home = false;
    std::string reason;
};

struct SafetyPolicy::LinuxHome {
    std::vector<PlacedLocation> folders_themselves;  // blocked by equality
    std::vector<PlacedLocation> security_sensitive;  // blocked, prefix
    std::vector<PlacedLocation> live_state;          // blocked, prefix
    std::vector<PlacedLocation> personal_data;       // protected, prefix
};

namespace {

using namespace safety_tables;  // the tables are this file's vocabulary

// ---------------------------------------------------------------------------
// Component-wise path tests on normalised absolute paths.

bool is_under(std::string_view path, std::string_view base) { return support::relative_below(path, base).has_value(); }

// For a path relative to some folder: is it `location` or below it?
bool relative_is_under(std::string_view relative, std::string_view location) {
    // Most of the tables' locations differ from the path in their first byte.
    if (!relative.empty() && !location.empty() && relative.front() != location.front()) return false;
    return relative == location || (relative.starts_with(location) && relative.size() > location.size() &&
                                    relative[location.size()] == '/');
}

std::string_view first_component(std::string_view relative) { return relative.substr(0, relative.find('/')); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

struct FreeDeleter {
    void operator()(char* pointer) const noexcept { std::free(pointer); }
};

tl::expected<std::string, std::error_code> real_path(const std::string& path) {
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return tl::unexpected(std::error_code(errno, std::generic_category()));
    return std::string(resolved.get());
}

// The lexical form first, then the real path when it differs and exists.
std::vector<std::string> folder_forms(const std::string& folder) {
    std::vector<std::string> forms;
    const auto normalized = support::normalize_absolute_path(folder);
    if (!normalized) return forms;
    forms.push_back(*normalized);
    if (auto resolved = real_path(*normalized); resolved && *resolved != *normalized) forms.push_back(*resolved);
    return forms;
}

class PathErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "velmor.path"; }
    std::string message(int) const override { return "invalid path"; }
    std::error_condition default_error_condition(int code) const noexcept override {
        return code == 1 ? std::make_error_condition(std::errc::invalid_argument) : std::error_condition(code, *this);
    }
};

std::error_code invalid_path_code() {
    static const PathErrorCategory category;
    return {1, category};
}

// `folder`'s real path joined with `last`.
tl::expected<std::string, std::error_code> real_path_joined(std::string_view folder, std::string_view last,
                                                            SafetyLookupCache::Impl* cache) {
    const auto joined = [&](const tl::expected<std::string, std::error_code>& resolved)
        -> tl::expected<std::string, std::error_code> {
        if (!resolved) return tl::unexpected(resolved.error());
        return support::join_path(*resolved, last);
    };
    if (cache == nullptr) return joined(real_path(std::string(folder)));
    SafetyLookupCache::Impl::Shard& shard = cache->shard_of(folder);
    {
        const std::shared_lock lock(shard.mutex);
        if (const auto found = shard.real_paths.find(folder); found != shard.real_paths.end()) {
            return joined(found->second);
        }
    }
    std::string key(folder);
    auto resolved = real_path(key);
    auto answer = joined(resolved);
    const std::unique_lock lock(shard.mutex);
    shard.real_paths.emplace(std::move(key), std::move(resolved));
    return answer;
}

tl::expected<std::string, std::error_code> resolve_normalized_parent(std::string_view normalized,
                                                                     SafetyLookupCache::Impl* cache = nullptr) {
    const auto parent = support::lexical_parent(normalized);
    if (!parent) return std::string("/");
    return real_path_joined(*parent, normalized.substr(normalized.rfind('/') + 1), cache);
}

// ---------------------------------------------------------------------------
// The judged path placed against the policy's folders once, for every step.

struct Located {
    std::string_view judged;
    std::optional<std::string_view> below_home;      // "" for the home folder itself
    std::optional<std::string_view> below_data_dir;  // likewise
};

std::optional<std::string_view> below_any(std::string_view path, std::span<const std::string> folders) {
    for (const std::string& folder : folders) {
        if (auto relative = support::relative_below(path, folder)) return relative;
    }
    return std::nullopt;
}

Located locate(const SafetyPolicy& policy, std::string_view judged) {
    return {judged, below_any(judged, policy.home_forms()), below_any(judged, policy.data_dir_forms())};
}

bool is_home_or_root(const SafetyPolicy& policy, std::string_view folder) {
    if (folder == "/") return true;
    const auto forms = policy.home_forms();
    return std::find(forms.begin(), forms.end(), folder) != forms.end();
}

// Steps that end the decision with one blocking reason.
std::optional<std::string> macos_blocking_reason(const Located& at, SafetyPurpose purpose) {
    if (at.judged == "/") return std::string("The root of the startup disk");
    for (const std::string_view location : kMacosSystemLocations) {
        if (is_under(at.judged, location)) return fmt::format("System location ({})", location);
    }
    if (std::find(kTopLevelSystemFolders.begin(), kTopLevelSystemFolders.end(), at.judged) !=
        kTopLevelSystemFolders.end()) {
        return std::string("Top-level system folder");
    }
    if (at.below_home && at.below_home->empty()) return std::string("Your home folder");
    if (support::lexical_parent(at.judged) == std::string_view("/Users")) return std::string("A user home folder");
    if (at.below_home) {
        for (const std::string_view folder : kUntouchableHomeFolders) {
            if (*at.below_home == folder) return fmt::format("The ~/{} folder itself", folder);
        }
        for (const std::string_view location : kSecuritySensitiveHomeLocations) {
            if (relative_is_under(*at.below_home, location)) {
                return fmt::format("Security-sensitive location (~/{})", location);
            }
        }
    }
    if (purpose != SafetyPurpose::Quarantine && at.below_data_dir) {
        return std::string("Velmor's own vault, database or quarantine");
    }
    return std::nullopt;
}

struct Findings {
    SafetyLevel level = SafetyLevel::Safe;
    std::vector<std::string> reasons;

    void add(SafetyLevel at_least, std::string reason) {
        level = std::max(level, at_least);
        reasons.push_back(std::move(reason));
    }
};

// Matching happens under the read lock; only the reasons leave it.
void add_exclusion_reasons(const SafetyPolicy& policy, std::string_view judged, std::string_view normalized,
                           Findings& findings) {
    // The texts are made for the first exclusion that needs them: most homes have none.
    std::optional<std::optional<std::string>> extension;
    std::optional<std::string> judged_text;
    policy.visit_exclusions([&](const Exclusion& exclusion) {
        switch (exclusion.kind) {
            case ExclusionKind::Path:
                if (support::path_text_is_under(judged, exclusion.value) || support::path_text_is_under(normalized, exclusion.value)) {
                    findings.add(SafetyLevel::Protected, fmt::format("Protected by your exclusion: {}", exclusion.value));
                }
                break;
            case ExclusionKind::Extension:
                if (!extension) extension = file_extension_text(judged);
                if (*extension && ascii_equals_ignoring_case(**extension, exclusion.value)) {
                    findings.add(SafetyLevel::Protected,
                                 fmt::format("Files with .{} are protected by your exclusion", exclusion.value));
                }
                break;
            case ExclusionKind::Application:
                if (!judged_text) judged_text = error::display_text(judged);
                if (judged_text->find(exclusion.value) != std::string::npos) {
                    findings.add(SafetyLevel::Protected, fmt::format("Protected application: {}", exclusion.value));
                }
                break;
        }
    });
}

bool is_inside_media_library(std::string_view judged) {
    bool inside = false;
    support::for_each_name(judged, [&](std::string_view component) {
        for (const std::string_view suffix : kMediaLibrarySuffixes) inside = inside || component.ends_with(suffix);
    });
    return inside;
}

bool has_component(std::string_view path, std::string_view name) {
    bool found = false;
    support::for_each_name(path, [&](std::string_view component) { found = found || component == name; });
    return found;
}

bool is_build_output_name(std::string_view name) {
    return std::find(kBuildOutputNames.begin(), kBuildOutputNames.end(), name) != kBuildOutputNames.end();
}

bool is_regenerable(const Located& at, bool is_build_output) {
    if (!at.below_home) {
        for (const std::string_view location : kRegenerableSystemLocations) {
            if (is_under(at.judged, location)) return true;
        }
    } else {
        for (const std::string_view location : kRegenerableHomeLocations) {
            if (relative_is_under(*at.below_home, location)) return true;
        }
        if (relative_is_under(*at.below_home, "Library/Containers") && has_component(at.judged, "Caches")) return true;
    }
    return is_build_output;
}

bool holds_repository_marker(std::string_view folder) {
    for (const std::string_view marker : kRepositoryMarkers) {
        struct stat marker_status{};
        if (::stat(support::join_path(std::string(folder), marker).c_str(), &marker_status) == 0) return true;
    }
    return false;
}

// The nearest folder at or above `folder` that holds a marker, below the home
// folder or "/". With a cache, every folder passed on the way is remembered
// with the answer, so the next file in any of them costs no search.
std::optional<std::string> repository_of_folder(const SafetyPolicy& policy, std::string_view folder,
                                                SafetyLookupCache::Impl* cache) {
    std::vector<std::string> searched;
    std::optional<std::string> answer;
    std::string_view current = folder;
    while (!is_home_or_root(policy, current)) {
        if (cache != nullptr) {
            SafetyLookupCache::Impl::Shard& shard = cache->shard_of(current);
            const std::shared_lock lock(shard.mutex);
            if (const auto found = shard.repositories.find(current); found != shard.repositories.end()) {
                answer = found->second;
                break;
            }
        }
        searched.emplace_back(current);
        if (holds_repository_marker(current)) {
            answer = std::string(current);
            break;
        }
        const auto parent = support::lexical_parent(current);
        if (!parent) break;
        current = *parent;
    }
    // A folder found in the cache at once adds nothing: no writer lock, which
    // every other thread's lookup would wait for.
    if (cache != nullptr) {
        for (std::string& folder_searched : searched) {
            SafetyLookupCache::Impl::Shard& shard = cache->shard_of(folder_searched);
            const std::unique_lock lock(shard.mutex);
            shard.repositories.emplace(std::move(folder_searched), answer);
        }
    }
    return answer;
}

// What the judged path itself is, read without following a link; an entry
// that cannot be read is neither.
struct OwnEntry {
    bool folder = false;
    bool special = false;  // a socket, FIFO or device file
};

OwnEntry read_own_entry(std::string_view path, KnownEntry known) {
    struct stat own{};
    if (known == KnownEntry::NotFolder || ::lstat(std::string(path).c_str(), &own) != 0) return {};
    const bool special = S_ISSOCK(own.st_mode) || S_ISFIFO(own.st_mode) || S_ISCHR(own.st_mode) ||
                         S_ISBLK(own.st_mode);
    return {S_ISDIR(own.st_mode), special};
}

// As repository_root_of, for a path already normalised.
std::optional<std::string> repository_root_of_normalized(const SafetyPolicy& policy, std::string_view normalized,
                                                         SafetyLookupCache::Impl* cache, const OwnEntry& own) {
    std::string_view start = normalized;
    // A symbolic link is judged as the link, so the search starts beside it.
    if (!own.folder) {
        const auto parent = support::lexical_parent(normalized);
        if (!parent) return std::nullopt;
        start = *parent;
    }
    return repository_of_folder(policy, start, cache);
}

std::optional<std::string> repository_root_of(const SafetyPolicy& policy, std::string_view path,
                                              SafetyLookupCache::Impl* cache) {
    const auto normalized = support::normalize_absolute_path(path);
    if (!normalized) return std::nullopt;
    return repository_root_of_normalized(policy, *normalized, cache, read_own_entry(*normalized, KnownEntry::Unknown));
}

// The reasons that raise a verdict without ending it, in the order the user reads them.
Findings collect_reasons(const SafetyPolicy& policy, const Located& at, std::string_view normalized,
                         SafetyPurpose purpose, SafetyLookupCache::Impl* cache, const OwnEntry& own) {
    Findings findings;
    add_exclusion_reasons(policy, at.judged, normalized, findings);
    if (at.below_home) {
        for (const PersonalDataLocation& personal : kPersonalDataLocations) {
            if (!relative_is_under(*at.below_home, personal.location)) continue;
            // An application's own settings go with it, once the user has looked at them.
            const bool leftover_settings =
                purpose == SafetyPurpose::UninstallLeftover && personal.location == kToolConfigurationLocation;
            findings.add(leftover_settings ? SafetyLevel::Review : SafetyLevel::Protected, std::string(personal.reason));
        }
    }
    if (is_inside_media_library(at.judged)) {
        findings.add(SafetyLevel::Protected, "Inside a Photos/Music/TV library managed by its application");
    }
    if (purpose != SafetyPurpose::Quarantine && purpose != SafetyPurpose::Uninstall &&
        (is_under(at.judged, "/Applications") || (at.below_home && relative_is_under(*at.below_home, "Applications")) ||
         below_any(at.judged, policy.user_applications_forms()))) {
        findings.add(SafetyLevel::Protected, "Applications are removed only through the uninstaller");
    }
    bool is_build_output = false;
    // The judged path is normalised: a real path with one name joined to it, or the normalised path itself.
    if (const auto root = repository_root_of_normalized(policy, at.judged, cache, own)) {
        const std::string_view below_root = *support::relative_below(at.judged, *root);
        is_build_output = !below_root.empty() && is_build_output_name(first_component(below_root));
        if (is_build_output) {
            findings.add(SafetyLevel::Review, fmt::format("Build output inside project {}", *root));
        } else if (purpose != SafetyPurpose::Quarantine) {
            findings.add(SafetyLevel::Protected, fmt::format("Part of an active source repository ({})", *root));
        }
    }
    if (!is_regenerable(at, is_build_output)) findings.add(SafetyLevel::Review, std::string(kPersonalDataReason));
    if (findings.reasons.empty()) findings.reasons.emplace_back(kRegenerableReason);
    return findings;
}

// ---------------------------------------------------------------------------
// Linux profile.

// The user's own home may lie inside a listed location (root's home is /root,
// a service account's may be under /var/lib); what is inside that home is
// judged by the home rules, not as the location.
bool is_own_home_inside(const SafetyPolicy& policy, std::string_view judged, std::string_view location) {
    for (const std::string& home : policy.home_forms()) {
        if (home != "/" && is_under(home, location) && is_under(judged, home)) return true;
    }
    return false;
}

bool is_location(const Located& at, const PlacedLocation& location) {
    return location.in_home ? at.below_home && *at.below_home == location.text : at.judged == location.text;
}

bool is_under_location(const Located& at, const PlacedLocation& location) {
    return location.in_home ? at.below_home && relative_is_under(*at.below_home, location.text)
                            : is_under(at.judged, location.text);
}

// The reason of the first location `matches` accepts.
template <class Matches>
std::optional<std::string> first_reason(const std::vector<PlacedLocation>& locations, Matches matches) {
    for (const PlacedLocation& location : locations) {
        if (matches(location)) return location.reason;
    }
    return std::nullopt;
}

std::optional<std::string> linux_blocking_reason(const SafetyPolicy& policy, const Located& at, const OwnEntry& own) {
    for (const std::string_view location : kLinuxSystemLocations) {
        if (is_under(at.judged, location) && !is_own_home_inside(policy, at.judged, location)) {
            return fmt::format("Linux system location ({})", location);
        }
    }
    if (is_under(at.judged, kLinuxHomesRoot) && !is_own_home_inside(policy, at.judged, kLinuxHomesRoot)) {
        if (at.judged == kLinuxHomesRoot) return std::string("Top-level system folder");
        if (support::lexical_parent(at.judged) == kLinuxHomesRoot) return std::string("A user home folder");
    }
    const SafetyPolicy::LinuxHome& home = policy.linux_home();
    const auto itself = [&](const PlacedLocation& location) { return is_location(at, location); };
    const auto under = [&](const PlacedLocation& location) { return is_under_location(at, location); };
    if (auto reason = first_reason(home.folders_themselves, itself)) return reason;
    if (auto reason = first_reason(home.security_sensitive, under)) return reason;
    if (auto reason = first_reason(home.live_state, under)) return reason;
    if (own.special) return std::string(kSpecialFileReason);
    return std::nullopt;
}

void add_linux_reasons(const SafetyPolicy& policy, const Located& at, PathSafety& verdict) {
    const auto raise = [&](std::string reason) {
        verdict.level = std::max(verdict.level, SafetyLevel::Protected);
        verdict.reasons.push_back(std::move(reason));
    };
    if (is_under(at.judged, kLinuxHomesRoot) && !is_own_home_inside(policy, at.judged, kLinuxHomesRoot)) {
        raise("Inside another user's home folder");
    }
    for (const PlacedLocation& location : policy.linux_home().personal_data) {
        if (is_under_location(at, location)) raise(location.reason);
    }
    for (const LinuxProtectedLocation& location : kLinuxProtectedLocations) {
        if (is_under(at.judged, location.location) && !is_own_home_inside(policy, at.judged, location.location)) {
            raise(fmt::format(fmt::runtime(location.reason), location.location));
        }
    }
}

// ---------------------------------------------------------------------------
// Placing the Linux home's locations, once per policy.

std::string base_folder(LinuxBase base, const std::string& home, const support::XdgBaseDirs& xdg) {
    switch (base) {
        case LinuxBase::Home: return home;
        case LinuxBase::Cache: return xdg.cache;
        case LinuxBase::Config: return xdg.config;
        case LinuxBase::Data: return xdg.data;
        case LinuxBase::State: break;
    }
    return xdg.state;
}

// Adds `path` in each of its forms (lexical, then real), relative to the home
// folder where it lies in it. {} in `reason_format` names it as the user reads
// it: ~/... in the home folder, else the absolute path.
void place(std::vector<PlacedLocation>& into, std::span<const std::string> home_forms, const std::string& path,
           std::string_view reason_format) {
    std::optional<std::string> reason;
    for (const std::string& form : folder_forms(path)) {
        const auto below = below_any(form, home_forms);
        if (below && below->empty()) continue;  // the home folder has rules of its own
        PlacedLocation placed{below ? std::string(*below) : form, below.has_value(), {}};
        if (!reason) {
            reason = fmt::format(fmt::runtime(reason_format), placed.in_home ? "~/" + placed.text : placed.text);
        }
        placed.reason = *reason;
        const bool known = std::any_of(into.begin(), into.end(), [&](const PlacedLocation& have) {
            return have.in_home == placed.in_home && have.text == placed.text;
        });
        if (!known) into.push_back(std::move(placed));
    }
}

template <std::size_t N>
void place_table(std::vector<PlacedLocation>& into, std::span<const std::string> home_forms,
                 const support::XdgBaseDirs& xdg, const std::array<LinuxHomeLocation, N>& table) {
    for (const LinuxHomeLocation& location : table) {
        const std::string base = base_folder(location.base, home_forms.front(), xdg);
        place(into, home_forms, location.relative.empty() ? base : support::join_path(base, location.relative),
              location.reason);
    }
}

SafetyPolicy::LinuxHome place_linux_home(std::span<const std::string> home_forms, const platform::UserDirs& dirs) {
    const support::XdgBaseDirs xdg = support::xdg_base_dirs(dirs.home());
    SafetyPolicy::LinuxHome home;
    place_table(home.folders_themselves, home_forms, xdg, kLinuxHomeFoldersThemselves);
    for (const std::string& folder : dirs.paths()) {
        place(home.folders_themselves, home_forms, folder, kFolderItselfReason);
    }
    place_table(home.security_sensitive, home_forms, xdg, kLinuxSecuritySensitiveLocations);
    place_table(home.live_state, home_forms, xdg, kLinuxLiveStateLocations);
    place_table(home.personal_data, home_forms, xdg, kLinuxPersonalDataLocations);
    return home;
}

}  // namespace

// ---------------------------------------------------------------------------

SafetyPolicy::SafetyPolicy(std::string home, std::string data_dir, std::vector<Exclusion> exclusions)
    : home_(std::move(home)),
      data_dir_(std::move(data_dir)),
      home_forms_(folder_forms(home_)),
      data_dir_forms_(folder_forms(data_dir_)),
      user_applications_forms_(folder_forms(support::xdg_base_dirs(home_).data + "/applications")),
      user_dirs_(platform::UserDirs::read(home_)),
      exclusions_(std::move(exclusions)) {
    // A home that is not an absolute path counts as none known, as for home_dir_or_root.
    if (home_forms_.empty()) home_forms_.emplace_back("/");
    linux_home_ = std::make_unique<const LinuxHome>(place_linux_home(home_forms_, user_dirs_));
}

SafetyPolicy::~SafetyPolicy() = default;

void SafetyPolicy::set_exclusions(std::vector<Exclusion> exclusions) {
    std::vector<Exclusion> old;
    {
        const std::unique_lock lock(exclusions_mutex_);
        old = std::exchange(exclusions_, std::move(exclusions));
    }
    // `old` is freed here, outside the lock.
}

std::vector<Exclusion> SafetyPolicy::clone_exclusions() const {
    const std::shared_lock lock(exclusions_mutex_);
    return exclusions_;
}

std::string_view safety_level_text(SafetyLevel level) noexcept {
    switch (level) {
        case SafetyLevel::Safe: return "safe";
        case SafetyLevel::Review: return "review";
        case SafetyLevel::Protected: return "protected";
        case SafetyLevel::Blocked: break;
    }
    return "blocked";
}

void to_json(nlohmann::json& json, SafetyLevel level) { json = safety_level_text(level); }
void to_json(nlohmann::ordered_json& json, SafetyLevel level) { json = safety_level_text(level); }

void to_json(nlohmann::ordered_json& json, const PathSafety& safety) {
    json = nlohmann::ordered_json::object();
    json["path"] = safety.path;
    json["level"] = safety_level_text(safety.level);
    json["reasons"] = safety.reasons;
}

tl::expected<std::string, std::error_code> resolve_parent_symlinks(std::string_view text) {
    const auto normalized = support::normalize_absolute_path(text);
    if (!normalized) return tl::unexpected(invalid_path_code());
    return resolve_normalized_parent(*normalized);
}

std::optional<std::string> find_repository_root(const SafetyPolicy& policy, std::string_view path) {
    return repository_root_of(policy, path, nullptr);
}

PathSafety blocked_safety(std::string_view path, std::string reason) {
    return {std::string(path), SafetyLevel::Blocked, {std::move(reason)}};
}

namespace {

PathSafety classify_with(const SafetyPolicy& policy, std::string_view path, SafetyPurpose purpose,
                         SafetyLookupCache::Impl* cache, KnownEntry known = KnownEntry::Unknown) {
    const auto normalized = support::normalize_absolute_path(path);
    if (!normalized) return blocked_safety(path, std::string(kNotNormalizedReason));
    // A parent that does not exist (or cannot be read) leaves the lexical form to judge.
    const std::string judged = resolve_normalized_parent(*normalized, cache).value_or(*normalized);
    const Located at = locate(policy, judged);
    if (auto reason = macos_blocking_reason(at, purpose)) return blocked_safety(path, std::move(*reason));
    const OwnEntry own = read_own_entry(judged, known);
    // A blocking Linux location would replace whatever the later steps find, so
    // it is settled before them and costs no repository search.
    if (auto reason = linux_blocking_reason(policy, at, own)) return blocked_safety(path, std::move(*reason));
    Findings findings = collect_reasons(policy, at, *normalized, purpose, cache, own);
    PathSafety verdict{std::string(path), findings.level, std::move(findings.reasons)};
    add_linux_reasons(policy, at, verdict);
    return verdict;
}

}  // namespace

PathSafety classify_path_safety(const SafetyPolicy& policy, std::string_view path, SafetyPurpose purpose) {
    return classify_with(policy, path, purpose, nullptr);
}

SafetyLookupCache::SafetyLookupCache() : impl_(std::make_unique<Impl>()) {}
SafetyLookupCache::~SafetyLookupCache() = default;

PathSafety classify_path_safety(const SafetyPolicy& policy, std::string_view path, SafetyPurpose purpose,
                                SafetyLookupCache& cache, KnownEntry known) {
    return classify_with(policy, path, purpose, cache.impl_.get(), known);
}

PathSafety apply_linux_profile(const SafetyPolicy& policy, std::string_view judged_path, PathSafety verdict) {
    if (verdict.level == SafetyLevel::Blocked) return verdict;
    const Located at = locate(policy, judged_path);
    if (auto reason = linux_blocking_reason(policy, at, read_own_entry(judged_path, KnownEntry::Unknown))) {
        return blocked_safety(verdict.path, std::move(*reason));
    }
    add_linux_reasons(policy, at, verdict);
    return verdict;
}

bool is_live_session_state(const SafetyPolicy& policy, std::string_view path) {
    const auto normalized = support::normalize_absolute_path(path);
    if (!normalized) return false;
    const Located at = locate(policy, *normalized);
    const auto& live_state = policy.linux_home().live_state;
    return std::any_of(live_state.begin(), live_state.end(),
                       [&](const PlacedLocation& location) { return is_under_location(at, location); });
}

std::vector<std::string> linux_walk_exclusions(std::string_view home) {
    // The home Trash of the freedesktop.org Trash specification, wherever $XDG_DATA_HOME puts it.
    return {support::join_path(support::xdg_base_dirs(std::string(home)).data, "Trash")};
}

error::Result<nlohmann::ordered_json> evaluate_safety(const SafetyPolicy& policy, std::string_view path) {
    nlohmann::ordered_json reply = classify_path_safety(policy, path, SafetyPurpose::Cleanup);
    return reply;
}

}  // namespace velmor::filesystem
