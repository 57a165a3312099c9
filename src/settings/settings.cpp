/*
 * Turns the settings record into JSON and back, supplies its defaults and checks its limits.
 * read_settings starts from default_settings, hands each nested object to its section reader, and
 * returns either a whole record or a refusal. settings_to_json writes the same keys back in a
 * fixed order. The numeric limits belong to validate_settings alone, so a record that was read
 * successfully may still be refused when it is saved. Only snapshot touches the live application
 * state, copying it under the read lock.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <array>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "platform/user_dirs.hpp"
#include "state/app_state.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace velmor::settings {
namespace {

using nlohmann::json;
using support::ReadResult;
using support::RecordReader;

// The position in each of these three arrays is the numeric value of the matching enum: "dark" is
// at index 2, and Theme::Dark is 2. Reordering an array or its enum alone would give stored words
// another meaning.
constexpr std::array<std::string_view, 3> kThemes{"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kPrivacyModes{"offline_only", "metadata_ai", "enhanced_ai"};
constexpr std::array<std::string_view, 2> kProviders{"velmor", "anthropic"};

// The five field tables repeat the JSON keys that the readers ask for and settings_to_json writes.
// A new field has to be added in all three places under the same spelling.
constexpr std::array<std::string_view, 11> kSettingsFields{
    "theme", "privacyMode", "aiProvider", "aiModel", "onboardingCompleted", "notifications",
    "vault", "scanning", "security", "automaticSafeCleanup", "breachCheckEnabled"};
constexpr std::array<std::string_view, 5> kNotificationFields{"enabled", "scanCompleted", "securityAlerts",
                                                              "passwordAlerts", "reclaimableThresholdGb"};
constexpr std::array<std::string_view, 3> kVaultFields{"autoLockMinutes", "clipboardClearSeconds", "lockOnSleep"};
constexpr std::array<std::string_view, 5> kScanFields{"includeHiddenFiles", "largeFileMinMb", "oldFileDays",
                                                      "largeFileRoots", "developerProjectRoots"};
constexpr std::array<std::string_view, 2> kSecurityFields{"scanDownloadsOnLaunch", "checkDefinitionsAutomatically"};

// Builds a field reader that turns a word into its index in `variants` and casts that index to
// Enum, so "metadata_ai" gives 1 and PrivacyMode::MetadataAi. The lambda keeps a reference to the
// array, which must outlive it; the constants above last for the whole program.
template <class Enum, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& variants) {
    return [&variants](const json& value) -> ReadResult<Enum> {
        auto index = support::read_unit_enum(value, variants);
        if (!index) return tl::unexpected(std::move(index.error()));
        return static_cast<Enum>(*index);
    };
}

// The section readers share this pattern. The braced list runs every read_field call from top to
// bottom before first_refusal looks at the results, so a bad field does not stop later ones from
// being read. `out` may then be partly filled, but it is dropped when a refusal is returned.
ReadResult<NotificationSettings> read_notifications(const json& value) {
    auto record = RecordReader::open(value, "NotificationSettings", kNotificationFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    NotificationSettings out;
    const support::ReadResult<void> read = support::first_refusal({
        support::read_field(*record, "enabled", out.enabled, support::read_bool),
        support::read_field(*record, "scanCompleted", out.scan_completed, support::read_bool),
        support::read_field(*record, "securityAlerts", out.security_alerts, support::read_bool),
        support::read_field(*record, "passwordAlerts", out.password_alerts, support::read_bool),
        support::read_field(*record, "reclaimableThresholdGb", out.reclaimable_threshold_gb, support::read_u32),
    });
    if (!read) return tl::unexpected(read.error());
    return out;
}

ReadResult<VaultSettings> read_vault(const json& value) {
    auto record = RecordReader::open(value, "VaultSettings", kVaultFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    VaultSettings out;
    const support::ReadResult<void> read = support::first_refusal({
        support::read_field(*record, "autoLockMinutes", out.auto_lock_minutes, support::read_u32),
        support::read_field(*record, "clipboardClearSeconds", out.clipboard_clear_seconds, support::read_u32),
        support::read_field(*record, "lockOnSleep", out.lock_on_sleep, support::read_bool),
    });
    if (!read) return tl::unexpected(read.error());
    return out;
}

// The four-iterator form of std::equal compares length as well as content, and order counts. A
// user who removed ~/Movies or put ~/Desktop first has a list of their own, which does not match.
bool is_macos_default(const std::vector<std::string>& roots) {
    return std::equal(roots.begin(), roots.end(), kMacosLargeFileRoots.begin(), kMacosLargeFileRoots.end());
}

ReadResult<ScanSettings> read_scanning(const json& value) {
    auto record = RecordReader::open(value, "ScanSettings", kScanFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    // Kept apart from `out` because the reads below may overwrite out.large_file_roots, and the
    // replacement further down still needs the current user's own folders.
    const ScanSettings defaults = default_scan_settings();
    ScanSettings out = defaults;
    const support::ReadResult<void> read = support::first_refusal({
        support::read_field(*record, "includeHiddenFiles", out.include_hidden_files, support::read_bool),
        support::read_field(*record, "largeFileMinMb", out.large_file_min_mb, support::read_u32),
        support::read_field(*record, "oldFileDays", out.old_file_days, support::read_u32),
        support::read_field(*record, "largeFileRoots", out.large_file_roots, support::read_string_list),
        support::read_field(*record, "developerProjectRoots", out.developer_project_roots,
                            support::read_string_list),
    });
    if (!read) return tl::unexpected(read.error());
    // The old default names ~/Movies, which a Linux home does not have.
    if (is_macos_default(out.large_file_roots)) out.large_file_roots = defaults.large_file_roots;
    return out;
}

ReadResult<SecuritySettings> read_security(const json& value) {
    auto record = RecordReader::open(value, "SecuritySettings", kSecurityFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    SecuritySettings out;
    const support::ReadResult<void> read = support::first_refusal({
        support::read_field(*record, "scanDownloadsOnLaunch", out.scan_downloads_on_launch, support::read_bool),
        support::read_field(*record, "checkDefinitionsAutomatically", out.check_definitions_automatically,
                            support::read_bool),
    });
    if (!read) return tl::unexpected(read.error());
    return out;
}

// An identifier character of a model name.
bool is_model_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The length is counted in bytes after trimming, which equals characters once the loop has allowed
// only ASCII. "claude-opus-5" passes with 13; a name with a space inside or a slash fails, as does
// one made only of whitespace.
bool valid_model_name(std::string_view model) {
    const std::string_view trimmed = support::trim_unicode_whitespace(model);
    if (trimmed.empty() || trimmed.size() > 64) return false;
    for (const char c : trimmed) {
        if (!is_model_char(c)) return false;
    }
    return true;
}

}  // namespace

// Keeps the order of kDefaultScanFolders. A folder without a display path is skipped, so the list
// can be shorter than four entries, or empty.
std::vector<std::string> default_large_file_roots(const platform::UserDirs& dirs) {
    std::vector<std::string> roots;
    for (const platform::UserFolder folder : kDefaultScanFolders) {
        if (auto root = dirs.display_path(folder)) roots.push_back(std::move(*root));
    }
    return roots;
}

// Looks up the user's folders on each call instead of caching them, so a later call can give other
// roots. The remaining fields keep the initializers of ScanSettings.
ScanSettings default_scan_settings() {
    ScanSettings scanning;
    scanning.large_file_roots =
        default_large_file_roots(platform::UserDirs::read(support::home_dir_or_root()));
    return scanning;
}

// A plain Settings{} has no large file roots, since those depend on the user; this fills them in.
Settings default_settings() {
    Settings settings;
    settings.scanning = default_scan_settings();
    return settings;
}

// The reverse of enum_reader for each enum. at() throws std::out_of_range for a value beyond the
// array, so an enum value added without its word fails loudly instead of reading past the end.
std::string_view theme_text(Theme theme) { return kThemes.at(static_cast<std::size_t>(theme)); }
std::string_view privacy_mode_text(PrivacyMode mode) { return kPrivacyModes.at(static_cast<std::size_t>(mode)); }
std::string_view ai_provider_text(AiProvider provider) { return kProviders.at(static_cast<std::size_t>(provider)); }

// ordered_json keeps keys in the order they are first assigned, so the order of these statements
// is the order of the output. The sections are built first and then moved in, which spares copying
// the path lists.
nlohmann::ordered_json settings_to_json(const Settings& s) {
    nlohmann::ordered_json notifications;
    notifications["enabled"] = s.notifications.enabled;
    notifications["scanCompleted"] = s.notifications.scan_completed;
    notifications["securityAlerts"] = s.notifications.security_alerts;
    notifications["passwordAlerts"] = s.notifications.password_alerts;
    notifications["reclaimableThresholdGb"] = s.notifications.reclaimable_threshold_gb;
    nlohmann::ordered_json vault;
    vault["autoLockMinutes"] = s.vault.auto_lock_minutes;
    vault["clipboardClearSeconds"] = s.vault.clipboard_clear_seconds;
    vault["lockOnSleep"] = s.vault.lock_on_sleep;
    nlohmann::ordered_json scanning;
    scanning["includeHiddenFiles"] = s.scanning.include_hidden_files;
    scanning["largeFileMinMb"] = s.scanning.large_file_min_mb;
    scanning["oldFileDays"] = s.scanning.old_file_days;
    scanning["largeFileRoots"] = s.scanning.large_file_roots;
    scanning["developerProjectRoots"] = s.scanning.developer_project_roots;
    nlohmann::ordered_json security;
    security["scanDownloadsOnLaunch"] = s.security.scan_downloads_on_launch;
    security["checkDefinitionsAutomatically"] = s.security.check_definitions_automatically;

    nlohmann::ordered_json out;
    out["theme"] = theme_text(s.theme);
    out["privacyMode"] = privacy_mode_text(s.privacy_mode);
    out["aiProvider"] = ai_provider_text(s.ai_provider);
    out["aiModel"] = s.ai_model;
    out["onboardingCompleted"] = s.onboarding_completed;
    out["notifications"] = std::move(notifications);
    out["vault"] = std::move(vault);
    out["scanning"] = std::move(scanning);
    out["security"] = std::move(security);
    out["automaticSafeCleanup"] = s.automatic_safe_cleanup;
    out["breachCheckEnabled"] = s.breach_check_enabled;
    return out;
}

// The replace handler puts U+FFFD in place of invalid UTF-8. The default handler would throw, and
// folder paths held in the record are not certain to be valid UTF-8.
std::string write_settings_json(const Settings& settings) {
    return settings_to_json(settings).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ReadResult<Settings> read_settings(const json& value) {
    auto record = RecordReader::open(value, "Settings", kSettingsFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    // Starting from the defaults means that whatever read_field leaves untouched keeps its
    // default, including the user's own scan folders.
    Settings out = default_settings();
    const support::ReadResult<void> read = support::first_refusal({
        support::read_field(*record, "theme", out.theme, enum_reader<Theme>(kThemes)),
        support::read_field(*record, "privacyMode", out.privacy_mode, enum_reader<PrivacyMode>(kPrivacyModes)),
        support::read_field(*record, "aiProvider", out.ai_provider, enum_reader<AiProvider>(kProviders)),
        support::read_field(*record, "aiModel", out.ai_model, support::read_string),
        support::read_field(*record, "onboardingCompleted", out.onboarding_completed, support::read_bool),
        support::read_field(*record, "notifications", out.notifications, read_notifications),
        support::read_field(*record, "vault", out.vault, read_vault),
        support::read_field(*record, "scanning", out.scanning, read_scanning),
        support::read_field(*record, "security", out.security, read_security),
        support::read_field(*record, "automaticSafeCleanup", out.automatic_safe_cleanup, support::read_bool),
        support::read_field(*record, "breachCheckEnabled", out.breach_check_enabled, support::read_bool),
    });
    if (!read) return tl::unexpected(read.error());
    return out;
}

// Text that does not parse and a value that is not a proper record both come back as a ReadResult
// error, so callers handle a single failure path.
ReadResult<Settings> read_settings_text(std::string_view text) {
    auto value = support::parse_strict(text);
    if (!value) return tl::unexpected(std::move(value.error()));
    return read_settings(*value);
}

// The bounds themselves are accepted: an auto-lock of 1 or 240 minutes passes, 0 or 241 is
// refused. These limits also cover records built in code, which never went through the readers.
error::Result<void> validate_settings(const Settings& s) {
    const auto refuse = [](const char* message) { return error::fail(error::invalid_argument_error(message)); };
    if (!valid_model_name(s.ai_model)) return refuse("that is not a valid model name");
    if (s.vault.auto_lock_minutes < 1 || s.vault.auto_lock_minutes > 240) {
        return refuse("auto-lock must be between 1 and 240 minutes");
    }
    if (s.vault.clipboard_clear_seconds < 5 || s.vault.clipboard_clear_seconds > 300) {
        return refuse("clipboard timeout must be between 5 and 300 seconds");
    }
    if (s.scanning.large_file_min_mb < 1 || s.scanning.large_file_min_mb > 1000000) {
        return refuse("large file size must be at least 1 MB");
    }
    if (s.scanning.old_file_days < 1 || s.scanning.old_file_days > 3650) {
        return refuse("old file age must be between 1 and 3650 days");
    }
    // The limit of 32 applies to each list separately, so 32 roots in both are accepted.
    if (s.scanning.large_file_roots.size() > 32 || s.scanning.developer_project_roots.size() > 32) {
        return refuse("too many scan locations");
    }
    return {};
}

// The returned copy is made before the lock is released, so callers can keep or change it freely;
// later updates do not reach it.
Settings snapshot(const state::AppState& state) {
    const std::shared_lock lock(state.settings_mutex);
    return *state.settings;
}

}  // namespace velmor::settings
