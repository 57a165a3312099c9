// src/security/quarantine.hpp: files a malware scan reported, taken out of the
// user's folders into the application's quarantine folder (mode 000), with a
// record of where each came from; put back after a fresh check, or deleted.
//
// | macOS                               | Linux                                        |
// |-------------------------------------|----------------------------------------------|
// | ~/Library/Application Support/      | $XDG_DATA_HOME/ai.velmor.one/Quarantine      |
// |   ai.velmor.one/Quarantine          |   (AppState::quarantine_dir)                 |
// | attribute com.apple.quarantine      | attribute user.xdg.origin.url (the download  |
// |   (the download mark, removed)      |   mark of the freedesktop.org xattr spec)    |
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "security/findings.hpp"
#include "security/quarantine_move.hpp"

namespace velmor::database {
struct Db;
}
namespace velmor::filesystem {
class SafetyPolicy;
}
namespace velmor::platform {
class ExtendedAttributes;
}

namespace velmor::security {

// The download mark removed from every stored file.
inline constexpr std::string_view kDownloadMarkAttribute = "user.xdg.origin.url";

// One row as the page receives it; the stored path and the original mode
// never leave the back end.
struct QuarantineRecord {
    std::string id;
    std::string original_path;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string detection_name;
    std::string detection_reason;
    std::string engine;
    Severity severity = Severity::Info;
    std::string status;  // "quarantined", "restored" or "deleted"
    std::string created_at;
    std::string updated_at;
};

// Test seams; production code passes none.
struct QuarantineHooks {
    // Runs after every check, just before the file is moved.
    std::function<void()> before_move;
    MoveHooks move;
    // A non-zero errno replaces the outcome of setting a stored file to mode 000.
    std::function<int()> lock_mode_errno;
};

// What the operations work with, taken from the application state.
struct QuarantineContext {
    database::Db& db;
    const filesystem::SafetyPolicy& safety;
    std::string quarantine_dir;
    platform::ExtendedAttributes& attributes;
    const QuarantineHooks* hooks = nullptr;
    // The installed package a path belongs to; such a file is refused. Empty: not asked.
    std::function<std::optional<std::string>(const std::string& path)> package_owner = {};
};

// The finding `detection_id` of the newest 100 stored security scans (the
// newest scan's element when several hold it) is moved into the quarantine
// folder as "{id}.quarantine", mode 000, without the download mark. A file an
// installed package owns is refused: moving it would break the package.
[[nodiscard]] error::Result<QuarantineRecord> quarantine_file(const QuarantineContext& context,
                                                              std::string_view detection_id);

// Puts a stored file back where it was, after its hash and the current
// signatures are checked again; a file that still matches a signature comes
// back only with `override_detection`. Never replaces anything at the original
// place.
[[nodiscard]] error::Result<QuarantineRecord> restore_quarantined_file(const QuarantineContext& context,
                                                                       std::string_view id, bool override_detection);

// Removes a stored file for good; one that is already gone counts as removed.
[[nodiscard]] error::Result<QuarantineRecord> delete_quarantined_file(const QuarantineContext& context,
                                                                      std::string_view id);

// At start-up: settles every quarantine or restore that a crash cut short,
// from what the disk shows. A file in the folder is locked and listed; one
// still at its place keeps no record. Returns the number of records settled.
[[nodiscard]] error::Result<std::size_t> finish_interrupted_quarantines(const QuarantineContext& context);

// The newest 1000 records of every status, newest first.
[[nodiscard]] error::Result<std::vector<QuarantineRecord>> list_quarantine(database::Db& db);

// No row: NotFound.
[[nodiscard]] error::Result<QuarantineRecord> load_quarantine_record(database::Db& db, std::string_view id);

// Rewrites "unresolvedThreats" of the newest completed security scan: its
// threat findings whose path still exists. No such scan, or a summary that is
// not a JSON object, is left as it is.
[[nodiscard]] error::Result<void> recount_unresolved_threats(database::Db& db);

// Keys in declared order.
[[nodiscard]] nlohmann::ordered_json quarantine_record_json(const QuarantineRecord& record);

// Creates the folder with its missing parents and sets it to mode 0700.
[[nodiscard]] error::Result<void> create_quarantine_dir(const std::string& folder);

}  // namespace velmor::security
