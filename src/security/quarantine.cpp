/*
 * Moves a detected file into a private folder, and later restores or deletes it, with a row in
 * quarantine_items following it through each step. A detection id is looked up in stored scan
 * summaries, the path is judged, the file is hashed through a held-open parent folder, a row is
 * inserted, and only then is the file moved and locked. The row's status carries the progress:
 * "quarantining" becomes "quarantined", then "restoring" and "restored", or "deleted". A crash in
 * between leaves an in-progress status, which finish_interrupted_quarantines settles from what is
 * on disk. Helpers take the database mutex themselves, so callers must not hold it across a call.
 * Successful operations end by reading the record back and recounting the threats still on disk.
 */
#include "security/quarantine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "filesystem/file_compare.hpp"
#include "support/path_components.hpp"
#include "filesystem/read_only_file.hpp"
#include "filesystem/safety.hpp"
#include "logging/log.hpp"
#include "platform/directory.hpp"
#include "platform/extended_attributes.hpp"
#include "security/signatures.hpp"
#include "security/threat_history.hpp"
#include "support/paths.hpp"
#include "support/time.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace velmor::security {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::security::quarantine";
// How far back find_detection looks. A detection that appears only in an older scan is answered
// with NotFound.
constexpr int kSearchedScans = 100;
// The newest records list_quarantine returns. Older ones drop off the list but can still be loaded
// by id.
constexpr int kListedRecords = 1000;
// read_record takes these columns by position (0 is id, 3 size_bytes, 7 severity, 10 updated_at),
// so a change of order here needs the same change there. stored_path and original_mode are left
// out on purpose of the record; load_quarantined_item reads them separately.
constexpr std::string_view kRecordQuery =
    "SELECT id, original_path, sha256, size_bytes, detection_name, detection_reason, engine, severity, status, "
    "created_at, updated_at FROM quarantine_items WHERE id = ?1";

error::AppError quarantine_failed(std::string message) {
    return error::make_error(error::ErrorKind::QuarantineFailed, std::move(message));
}

// Shared by the early check in move_back and by the moves to the original place, so the user reads
// one message whichever of them finds the place occupied.
error::AppError original_place_taken() { return quarantine_failed("a file already exists at the original location"); }

// One finding read back from a stored summary; a missing or mistyped member
// makes the element unreadable.
std::optional<Detection> read_detection(const nlohmann::json& element) {
    Detection detection;
    // Text members that must all be present as strings. The first one missing abandons the
    // half-filled detection, so a caller gets a complete one or nullopt.
    const std::pair<std::string_view, std::string*> members[] = {
        {"id", &detection.id},         {"path", &detection.path},     {"name", &detection.name},
        {"reason", &detection.reason}, {"engine", &detection.engine},
    };
    for (const auto& [key, field] : members) {
        const auto found = element.find(key);
        if (found == element.end() || !found->is_string()) return std::nullopt;
        *field = found->get<std::string>();
    }
    const auto severity = element.find("severity");
    if (severity == element.end() || !severity->is_string()) return std::nullopt;
    detection.severity = parse_severity(severity->get<std::string>());
    return detection;
}

// The summary texts of the newest security scans of any status, newest first.
// Unreadable rows are passed over; a failure while stepping ends the list.
error::Result<std::vector<std::string>> recent_security_summaries(database::Db& db) {
    // Held until the last row is stepped, because the statement runs on the shared connection.
    const std::lock_guard lock(db.mutex);
    auto statement = db.connection.prepare(
        "SELECT summary_json FROM scan_history WHERE kind='security' ORDER BY finished_at DESC LIMIT ?1");
    if (!statement) return error::fail(std::move(statement.error()));
    if (auto bound = statement->bind(1, kSearchedScans); !bound) return error::fail(std::move(bound.error()));
    std::vector<std::string> summaries;
    for (;;) {
        const auto row = statement->step();
        // A step error and the end of the rows leave the loop the same way, so the caller gets the
        // summaries read so far as a success.
        if (!row || !*row) break;
        // A row whose summary gives no text is skipped. The text is copied into a string of its
        // own because stepping to the next row may invalidate what was peeked at.
        if (const auto text = statement->peek_text(0)) summaries.emplace_back(*text);
    }
    return summaries;
}

// The texts are copied out under the lock and parsed after it: no JSON is
// parsed while the database is held.
error::Result<Detection> find_detection(database::Db& db, std::string_view detection_id) {
    auto summaries = recent_security_summaries(db);
    if (!summaries) return error::fail(std::move(summaries.error()));
    for (const std::string& text : *summaries) {
        // With exceptions switched off, malformed JSON gives a discarded value, so one damaged
        // summary is passed over and the older scans are still searched.
        const nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
        if (summary.is_discarded() || !summary.is_object()) continue;
        const auto detections = summary.find("detections");
        if (detections == summary.end() || !detections->is_array()) continue;
        for (const nlohmann::json& element : *detections) {
            // The id is compared as JSON only after it proved to be a string. Elements that are no
            // objects or have no such id are skipped without ending the search.
            const auto id = element.is_object() ? element.find("id") : element.end();
            if (!element.is_object() || id == element.end() || !id->is_string() || *id != detection_id) continue;
            // Once the id matches, this element decides: if it is unreadable the answer is
            // Internal, and older scans are not tried for another copy of it.
            auto detection = read_detection(element);
            if (!detection) return error::fail(error::make_error(error::ErrorKind::Internal));
            return std::move(*detection);
        }
    }
    return error::fail(error::make_error(error::ErrorKind::NotFound));
}

// Row reader for kRecordQuery. The first column that cannot be read fails the whole record, so no
// partly filled one gets out.
error::Result<QuarantineRecord> read_record(database::Statement& row) {
    QuarantineRecord record;
    const std::pair<int, std::string*> texts[] = {
        {0, &record.id},     {1, &record.original_path}, {2, &record.sha256},     {4, &record.detection_name},
        {5, &record.detection_reason}, {6, &record.engine}, {8, &record.status}, {9, &record.created_at},
        {10, &record.updated_at},
    };
    for (const auto& [column, field] : texts) {
        auto text = row.column_text(column);
        if (!text) return error::fail(std::move(text.error()));
        *field = std::move(*text);
    }
    auto size = row.column_int64(3);
    if (!size) return error::fail(std::move(size.error()));
    auto severity = row.column_text(7);
    if (!severity) return error::fail(std::move(severity.error()));
    // A negative size is raised to 0 before the cast; -1 would otherwise turn into
    // 18446744073709551615 bytes.
    record.size_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0));
    record.severity = parse_severity(*severity);
    return record;
}

