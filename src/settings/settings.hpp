// The user's configuration: one record, kept in memory and stored as one JSON
// document under the key "app". Validated when saved, never when loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"
#include "platform/user_dirs.hpp"
#include "support/json_reader.hpp"

namespace velmor::state { struct AppState; }

namespace velmor::settings {

enum class Theme { System, Light, Dark };
enum class PrivacyMode { OfflineOnly, MetadataAi, EnhancedAi };
enum class AiProvider { Velmor, Anthropic };

struct NotificationSettings {
    bool enabled = true;
    bool scan_completed = true;
    bool security_alerts = true;
    bool password_alerts = true;
    std::uint32_t reclaimable_threshold_gb = 10;
    bool operator==(const NotificationSettings&) const = default;
};

struct VaultSettings {
    std::uint32_t auto_lock_minutes = 5;
    std::uint32_t clipboard_clear_seconds = 30;
    bool lock_on_sleep = true;
    bool operator==(const VaultSettings&) const = default;
};

struct ScanSettings {
    bool include_hidden_files = false;
    std::uint32_t large_file_min_mb = 1000;
    std::uint32_t old_file_days = 180;
    // The user's own folders by default (default_large_file_roots), not a fixed list.
    std::vector<std::string> large_file_roots;
    std::vector<std::string> developer_project_roots;
    bool operator==(const ScanSettings&) const = default;
};

struct SecuritySettings {
    bool scan_downloads_on_launch = false;
    bool check_definitions_automatically = true;
    bool operator==(const SecuritySettings&) const = default;
};

struct Settings {
    Theme theme = Theme::System;
    PrivacyMode privacy_mode = PrivacyMode::OfflineOnly;
    AiProvider ai_provider = AiProvider::Velmor;
    std::string ai_model = "claude-opus-5";
    bool onboarding_completed = false;
    NotificationSettings notifications;
    VaultSettings vault;
    ScanSettings scanning;
    SecuritySettings security;
    bool automatic_safe_cleanup = false;
    bool breach_check_enabled = false;
    bool operator==(const Settings&) const = default;
};

// The defaults of the current user (the scan section names their folders).
[[nodiscard]] Settings default_settings();
[[nodiscard]] ScanSettings default_scan_settings();

// The folders Large Files searches until the user picks others (and the Old
// Files page starts with the first three): where macOS has ~/Downloads,
// ~/Desktop, ~/Documents and ~/Movies, the user's own folders.
inline constexpr std::array kDefaultScanFolders{platform::UserFolder::Download, platform::UserFolder::Desktop,
                                                platform::UserFolder::Documents, platform::UserFolder::Videos};
// kDefaultScanFolders as `dirs` names them, "~/Name" inside the home folder;
// a folder switched off in user-dirs.dirs is left out.
[[nodiscard]] std::vector<std::string> default_large_file_roots(const platform::UserDirs& dirs);

// The list every install stored before the defaults followed the user's
// folders: a stored list equal to it is read as default_large_file_roots.
inline constexpr std::array<std::string_view, 4> kMacosLargeFileRoots{"~/Downloads", "~/Desktop", "~/Documents",
                                                                      "~/Movies"};

[[nodiscard]] std::string_view theme_text(Theme theme);
[[nodiscard]] std::string_view privacy_mode_text(PrivacyMode mode);
[[nodiscard]] std::string_view ai_provider_text(AiProvider provider);

// The record as JSON with the declared key order; `write_settings_json` is its compact text.
[[nodiscard]] nlohmann::ordered_json settings_to_json(const Settings& settings);
[[nodiscard]] std::string write_settings_json(const Settings& settings);

// Reads a record from a parsed value (command argument) or from stored text.
[[nodiscard]] support::ReadResult<Settings> read_settings(const nlohmann::json& value);
[[nodiscard]] support::ReadResult<Settings> read_settings_text(std::string_view text);

// The save-time limits, in order; the first failure is the InvalidArgument reported.
[[nodiscard]] error::Result<void> validate_settings(const Settings& settings);

// The application's settings, copied under the read lock.
[[nodiscard]] Settings snapshot(const state::AppState& state);

}  // namespace velmor::settings
