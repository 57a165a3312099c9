// The metadata context: the one small JSON object that tells the assistant
// about this computer, built from stored scan results and the live figures of
// the data volume. It holds sizes, counts, times, cleanup rule ids, a security
// level and a password-health score; never paths, file names, contents, rule
// names or anything from the vault. The only names in it are those of the
// largest applications, as the applications inventory stored them.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "settings/settings.hpp"
#include "storage/volume.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::security {
struct SecurityStatus;
}
namespace velmor::state {
struct AppState;
}

namespace velmor::ai {

using VolumeReader = std::function<error::Result<storage::VolumeUsage>()>;

// The context with `security` (the security status's section, built by the
// caller) in place. nlohmann::json objects are maps ordered by byte, so every
// level, copied summaries included, is written with its keys sorted. Missing
// data gives null sections (and an empty `topRules`); database errors and the
// loaders' errors end the build. Takes the database lock once per step.
[[nodiscard]] error::Result<nlohmann::json> build_metadata_context(
    database::Db& db, settings::PrivacyMode mode, const nlohmann::json& security,
    const VolumeReader& read_volume = storage::read_data_volume_usage);

// The `security` section: the status's level, last scan, counts and
// real-time protection text; nothing else of the status.
[[nodiscard]] nlohmann::json security_context_section(const security::SecurityStatus& status);

// The context an AI request would carry now, for every privacy mode: the
// settings' privacy mode, the security status (after the Full Disk Access
// probe) and the stored results. `storage` measures the file system that holds
// the home folder. Shared by the preview command and the chat.
[[nodiscard]] error::Result<nlohmann::json> build_ai_context_preview(
    state::AppState& state, const VolumeReader& read_volume = storage::read_data_volume_usage);

}  // namespace velmor::ai