std::string lower_first(std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast
    // through unsigned char. "Permission denied" becomes "permission denied", to read on after a
    // colon.
    if (!text.empty()) text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text;
}

// Resolves all links in the folder's path. canonical needs the whole path to exist, so this fails
// for a quarantine folder that has not been created yet.
tl::expected<std::string, std::error_code> real_folder(const std::string& folder) {
    std::error_code failed;
    std::filesystem::path real = std::filesystem::canonical(folder, failed);
    if (failed) return tl::unexpected(failed);
    return real.native();
}

// The quarantine folder held open. It is our own folder: its real path is
// opened, so a home reached through a link still works, and no link may
// stand anywhere in that real path.
error::Result<support::UniqueFd> open_quarantine_folder(const std::string& folder) {
    auto real = real_folder(folder);
    if (!real) return error::fail(error::app_error_from_io(real.error()));
    auto opened = platform::open_directory_no_follow(*real);
    if (!opened) return error::fail(error::app_error_from_io(opened.error()));
    return std::move(*opened);
}

// Compares the path with the folder as configured and as it really lies, since either spelling can
// name a file inside it. Before the first quarantine the real path cannot be found, and the
// configured spelling alone decides.
bool lies_in_quarantine(const std::string& path, const std::string& folder) {
    const auto normalized_folder = support::normalize_absolute_path(folder);
    if (!normalized_folder) return false;
    if (support::path_text_is_under(path, *normalized_folder)) return true;
    const auto real = real_folder(*normalized_folder);
    return real && support::path_text_is_under(path, *real);
}

// The part of a stat result that tells whether a file was written to between two looks at it, with
// the mode needed to give its permissions back.
struct FileStatus {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};
};

