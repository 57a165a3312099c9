// The built-in cleanup rules: what can be reclaimed, where it lives, how its
// items are found, how risky removing them is, and the texts shown beside
// every item. Rules are values made afresh for each scan; nothing is stored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "filesystem/safety.hpp"
#include "support/paths.hpp"

namespace velmor::cleanup {

// Every direct child of the folder, except the rule's ignored names,
// ".DS_Store" and ".localized".
struct ChildrenRoot {
    std::string folder;

    bool operator==(const ChildrenRoot&) const = default;
};

// The path itself as one item, when it exists (a link counts and is not followed).
struct WholeRoot {
    std::string path;

    bool operator==(const WholeRoot&) const = default;
};

// Every direct child whose lower-cased extension is listed and whose
// modification time lies more than `age_days` in the past.
struct ChildrenWithExtensionsRoot {
    std::string folder;
    std::vector<std::string_view> extensions;  // lower case, without the dot
    std::uint32_t age_days = 0;

    bool operator==(const ChildrenWithExtensionsRoot&) const = default;
};

// Every direct child (ignored names excepted, as for ChildrenRoot) whose last
// access and last modification both lie more than `age_days` in the past.
struct ChildrenOlderThanRoot {
    std::string folder;
    std::uint32_t age_days = 0;
    // Only entries the user owns whose own type is file or folder, and no
    // dot-names: set for the temporary folder, which on Linux is usually the
    // /tmp that every user and system service shares.
    bool own_plain_entries_only = false;

    bool operator==(const ChildrenOlderThanRoot&) const = default;
};

// Every direct child that is itself a folder (not a link to one) and whose
// name begins with `prefix`, byte for byte.
struct ChildFoldersWithPrefixRoot {
    std::string folder;
    std::string_view prefix;

    bool operator==(const ChildFoldersWithPrefixRoot&) const = default;
};

// The user's own regular files (links excluded) whose name begins with
// `prefix` (empty: every such file). For folders other users write to as
// well, such as /var/crash, and for files beside the user's own data in the
// home folder (~/.xsession-errors*).
struct OwnFilesWithPrefixRoot {
    std::string folder;
    std::string_view prefix;

    bool operator==(const OwnFilesWithPrefixRoot&) const = default;
};

// In each direct child folder of `folder` (a link to one does not count;
// the rule's ignored names are skipped), every entry named in `names` or
// whose lower-cased extension is in `extensions`. For data that every
// program or profile keeps in a folder of its own: a Firefox profile's
// "cache2", a program's logs in the XDG state folder.
struct EntriesInChildFoldersRoot {
    std::string folder;
    std::vector<std::string_view> names;
    std::vector<std::string_view> extensions;  // lower case, without the dot

    bool operator==(const EntriesInChildFoldersRoot&) const = default;
};

// One place a rule looks. Paths are absolute.
using RuleRoot = std::variant<ChildrenRoot, WholeRoot, ChildrenWithExtensionsRoot, ChildrenOlderThanRoot,
                              ChildFoldersWithPrefixRoot, OwnFilesWithPrefixRoot, EntriesInChildFoldersRoot>;

struct CleanupRule {
    std::string_view id;        // dotted, unique in a catalogue; stored as scan_results.rule_id
    std::string_view title;     // display name; the item name of a rule whose first root is whole
    std::string_view category;  // "browser", "system_junk", "logs", "installers", "downloads", "trash", "developer", "ai_models"
    std::string_view description;  // what the items are
    std::string_view impact;       // what the user loses when they go
    std::string_view recovery;     // how the data comes back
    std::vector<RuleRoot> roots = {};  // in order; empty for project rules
    std::vector<std::string_view> ignored_names = {};  // exact, case-sensitive entry names never offered
    float confidence = 1.0f;  // 0.6 to 1.0
    // Items are shown (even at 0 bytes) but never offered for removal.
    bool report_only = false;
    // The floor of every finding's risk.
    filesystem::SafetyLevel minimum_risk = filesystem::SafetyLevel::Safe;
};

// One row of the project rule table: a build-output folder name, the files of
// which at least one must lie beside it (none: always), and its rule.
struct ProjectRuleSpec {
    std::string_view folder_name;
    std::vector<std::string_view> marker_files;
    CleanupRule rule;
};

inline constexpr std::size_t kDeveloperRuleCount = 24;
inline constexpr std::size_t kSmartCleanRuleCount = 38;
inline constexpr std::size_t kProjectRuleCount = 6;

// The folders the rules' locations are joined to.
struct RuleFolders {
    std::string home;  // normalised
    support::XdgBaseDirs xdg;
    std::string temp;           // user_temp_dir()
    std::string crash_reports;  // the system's crash report folder, /var/crash
    // The user's download and desktop folders (user-dirs.dirs); none when
    // switched off there, so that the home folder itself is never a root.
    std::optional<std::string> download;
    std::optional<std::string> desktop;
};

// The folders of `home` (normalised), its XDG base directories as the
// environment sets them, the temporary folder, /var/crash and the user's
// download and desktop folders.
[[nodiscard]] RuleFolders rule_folders_for_home(const std::string& home);

// The 38 Smart Clean rules in their fixed order: six browser rules, the 24
// developer and AI-model rules, eight system rules. Order matters: the scan
// lets the first rule that reaches a path claim it. Each rule looks at its
// macOS locations, then at the Linux locations of the same data.
[[nodiscard]] std::vector<CleanupRule> build_smart_clean_rules(const RuleFolders& folders);
[[nodiscard]] std::vector<CleanupRule> build_smart_clean_rules(const std::string& home);

// The 24 developer and AI-model rules, rows 7 to 30 of the Smart Clean catalogue.
[[nodiscard]] std::vector<CleanupRule> build_developer_rules(const RuleFolders& folders);
[[nodiscard]] std::vector<CleanupRule> build_developer_rules(const std::string& home);

// The six project rules (cargo target, node_modules, gradle build, gradle
// cache, __pycache__, .next), in order.
[[nodiscard]] std::vector<ProjectRuleSpec> project_rule_table();

// The user's temporary folder: TMPDIR when it is an absolute path, else "/tmp".
// Normalised, so children join to it cleanly.
[[nodiscard]] std::string user_temp_dir();

}  // namespace velmor::cleanup
