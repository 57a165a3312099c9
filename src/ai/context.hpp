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

}  // namespace velmor::ai