FileStatus file_status(const struct stat& status) {
    return FileStatus{status.st_dev, status.st_ino, status.st_mode, static_cast<std::uint64_t>(status.st_size),
                      status.st_mtim, status.st_ctim};
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The hash of the entry through a descriptor that is checked to be the file
// (`device`, `inode`) the caller judged; its status as hashed goes to `status`.
error::Result<std::string> hash_entry(const FolderEntry& entry, dev_t device, ino_t inode, FileStatus& before,
                                      FileStatus& after) {
    auto file = filesystem::ReadOnlyFile::open_at(entry.dir_fd, entry.name, entry.path);
    if (!file) return error::fail(std::move(file.error()));
    const auto opened = file->status();
    if (!opened) return error::fail(error::app_error_from_io_at_path(opened.error(), entry.path));
    // The name may have been given to another file since the caller looked at it. Device and inode
    // of the open descriptor settle that, and a replaced file is reported as gone, so its bytes
    // are never hashed in place of the judged ones.
    if (opened->st_dev != device || opened->st_ino != inode) {
        return error::fail(error::app_error_from_errno_at_path(ENOENT, entry.path));  // replaced meanwhile
    }
    // Taken from the same descriptor before and after the reading, so a difference between
    // `before` and `after` shows a write to this very file while it was hashed.
    before = file_status(*opened);
    auto hash = filesystem::sha256_open_file_hex(*file, entry.path);
    if (!hash) return hash;
    const auto closed = file->status();
    if (!closed) return error::fail(error::app_error_from_io_at_path(closed.error(), entry.path));
    after = file_status(*closed);
    return hash;
}

// ---- quarantining ----

// The original file, judged and held open for the move.
struct CheckedOriginal {
    // Owns the descriptor that entry.dir_fd repeats as a plain number. The entry is usable only
    // while this struct, or the one it was moved into, is alive.
    support::UniqueFd parent;
    FolderEntry entry;  // `path` is the normalised original path
    // The mode in here is also what the record keeps for a restore and what put_back applies after
    // a failure.
    FileStatus status;  // as hashed
    std::string sha256;
    // No error in itself: it makes settle_stored_hash hash the file again once it is stored.
    bool changed_while_hashed = false;
};

// Called for the path as written and, if it differs, for the resolved one. Both the safety rules
// and the quarantine folder itself can refuse it, so a stored file cannot become the original of a
// second record.
error::Result<void> refuse_unsafe(const QuarantineContext& context, const std::string& path) {
    const filesystem::PathSafety verdict =
        filesystem::classify_path_safety(context.safety, path, filesystem::SafetyPurpose::Quarantine);
    if (verdict.level == filesystem::SafetyLevel::Blocked) {
        const std::string reasons = fmt::format("{}", fmt::join(verdict.reasons, "; "));
        return error::fail(error::make_error(error::ErrorKind::BlockedPath, reasons));
    }
    if (lies_in_quarantine(path, context.quarantine_dir)) return error::fail(quarantine_failed("already quarantined"));
    return {};
}

// Judges the path as written and as it really lies (a link in its parent
// chain), then holds its parent open: from here a folder swapped for a link
// cannot redirect the move.
error::Result<CheckedOriginal> check_original(const QuarantineContext& context, const std::string& detection_path) {
    const auto normalized = support::normalize_absolute_path(detection_path);
    if (!normalized) return error::fail(error::invalid_path_error("invalid path"));
    if (auto refused = refuse_unsafe(context, *normalized); !refused) return error::fail(std::move(refused.error()));
    const auto resolved = filesystem::resolve_parent_symlinks(*normalized);
    if (!resolved) return error::fail(error::app_error_from_io_at_path(resolved.error(), *normalized));
    // With /home/u/link pointing to /data, /home/u/link/a resolves to /data/a, and that place must
    // pass the same rules. Equal paths would only repeat the first judgement.
    if (*resolved != *normalized) {
        if (auto refused = refuse_unsafe(context, *resolved); !refused) return error::fail(std::move(refused.error()));
    }
    // The resolved parent is opened, as the written one may contain a link that a no-follow open
    // refuses. Errors still name the path the user knows.
    auto parent = platform::open_directory_no_follow(support::lexical_parent_or_root(*resolved));
    if (!parent) return error::fail(error::app_error_from_io_at_path(parent.error(), *normalized));
    CheckedOriginal original;
    original.parent = std::move(*parent);
    // The name is looked up inside the held folder, while the normalised path goes along for
    // messages, the record and the event.
    original.entry = FolderEntry{original.parent.get(), std::string(support::path_file_name(*resolved)), *normalized};
    struct stat status {};
    // Links are not followed, so a link standing at the final name shows up as a link and is
    // refused by the regular-file check below.
    if (::fstatat(original.parent.get(), original.entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return error::fail(error::app_error_from_errno_at_path(errno, *normalized));
    }
    if (!S_ISREG(status.st_mode)) return error::fail(quarantine_failed("only regular files can be quarantined"));
    FileStatus hashed_until{};
    // Passing the device and inode from the stat just made ties the opened file to the one judged.
    // original.status receives the state before hashing, hashed_until the state after it.
    auto hash = hash_entry(original.entry, status.st_dev, status.st_ino, original.status, hashed_until);
    if (!hash) return error::fail(std::move(hash.error()));
    original.sha256 = std::move(*hash);
    // Size and both times are compared, because a write that keeps the length still moves a
    // timestamp. The hash is kept either way and treated as provisional when this is true.
    original.changed_while_hashed = hashed_until.size != original.status.size ||
                                    !same_time(hashed_until.modified, original.status.modified) ||
                                    !same_time(hashed_until.changed, original.status.changed);
    return original;
}

// The recorded hash must describe the stored bytes: a file written to while
// it was hashed or moved is hashed again where it is stored.
error::Result<void> settle_stored_hash(const FolderEntry& stored, const MovedFile& moved, CheckedOriginal& original) {
    struct stat now {};
    if (::fstatat(stored.dir_fd, stored.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return error::fail(error::app_error_from_errno_at_path(errno, stored.path));
    }
    // The change time is left out of this comparison: removing an attribute updates it even though
    // the contents stay the same, which would force a second hash for no reason.
    const bool unchanged = !original.changed_while_hashed &&
                           static_cast<std::uint64_t>(now.st_size) == original.status.size &&
                           same_time(now.st_mtim, original.status.modified);
    if (unchanged) return {};
    FileStatus before{};
    FileStatus after{};
    // The file is identified by what the move reported, not by original.status, because a copy to
    // another volume has an inode of its own.
    auto hash = hash_entry(stored, moved.device, moved.inode, before, after);
    if (!hash) return error::fail(std::move(hash.error()));
    original.sha256 = std::move(*hash);
    // The size must go with the new hash: complete_record writes both, and a later restore uses
    // the recorded size for its signature check.
    original.status.size = after.size;
    return {};
}

// The record is written before the move, in the status "quarantining": a
// crash at any later moment leaves a row that start-up settles from the disk
// (finish_interrupted_quarantines), so no stored file is ever without one.
error::Result<void> insert_record(database::Db& db, const std::string& id, const CheckedOriginal& original,
                                  const std::string& stored_path, const Detection& detection) {
    const std::string created_at = support::now_rfc3339();
    const std::lock_guard lock(db.mutex);
    // The hash and size are provisional here and are written again by complete_record. The mode is
    // stored whole, file type bits included, which is why its readers mask it with 0777. ?11 fills
    // both times.
    const auto inserted = db.connection.run(
        "INSERT INTO quarantine_items(id, original_path, stored_path, sha256, size_bytes, original_mode, "
        "detection_name, detection_reason, engine, severity, status, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'quarantining', ?11, ?11)",
        id, error::display_text(original.entry.path), error::display_text(stored_path), original.sha256,
        original.status.size, static_cast<std::int64_t>(original.status.mode), detection.name, detection.reason,
        detection.engine, severity_name(detection.severity), created_at);
    if (!inserted) return error::fail(inserted.error());
    return {};
}

// The stored file is in place and locked: its hash as stored, and the record done.
error::Result<void> complete_record(database::Db& db, std::string_view id, const std::string& sha256,
                                    std::uint64_t size) {
    const std::string now = support::now_rfc3339();
    const std::lock_guard lock(db.mutex);
    // created_at is set anew, so the record's time is the moment the file was safely stored. For a
    // quarantine finished at start-up that is the start-up time.
    const auto updated = db.connection.run(
        "UPDATE quarantine_items SET status = 'quarantined', sha256 = ?2, size_bytes = ?3, created_at = ?4, "
        "updated_at = ?4 WHERE id = ?1",
        id, sha256, size, now);
    if (!updated) return error::fail(updated.error());
    return {};
}

// A record whose file never reached the folder, or went back.
error::Result<void> drop_record(database::Db& db, std::string_view id) {
    const std::lock_guard lock(db.mutex);
    // The status condition protects completed records: a row that has already become "quarantined"
    // stays, even if this is called with its id.
    const auto dropped = db.connection.run("DELETE FROM quarantine_items WHERE id = ?1 AND status = 'quarantining'", id);
    if (!dropped) return error::fail(dropped.error());
    return {};
}

// After the move: the download mark goes (a user.* attribute can only be
// removed while the file is still writable), the hash is settled, the file
// is locked (mode 000) and its record completed.
error::Result<void> record_stored_file(const QuarantineContext& context, const std::string& id,
                                       const FolderEntry& stored, const MovedFile& moved, CheckedOriginal& original) {
    (void)context.attributes.remove(stored.path, std::string(kDownloadMarkAttribute));
    // Must come before the lock, since hashing opens the file for reading and mode 000 denies that
    // to an ordinary owner.
    if (auto settled = settle_stored_hash(stored, moved, original); !settled) return settled;
    // A hook can supply an errno to stand in for a failed lock; 0 or no hook means the mode is
    // really set.
    const int injected = context.hooks && context.hooks->lock_mode_errno ? context.hooks->lock_mode_errno() : 0;
    const std::error_code locked = injected != 0 ? std::error_code(injected, std::generic_category())
                                                 : set_entry_mode(stored, moved.device, moved.inode, 0);
    if (locked) return error::fail(error::app_error_from_io(locked));
    // Last on purpose: until this succeeds the row says "quarantining", so a crash anywhere above
    // is picked up at start-up.
    return complete_record(context.db, id, original.sha256, original.status.size);
}

// A file moved but not recorded goes back where it came from, never over
// anything that appeared there, and its record goes. If even that fails it
// stays locked in the folder and keeps its record, so the Quarantine page
// lists it and can put it back.
void put_back(database::Db& db, const std::string& id, const FolderEntry& stored, const MovedFile& moved,
              const CheckedOriginal& original) {
    (void)set_entry_mode(stored, moved.device, moved.inode, original.status.mode & 0777);
    // The permissions were given back just above because the failure may have come after the lock,
    // and the file should arrive at its old place with its old mode. The original parent is still
    // held open, so the file returns to the same folder even if its path has changed meanwhile.
    if (move_file_verified(stored, original.entry, original_place_taken())) {
        (void)drop_record(db, id);
        return;
    }
    (void)set_entry_mode(stored, moved.device, moved.inode, 0);
    (void)complete_record(db, id, original.sha256, original.status.size);
    // Logged with both paths because the caller gets only the first failure, which does not say
    // that the file stayed in quarantine.
    logging::error(kTarget, "quarantined file kept after a failure",
                   {{"record", id}, {"original_path", error::display_text(original.entry.path)},
                    {"stored_path", error::display_text(stored.path)}});
}

// The read-back and the recount that end every change of a record, after its event.
error::Result<QuarantineRecord> read_back_and_recount(database::Db& db, std::string_view id) {
    // Both calls take the database mutex themselves, so this runs without it. The record is read
    // first and returned as it stands in the database, not assembled from what the operation
    // believes it wrote.
    auto record = load_quarantine_record(db, id);
    if (!record) return record;
    if (auto recounted = recount_unresolved_threats(db); !recounted) return error::fail(std::move(recounted.error()));
    return record;
}

// ---- restoring and deleting ----

struct StoredRow {
    // Kept apart from QuarantineRecord, which is turned into JSON for the user interface.
    std::string stored_path;
    std::int64_t original_mode = 0;
};

// A record that restore or delete may act on: still "quarantined", with the
// columns that never leave the back end.
struct QuarantinedItem {
    QuarantineRecord record;
    StoredRow stored;
};

error::Result<QuarantinedItem> load_quarantined_item(database::Db& db, std::string_view id) {
    auto record = load_quarantine_record(db, id);
    if (!record) return error::fail(std::move(record.error()));
    // Turns away records that are finished or under way, with a message such as "item is deleted"
    // or "item is restoring", so the same item cannot be restored twice in a row.
    if (record->status != "quarantined") return error::fail(quarantine_failed("item is " + record->status));
    // Taken only now: load_quarantine_record above locks the same mutex and has released it on
    // return.
    const std::lock_guard lock(db.mutex);
    auto stored = database::query_one(
        db.connection, "SELECT stored_path, original_mode FROM quarantine_items WHERE id = ?1",
        [](database::Statement& row) -> error::Result<StoredRow> {
            auto path = row.column_text(0);
            if (!path) return error::fail(std::move(path.error()));
            auto mode = row.column_int64(1);
            if (!mode) return error::fail(std::move(mode.error()));
            return StoredRow{std::move(*path), *mode};
        },
        id);
    if (!stored) return error::fail(std::move(stored.error()));
    return QuarantinedItem{std::move(*record), std::move(*stored)};
}

// A stored file, its folder held open, and the file it is (device, inode).
struct StoredEntry {
    // Must outlive the uses of `entry`, whose dir_fd is this descriptor's number.
    support::UniqueFd folder;
    FolderEntry entry;
    dev_t device = 0;
    ino_t inode = 0;
};

// The stored path is judged again (a row edited by hand must not point the
// move or the removal elsewhere): it must lie inside the quarantine folder,
// and no link may stand between that folder and the file.
error::Result<StoredEntry> open_stored_entry(const QuarantineContext& context, const std::string& stored_path) {
    const auto normalized = support::normalize_absolute_path(stored_path);
    const auto folder = support::normalize_absolute_path(context.quarantine_dir);
    // The folder itself is refused as well as anything outside it, since only an entry within it
    // can be a stored file.
    if (!normalized || !folder || *normalized == *folder || !support::path_text_is_under(*normalized, *folder)) {
        return error::fail(quarantine_failed("stored path is outside quarantine"));
    }
    const auto real = real_folder(*folder);
    if (!real) return error::fail(error::app_error_from_io_at_path(real.error(), stored_path));
    // Swaps the configured prefix for the real one. With /home/u/q really at /data/q, the stored
    // path /home/u/q/a.quarantine keeps its tail from position 9, "/a.quarantine", and becomes
    // /data/q/a.quarantine. Links above the folder are thus allowed, while one below it stays in
    // the path and is refused by the open that follows.
    const std::string real_stored = *real + normalized->substr(folder->size());
    auto parent = platform::open_directory_no_follow(support::lexical_parent_or_root(real_stored));
    if (!parent) return error::fail(error::app_error_from_io_at_path(parent.error(), stored_path));
    StoredEntry stored;
    stored.folder = std::move(*parent);
    stored.entry = FolderEntry{stored.folder.get(), std::string(support::path_file_name(real_stored)), stored_path};
    struct stat status {};
    // Fixes which file this is. Later mode changes and hashing are given this device and inode, so
    // they can tell if the name has come to mean another file. delete_quarantined_file takes a
    // FileNotFound from here to mean the file is already gone.
    if (::fstatat(stored.folder.get(), stored.entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return error::fail(error::app_error_from_errno_at_path(errno, stored_path));
    }
    stored.device = status.st_dev;
    stored.inode = status.st_ino;
    return stored;
}

// Where a restored file lands: the original place's parent held open.
struct RestoredFile {
    // Keeps the target folder open after the move, so that restore_quarantined_file can set the
    // permissions through `entry`.
    support::UniqueFd parent;
    FolderEntry entry;
    MovedFile moved;
    // Carried to the event, which is worded and graded by it.
    bool still_matches = false;
};

// Whether the stored bytes still match a signature; the stored file is
// hashed through a descriptor checked to be it, and must hash as recorded.
error::Result<bool> verify_stored_file(database::Db& db, const QuarantineRecord& record, const StoredEntry& stored) {
    FileStatus before{};
    FileStatus after{};
    auto hash = hash_entry(stored.entry, stored.device, stored.inode, before, after);
    if (!hash) return error::fail(std::move(hash.error()));
    // complete_record wrote the hash of the bytes as stored, so a difference means they have
    // changed in the folder. No override gets past this, unlike the signature check.
    if (*hash != record.sha256) {
        return error::fail(quarantine_failed("integrity check failed \u2014 the quarantined file was modified"));
    }
    // Asked now and not taken from the detection, so definitions added or withdrawn since the
    // quarantine count.
    auto definition = lookup_sha256_definition(db, *hash);
    if (!definition) return error::fail(std::move(definition.error()));
    if (*definition) return true;
    // The signature check takes a path, and this one leads through the held folder: descriptor 7
    // gives /proc/self/fd/7/ and the stored name. Renaming or replacing the folder cannot send it
    // to another file.
    const std::string stored_file = fmt::format("/proc/self/fd/{}/{}", stored.folder.get(), stored.entry.name);
    return match_eicar_signature(stored_file, record.size_bytes).has_value();
}

// The rules may have changed since the file was quarantined, so its old place is judged again. The
// message is general and leaves out the verdict's reasons.
error::Result<void> refuse_blocked_origin(const QuarantineContext& context, const std::string& path) {
    const filesystem::PathSafety verdict =
        filesystem::classify_path_safety(context.safety, path, filesystem::SafetyPurpose::Quarantine);
    if (verdict.level == filesystem::SafetyLevel::Blocked) {
        return error::fail(error::make_error(error::ErrorKind::BlockedPath, "the original location is blocked"));
    }
    return {};
}

// Everything of a restore that the stored file may still be locked again
// after: the checks, the original place, and the move back.
error::Result<RestoredFile> move_back(const QuarantineContext& context, const QuarantineRecord& record,
                                      const StoredEntry& stored, bool override_detection) {
    // First of the checks, so that a changed or still matching file is refused before any folder
    // is created at the original place.
    auto still_matches = verify_stored_file(context.db, record, stored);
    if (!still_matches) return error::fail(std::move(still_matches.error()));
    if (*still_matches && !override_detection) {
        return error::fail(
            quarantine_failed("the file still matches a malware signature; confirm you trust it to restore"));
    }
    const auto original = support::normalize_absolute_path(record.original_path);
    if (!original) return error::fail(error::invalid_path_error("invalid path"));
    if (auto refused = refuse_blocked_origin(context, *original); !refused) return error::fail(refused.error());
    struct stat occupant {};
    // lstat also sees a dangling link, which counts as occupied. This gives an early answer before
    // folders are made; something that appears later is met by the move itself, which is handed
    // the same error.
    if (::lstat(original->c_str(), &occupant) == 0) return error::fail(original_place_taken());
    const std::string parent_path(support::lexical_parent_or_root(*original));
    std::error_code created;
    // The original folder may have been deleted since. An existing one is no error, so this is
    // harmless in the usual case.
    std::filesystem::create_directories(parent_path, created);
    if (created) return error::fail(error::app_error_from_io_at_path(created, parent_path));
    // Done after the folders exist, so that the whole parent chain can be followed. Where links
    // lead to another place, that place is judged too.
    const auto resolved = filesystem::resolve_parent_symlinks(*original);
    if (!resolved) return error::fail(error::app_error_from_io_at_path(resolved.error(), parent_path));
    if (*resolved != *original) {
        if (auto refused = refuse_blocked_origin(context, *resolved); !refused) return error::fail(refused.error());
    }
    auto parent = platform::open_directory_no_follow(support::lexical_parent_or_root(*resolved));
    if (!parent) return error::fail(error::app_error_from_io_at_path(parent.error(), parent_path));
    RestoredFile restored;
    restored.parent = std::move(*parent);
    // The name is used inside the held parent; the path as recorded is for messages.
    restored.entry = FolderEntry{restored.parent.get(), std::string(support::path_file_name(*resolved)), *original};
    restored.still_matches = *still_matches;
    // Runs after the last check and right before the move, where a change on disk would matter
    // most.
    if (context.hooks && context.hooks->before_move) context.hooks->before_move();
    auto moved = move_file_verified(stored.entry, restored.entry, original_place_taken(),
                                    context.hooks ? &context.hooks->move : nullptr);
    if (!moved) return error::fail(std::move(moved.error()));
    restored.moved = *moved;
    return restored;
}

// The status alone, and only from `from`: the record keeps its time.
error::Result<void> set_status_only(database::Db& db, std::string_view id, std::string_view from,
                                    std::string_view to) {
    const std::lock_guard lock(db.mutex);
    // A row in another status is left as it is, which keeps a late reset from "restoring" to
    // "quarantined" from overwriting a finished restore.
    const auto updated =
        db.connection.run("UPDATE quarantine_items SET status = ?3 WHERE id = ?1 AND status = ?2", id, from, to);
    if (!updated) return error::fail(updated.error());
    return {};
}

error::Result<void> set_status(database::Db& db, std::string_view id, std::string_view status) {
    const std::lock_guard lock(db.mutex);
    // For final statuses such as "restored" and "deleted". Unlike set_status_only it does not look
    // at the present status, and it moves updated_at.
    const auto updated = db.connection.run("UPDATE quarantine_items SET status = ?1, updated_at = ?2 WHERE id = ?3",
                                           status, support::now_rfc3339(), id);
    if (!updated) return error::fail(updated.error());
    return {};
}

}  // namespace

// ---- shared operations ----

nlohmann::ordered_json quarantine_record_json(const QuarantineRecord& record) {
    // The ordered type keeps the members in the order written here. The stored path and the
    // original mode are not included because the record does not carry them.
    nlohmann::ordered_json json;
    json["id"] = record.id;
    json["originalPath"] = record.original_path;
    json["sha256"] = record.sha256;
    json["sizeBytes"] = record.size_bytes;
    json["detectionName"] = record.detection_name;
    json["detectionReason"] = record.detection_reason;
    json["engine"] = record.engine;
    json["severity"] = severity_name(record.severity);
    json["status"] = record.status;
    json["createdAt"] = record.created_at;
    json["updatedAt"] = record.updated_at;
    return json;
}

error::Result<QuarantineRecord> load_quarantine_record(database::Db& db, std::string_view id) {
    const std::lock_guard lock(db.mutex);
    return database::query_one(db.connection, kRecordQuery, read_record, id);
}

error::Result<std::vector<QuarantineRecord>> list_quarantine(database::Db& db) {
    // The lambda ends the lock with the query. That is needed because load_quarantine_record locks
    // the mutex again for each id below.
    auto ids = [&db] {
        const std::lock_guard lock(db.mutex);
        return database::query_all(
            db.connection, "SELECT id FROM quarantine_items ORDER BY created_at DESC LIMIT ?1",
            [](database::Statement& row) { return row.column_text(0); }, kListedRecords);
    }();
    if (!ids) return error::fail(std::move(ids.error()));
    std::vector<QuarantineRecord> records;
    records.reserve(ids->size());
    for (const std::string& id : *ids) {
        auto record = load_quarantine_record(db, id);
        // One unreadable record fails the whole list, so the caller never takes a shortened list
        // for a complete one.
        if (!record) return error::fail(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

error::Result<void> recount_unresolved_threats(database::Db& db) {
    struct Newest {
        std::string id;
        std::optional<std::string> summary;
    };
    // The lock covers the query alone; parsing and the look at the disk happen without it, as slow
    // file systems would otherwise hold up other users of the database. Only completed scans are
    // considered here, whereas find_detection accepts any status.
    auto newest = [&db] {
        const std::lock_guard lock(db.mutex);
        return database::query_optional(
            db.connection,
            "SELECT id, summary_json FROM scan_history WHERE kind='security' AND status='completed' "
            "ORDER BY finished_at DESC LIMIT 1",
            [](database::Statement& row) -> error::Result<Newest> {
                auto id = row.column_text(0);
                if (!id) return error::fail(std::move(id.error()));
                auto summary = row.column_optional_text(1);
                if (!summary) return error::fail(std::move(summary.error()));
                return Newest{std::move(*id), std::move(*summary)};
            });
    }();
    if (!newest) return error::fail(std::move(newest.error()));
    // With no completed scan yet, or one without a summary, there is nothing to update, and that
    // is a success.
    if (!*newest || !(*newest)->summary) return {};
    nlohmann::json summary = nlohmann::json::parse(*(*newest)->summary, nullptr, false);
    // Scans store objects; anything else was not written by a scan and is left alone.
    if (summary.is_discarded() || !summary.is_object()) return {};
    std::uint64_t unresolved = 0;
    if (const auto detections = summary.find("detections"); detections != summary.end() && detections->is_array()) {
        for (const nlohmann::json& element : *detections) {
            if (!element.is_object()) continue;
            const auto kind = element.find("class");
            const auto path = element.find("path");
            // Only findings of class "threat" are counted; other classes never raise the number.
            if (kind == element.end() || *kind != "threat" || path == element.end() || !path->is_string()) continue;
            struct stat status {};
            // A threat is unresolved while its path still leads to something. After three threats
            // of which one was quarantined, two paths are found and the count is 2; restoring the
            // file brings it back to 3.
            if (::stat(path->get_ref<const std::string&>().c_str(), &status) == 0) ++unresolved;
        }
    }
    summary["unresolvedThreats"] = unresolved;
    // The replace handler turns invalid UTF-8 into the replacement character. The default would
    // throw, and a file name taken from disk can hold such bytes.
    const std::string text = summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::lock_guard lock(db.mutex);
    // Updated by the id read earlier, not by "newest" again: a scan finishing in between keeps its
    // own summary.
    const auto updated = db.connection.run("UPDATE scan_history SET summary_json = ?1 WHERE id = ?2", text,
                                           (*newest)->id);
    if (!updated) return error::fail(updated.error());
    return {};
}

error::Result<void> create_quarantine_dir(const std::string& folder) {
    std::error_code failed;
    // A folder that already exists is no error, so this can run before each quarantine.
    std::filesystem::create_directories(folder, failed);
    if (failed) return error::fail(quarantine_failed("cannot create quarantine: " + lower_first(failed.message())));
    auto opened = open_quarantine_folder(folder);
    if (!opened) return error::fail(std::move(opened.error()));
    // Set through the open descriptor and on existing folders too, so a folder with looser
    // permissions is brought back to owner-only each time.
    if (const auto changed = set_descriptor_mode(opened->get(), 0700)) {
        return error::fail(error::app_error_from_io(changed));
    }
    return {};
}

error::Result<QuarantineRecord> quarantine_file(const QuarantineContext& context, std::string_view detection_id) {
    auto detection = find_detection(context.db, detection_id);
    if (!detection) return error::fail(std::move(detection.error()));
    // Optional: without this callback the package check is skipped. It comes before anything is
    // hashed or written, because taking a packaged file away would leave the installed package
    // incomplete.
    if (const auto package = context.package_owner ? context.package_owner(detection->path) : std::nullopt) {
        return error::fail(quarantine_failed("this file belongs to the installed package " + *package +
                                             "; reinstall or remove the package instead of quarantining the file"));
    }
    // Comes before the folder is created, so a refused file leaves no trace on disk or in the
    // database.
    auto original = check_original(context, detection->path);
    if (!original) return error::fail(std::move(original.error()));
    if (auto created = create_quarantine_dir(context.quarantine_dir); !created) {
        return error::fail(std::move(created.error()));
    }
    // Opened again because create_quarantine_dir closes its own descriptor. This one stays open
    // until the function ends, for the move, the lock and a possible way back.
    auto folder = open_quarantine_folder(context.quarantine_dir);
    if (!folder) return error::fail(std::move(folder.error()));
    // One id serves as row key and file name, so a file in the folder can be matched to its record
    // by name alone.
    const std::string id = support::new_uuid_v4();
    const std::string stored_name = id + ".quarantine";
    const FolderEntry stored{folder->get(), stored_name, support::join_path(context.quarantine_dir, stored_name)};

    if (auto noted = insert_record(context.db, id, *original, stored.path, *detection); !noted) {
        return error::fail(std::move(noted.error()));
    }
    if (context.hooks && context.hooks->before_move) context.hooks->before_move();
    // A taken target name is reported as Internal: the name comes from a fresh UUID, so the user
    // could do nothing about a clash.
    const auto moved = move_file_verified(original->entry, stored, error::make_error(error::ErrorKind::Internal),
                                          context.hooks ? &context.hooks->move : nullptr);
    if (!moved) {
        (void)drop_record(context.db, id);  // if this fails, start-up drops it: the file never moved
        return error::fail(moved.error());
    }
    // The file has moved but its record is not complete, so it is returned rather than left half
    // done. The caller gets the error that started this, whatever becomes of the return.
    if (auto recorded = record_stored_file(context, id, stored, *moved, *original); !recorded) {
        put_back(context.db, id, stored, *moved, *original);
        return error::fail(std::move(recorded.error()));
    }
    // By now the quarantine is complete. A failure to write the event is reported, but the file
    // stays in the folder and its record stays valid.
    if (auto event = record_security_event(context.db, "quarantined", detection->severity,
                                           "Quarantined " + detection->name, detection->reason, original->entry.path);
        !event) {
        return error::fail(std::move(event.error()));
    }
    logging::info(kTarget, "file quarantined", {{"record", id}});
    return read_back_and_recount(context.db, id);
}

error::Result<QuarantineRecord> restore_quarantined_file(const QuarantineContext& context, std::string_view id,
                                                         bool override_detection) {
    auto item = load_quarantined_item(context.db, id);
    if (!item) return error::fail(std::move(item.error()));
    const QuarantineRecord& record = item->record;
    auto stored = open_stored_entry(context, item->stored.stored_path);
    if (!stored) return error::fail(std::move(stored.error()));
    // Mode 000 would stop the hashing. Reading is opened for the owner only, and writing stays
    // closed, so the bytes that are verified are not opened for change.
    if (const auto readable = set_entry_mode(stored->entry, stored->device, stored->inode, 0400)) {
        return error::fail(error::app_error_from_io_at_path(readable, item->stored.stored_path));
    }
    // Marked before the move, so that start-up can settle a restore cut short.
    if (auto marked = set_status_only(context.db, id, "quarantined", "restoring"); !marked) {
        (void)set_entry_mode(stored->entry, stored->device, stored->inode, 0);
        return error::fail(std::move(marked.error()));
    }
    auto restored = move_back(context, record, *stored, override_detection);
    // Undone in this order: the file is locked before the record says "quarantined" again. If that
    // status cannot be written, the row stays "restoring" and is settled at the next start.
    if (!restored) {
        (void)set_entry_mode(stored->entry, stored->device, stored->inode, 0);
        (void)set_status_only(context.db, id, "restoring", "quarantined");
        return error::fail(std::move(restored.error()));
    }
    // Only the permission bits come back: a recorded 0100644 gives 0644, and 0104755 gives 0755,
    // without its set-user-ID bit.
    const auto permissions = static_cast<mode_t>(item->stored.original_mode) & 0777;
    // The identity comes from the move, since a copy to another volume has a new inode. If this
    // fails, the row is still "restoring", and start-up will find the file back in place, set its
    // mode and finish the record.
    if (const auto changed = set_entry_mode(restored->entry, restored->moved.device, restored->moved.inode, permissions)) {
        return error::fail(error::app_error_from_io(changed));
    }
    if (auto updated = set_status(context.db, id, "restored"); !updated) return error::fail(updated.error());
    // A restore against a matching signature is recorded as Medium so that it stands out in the
    // history; a file that no longer matches is only Info.
    const auto [severity, detail] =
        restored->still_matches
            ? std::pair(Severity::Medium, "Restored at your request although it still matches a signature.")
            : std::pair(Severity::Info, "Integrity verified and no longer matches current definitions.");
    if (auto event = record_security_event(context.db, "restored", severity, "Restored " + record.detection_name,
                                           detail, record.original_path);
        !event) {
        return error::fail(std::move(event.error()));
    }
    return read_back_and_recount(context.db, id);
}

error::Result<QuarantineRecord> delete_quarantined_file(const QuarantineContext& context, std::string_view id) {
    auto item = load_quarantined_item(context.db, id);
    if (!item) return error::fail(std::move(item.error()));
    const std::string& stored_path = item->stored.stored_path;
    auto stored = open_stored_entry(context, stored_path);
    if (stored) {
        (void)set_entry_mode(stored->entry, stored->device, stored->inode, 0600);
        // Removal depends on the folder's permissions and goes through the held descriptor. A file
        // that vanished just before counts as removed.
        if (::unlinkat(stored->folder.get(), stored->entry.name.c_str(), 0) != 0 && errno != ENOENT) {
            return error::fail(error::app_error_from_errno_at_path(errno, stored_path));
        }
    } else if (stored.error().kind != error::ErrorKind::FileNotFound) {
        // A missing file is accepted, so a record whose file is already gone can still be closed.
        // Other errors stop here and the record stays "quarantined".
        return error::fail(std::move(stored.error()));
    }
    // The row is kept with a new status, not removed, so the history of the item stays readable.
    if (auto updated = set_status(context.db, id, "deleted"); !updated) return error::fail(updated.error());
    if (auto event = record_security_event(context.db, "deleted", Severity::Info,
                                           "Permanently deleted " + item->record.detection_name, std::nullopt,
                                           item->record.original_path);
        !event) {
        return error::fail(std::move(event.error()));
    }
    return read_back_and_recount(context.db, id);
}

namespace {

// What is needed to settle a row from the disk alone: both places the file can be, and the mode it
// had.
struct InterruptedRecord {
    std::string id;
    std::string original_path;
    std::string stored_path;
    std::int64_t original_mode = 0;
    std::string status;  // "quarantining" or "restoring"
};

// Copies the rows out and releases the lock, because settling each of them locks the database
// again.
error::Result<std::vector<InterruptedRecord>> interrupted_records(database::Db& db) {
    const std::lock_guard lock(db.mutex);
    return database::query_all(
        db.connection,
        "SELECT id, original_path, stored_path, original_mode, status FROM quarantine_items "
        "WHERE status IN ('quarantining', 'restoring')",
        [](database::Statement& row) -> error::Result<InterruptedRecord> {
            InterruptedRecord record;
            const std::pair<int, std::string*> texts[] = {
                {0, &record.id}, {1, &record.original_path}, {2, &record.stored_path}, {4, &record.status}};
            for (const auto& [column, field] : texts) {
                auto text = row.column_text(column);
                if (!text) return error::fail(std::move(text.error()));
                *field = std::move(*text);
            }
            auto mode = row.column_int64(3);
            if (!mode) return error::fail(std::move(mode.error()));
            record.original_mode = *mode;
            return record;
        });
}

// Looks at the name itself, without following a link. Any failure of lstat, not just a missing
// file, gives nullopt.
std::optional<struct stat> entry_status(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// Inode numbers are unique only within one device, so both must agree. Equal values mean two names
// of one file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file that reached the folder before the crash: hashed as it is stored,
// without the download mark, locked, and recorded.
error::Result<void> finish_quarantining(const QuarantineContext& context, const InterruptedRecord& record) {
    // The path comes from the database and is judged like that of a restore before anything is
    // changed.
    auto stored = open_stored_entry(context, record.stored_path);
    if (!stored) return error::fail(std::move(stored.error()));
    // The crash may have come before or after the lock. Owner read is needed for hashing and owner
    // write for removing the attribute.
    if (const auto readable = set_entry_mode(stored->entry, stored->device, stored->inode, 0600)) {
        return error::fail(error::app_error_from_io(readable));
    }
    (void)context.attributes.remove(record.stored_path, std::string(kDownloadMarkAttribute));
    FileStatus before{};
    FileStatus after{};
    // Hashed afresh because the row may still hold the provisional hash from before the move.
    auto hash = hash_entry(stored->entry, stored->device, stored->inode, before, after);
    if (!hash) return error::fail(std::move(hash.error()));
    if (const auto locked = set_entry_mode(stored->entry, stored->device, stored->inode, 0)) {
        return error::fail(error::app_error_from_io(locked));
    }
    // If anything above fails, this is not reached and the row stays "quarantining", so the next
    // start tries again.
    return complete_record(context.db, record.id, *hash, after.size);
}

// A quarantine cut short: finished when the file reached the folder, undone
// (its record dropped) when it did not. A copy across volumes that had not
// let go of its source is removed; a move left as two names of one file
// (a file system without RENAME_NOREPLACE) drops the original name.
error::Result<void> settle_quarantining(const QuarantineContext& context, const InterruptedRecord& record) {
    const auto stored = entry_status(record.stored_path);
    const auto original = entry_status(record.original_path);
    if (stored && original) {
        // Two inodes mean two separate files: the stored one is removed and the original stays
        // where it is, so the quarantine counts as not having happened.
        if (!same_file(*stored, *original)) {
            if (::unlink(record.stored_path.c_str()) != 0 && errno != ENOENT) {
                return error::fail(error::app_error_from_errno_at_path(errno, record.stored_path));
            }
            return drop_record(context.db, record.id);
        }
        // Both names lead to one file, so dropping this one loses no data. The stored name
        // remains, and the code goes on to finish_quarantining.
        if (::unlink(record.original_path.c_str()) != 0) {
            return error::fail(error::app_error_from_errno_at_path(errno, record.original_path));
        }
    }
    // Covers the file that never moved and also the case where neither place has it: with nothing
    // stored there is nothing to keep a record of.
    if (!stored) return drop_record(context.db, record.id);
    return finish_quarantining(context, record);
}

// A restore cut short: "restored" once the file is back and gone from the
// folder (its permissions as recorded), else "quarantined" again.
error::Result<void> settle_restoring(const QuarantineContext& context, const InterruptedRecord& record) {
    const auto stored = entry_status(record.stored_path);
    const auto original = entry_status(record.original_path);
    // Without this the next check would still find the stored name and take the restore for
    // unfinished, although the file is already back.
    if (stored && original && same_file(*stored, *original)) (void)::unlink(record.stored_path.c_str());
    // The stored place is looked at again, since the line above may just have emptied it; `stored`
    // still holds the earlier answer.
    if (original && !entry_status(record.stored_path)) {
        (void)::chmod(record.original_path.c_str(), static_cast<mode_t>(record.original_mode) & 0777);
        return set_status(context.db, record.id, "restored");
    }
    // The interrupted restore had made the file readable, so it is locked again before the record
    // returns to "quarantined". Anything at the original place is left alone.
    if (stored) {
        if (auto entry = open_stored_entry(context, record.stored_path)) {
            (void)set_entry_mode(entry->entry, entry->device, entry->inode, 0);
        }
    }
    // Keeps updated_at, as the item is back where it was and nothing has happened to it from the
    // user's point of view.
    return set_status_only(context.db, record.id, "restoring", "quarantined");
}

}  // namespace

// Run this while no quarantine or restore is under way. A row in the middle of a live operation
// looks the same as one left by a crash and would be settled under it.
error::Result<std::size_t> finish_interrupted_quarantines(const QuarantineContext& context) {
    auto records = interrupted_records(context.db);
    if (!records) return error::fail(std::move(records.error()));
    for (const InterruptedRecord& record : *records) {
        // The query returns only two statuses, so whatever is not "restoring" is "quarantining".
        auto settled = record.status == "restoring" ? settle_restoring(context, record)
                                                    : settle_quarantining(context, record);
        // The first failure stops the run. Records settled before it stay settled, and the rest
        // keep their status for the next attempt.
        if (!settled) return error::fail(std::move(settled.error()));
        logging::warn(kTarget, "interrupted quarantine settled", {{"record", record.id}});
    }
    // One recount after the loop is enough, since it looks at the disk as a whole; with nothing
    // settled the count cannot have changed here.
    if (!records->empty()) {
        if (auto recounted = recount_unresolved_threats(context.db); !recounted) {
            return error::fail(std::move(recounted.error()));
        }
    }
    return records->size();
}

}  // namespace velmor::security
