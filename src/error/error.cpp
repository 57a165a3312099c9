/*
 * Builds the application's error values, maps failures from the system, SQLite and JSON to them,
 * and renders them as text or JSON. Names and user texts come from one table indexed by ErrorKind.
 * The mapping functions send the technical detail of a failure to an optional reporter and return
 * an error without it, so the user sees only the table's wording. Paths from system errors pass
 * through display_text, which turns arbitrary bytes into valid UTF-8.
 */
#include "error/error.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "error/report.hpp"

namespace velmor::error {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::error";

// Null until set_error_reporter is called, and reports are dropped while it is null. The release
// store there pairs with the acquire load in report, so data written before the reporter was set
// is visible when it runs.
std::atomic<ErrorReporter> error_reporter{nullptr};

void report(ReportLevel level, std::string_view message, std::string_view detail) {
    // Loaded once into a local, so that a reporter cleared by another thread between the test and
    // the call cannot lead to a call through null.
    if (const ErrorReporter reporter = error_reporter.load(std::memory_order_acquire)) {
        reporter(level, kTarget, message, detail);
    }
}

struct KindInfo {
    std::string_view name;
    // "{}" marks where the carried message goes; nullptr-like empty means "the message itself".
    std::string_view display;
};

// The rows must stand in the order of the ErrorKind enumerators, because info() uses the
// enumerator's value as the index. A new kind needs its row at the same position and a larger
// array size; a row too few would compile and leave an empty entry at the end.
constexpr std::array<KindInfo, 30> kKinds{{
    {"PermissionDenied", "Velmor doesn't have permission to access this location."},
    {"FileNotFound", "The file or folder no longer exists."},
    {"FileLocked", "The file is in use or locked."},
    {"ProtectedPath", "This location is protected: {}"},
    {"BlockedPath", "This location is blocked: {}"},
    {"InvalidPath", "Invalid path: {}"},
    {"InvalidArgument", "Invalid request: {}"},
    {"NetworkUnavailable", "No network connection is available."},
    {"AIUnavailable", "Velmor AI is unavailable: {}"},
    {"AIInvalidResponse", "Velmor AI returned a response that failed validation."},
    {"AIDisabledByPrivacy", "AI is disabled by your privacy mode."},
    {"VaultLocked", "The vault is locked."},
    {"VaultNotInitialized", "The vault does not exist yet."},
    {"VaultAlreadyExists", "The vault already exists."},
    {"DecryptionFailed", "Incorrect master password or corrupted vault data."},
    {"QuarantineFailed", "Quarantine operation failed: {}"},
    {"ScanCancelled", "The scan was cancelled."},
    {"NotFound", "The requested item was not found."},
    {"NotReversible", "This operation cannot be undone: {}"},
    {"SignatureInvalid", "Signature verification failed for security definitions."},
    {"NotYetAvailable", "{} is not yet available."},
    {"CloudAuth", "{}"},
    {"CloudEmailNotVerified", "Verify your email address to finish signing in."},
    {"CloudConflict", "{}"},
    {"CloudRateLimited", "{}"},
    {"CloudUnavailable", "velmor cloud is unavailable: {}"},
    {"CloudRejected", "{}"},
    {"DiskFull", "The disk is full. Free some space and try again."},
    {"Database", "A storage error occurred."},
    {"Internal", "An unexpected error occurred."},
}};

// at() throws std::out_of_range for a value beyond the table instead of reading past it.
const KindInfo& info(ErrorKind kind) { return kKinds.at(static_cast<std::size_t>(kind)); }

// The kinds whose path reaches the serialized record; for others serialize_app_error writes null
// even when a path is set.
bool carries_path(ErrorKind kind) {
    return kind == ErrorKind::PermissionDenied || kind == ErrorKind::FileNotFound || kind == ErrorKind::FileLocked;
}

// strerror understands errno values only, so an error of another category gives its own message.
// ENOENT reads "No such file or directory (os error 2)".
std::string os_error_text(std::error_code error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return fmt::format("{} (os error {})", std::strerror(error.value()), error.value());
    }
    return error.message();
}

bool is_not_found(std::error_code error) { return error == std::errc::no_such_file_or_directory; }
// ENOSPC, and EDQUOT: a quota reached reads the same to the user.
bool is_disk_full(std::error_code error) {
    // std::errc has no name for EDQUOT, so its raw number is compared, and only in the two
    // categories where that number is an errno value.
    return error == std::errc::no_space_on_device ||
           ((error.category() == std::generic_category() || error.category() == std::system_category()) &&
            error.value() == EDQUOT);
}
bool is_permission(std::error_code error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace

AppError make_error(ErrorKind kind) { return AppError{kind, {}, std::nullopt, std::nullopt}; }
// The message reaches the user only for kinds whose text has a "{}" marker; format_app_error
// ignores it for the others.
AppError make_error(ErrorKind kind, std::string message) { return AppError{kind, std::move(message), std::nullopt, std::nullopt}; }
AppError make_path_error(ErrorKind kind, std::optional<std::string> path) {
    return AppError{kind, {}, std::move(path), std::nullopt};
}
AppError invalid_argument_error(std::string message) { return make_error(ErrorKind::InvalidArgument, std::move(message)); }
AppError invalid_path_error(std::string message) { return make_error(ErrorKind::InvalidPath, std::move(message)); }

std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }

// The message is spliced in as plain text, not used as a format string, so braces inside it do no
// harm. ProtectedPath with the message "/etc" gives "This location is protected: /etc".
std::string format_app_error(const AppError& error) {
    const std::string_view display = info(error.kind).display;
    const auto marker = display.find("{}");
    if (marker == std::string_view::npos) return std::string(display);
    std::string text(display.substr(0, marker));
    text += error.message;
    // Skips the two characters of the marker.
    text += display.substr(marker + 2);
    return text;
}

// The "path" key is present for every kind, and the ordered type keeps the keys as inserted: kind,
// message, path. Strings must be valid UTF-8, or dumping the record throws by default.
nlohmann::ordered_json serialize_app_error(const AppError& error) {
    nlohmann::ordered_json record;
    record["kind"] = error_kind_name(error.kind);
    record["message"] = format_app_error(error);
    if (carries_path(error.kind) && error.path) {
        record["path"] = *error.path;
    } else {
        record["path"] = nullptr;
    }
    return record;
}

void set_error_reporter(ErrorReporter reporter) { error_reporter.store(reporter, std::memory_order_release); }

// SQLITE_DONE means a statement ended without a further row, so it becomes NotFound and is not
// reported. Other codes are reported first, a full disk included.
AppError app_error_from_database(int code, std::string_view text) {
    if (code == SQLITE_DONE) return make_error(ErrorKind::NotFound);
    report(ReportLevel::Error, "database error", text);
    // The primary code is the low byte of an extended one.
    if ((code & 0xff) == SQLITE_FULL) return make_error(ErrorKind::DiskFull);
    return make_error(ErrorKind::Database);
}

// Only errors that match no kind are reported, and the path is left out of that report. A full
// disk gives an error without a path, since it concerns the volume and not the file.
AppError app_error_from_io_at_path(std::error_code error, std::string_view path) {
    std::string shown = display_text(path);
    if (is_not_found(error)) return make_path_error(ErrorKind::FileNotFound, std::move(shown));
    if (is_permission(error)) return make_path_error(ErrorKind::PermissionDenied, std::move(shown));
    if (is_disk_full(error)) return make_error(ErrorKind::DiskFull);
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        switch (error.value()) {
            case EBUSY:
            case ETXTBSY: return make_path_error(ErrorKind::FileLocked, std::move(shown));
            case EPERM:
            case EACCES: return make_path_error(ErrorKind::PermissionDenied, std::move(shown));
            default: break;
        }
    }
    report(ReportLevel::Warn, "unmapped io error", os_error_text(error));
    return make_error(ErrorKind::Internal);
}

// For callers without a path. There is no FileLocked case here: a busy file is reported and
// becomes Internal.
AppError app_error_from_io(std::error_code error) {
    if (is_not_found(error)) return make_path_error(ErrorKind::FileNotFound, std::nullopt);
    if (is_permission(error)) return make_path_error(ErrorKind::PermissionDenied, std::nullopt);
    if (is_disk_full(error)) return make_error(ErrorKind::DiskFull);
    report(ReportLevel::Warn, "io error", os_error_text(error));
    return make_error(ErrorKind::Internal);
}

AppError app_error_from_json(std::string_view text) {
    report(ReportLevel::Warn, "json error", text);
    return make_error(ErrorKind::Internal);
}

namespace {

// true when no byte has its high bit set; eight bytes at a time.
bool all_ascii(std::string_view bytes) {
    // Collects the bits of all bytes and tests them once at the end, so the loop needs no branch
    // per byte. For 13 bytes it reads one word and then five single bytes; empty input counts as
    // ASCII.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        // memcpy allows a load from an unaligned address. Byte order is irrelevant, as the mask is
        // the same in each byte.
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        high |= word;
    }
    for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::string display_text(std::string_view bytes) {
    std::string out;
    append_display_text(out, bytes);
    return out;
}

// Adds to what `out` already holds. If that was valid UTF-8, the result is too, whatever the bytes
// are.
void append_display_text(std::string& out, std::string_view bytes) {
    // A path is almost always ASCII, which is valid as it stands.
    if (all_ascii(bytes)) {
        out.append(bytes);
        return;
    }
    // Decode UTF-8 strictly (no overlongs, no surrogates, nothing above U+10FFFF);
    // each maximal invalid subpart becomes one U+FFFD.
    out.reserve(out.size() + bytes.size());
    // Unsigned, because a plain char may be signed and bytes from 0x80 up would then compare as
    // negative.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // A run of ASCII, which is most of any path, is copied whole.
            std::size_t end = i + 1;
            while (end < n && p[end] < 0x80) ++end;
            out.append(reinterpret_cast<const char*>(p + i), end - i);
            i = end;
            continue;
        }
        // The number of continuation bytes the lead byte calls for. A byte that cannot lead, such
        // as 0x80 or 0xFF, is replaced by itself in the last branch.
        std::size_t need = 0;
        // The range for the first continuation byte only; later ones use 0x80 to 0xBF. The
        // narrower limits set below rule out overlongs (E0, F0), surrogates (ED) and values above
        // U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) { need = 2; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) { need = 2; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) { need = 3; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) { need = 3; hi = 0x8F; }
        else { out += "\xEF\xBF\xBD"; ++i; continue; }
        // Counts the bytes accepted so far, lead byte included, so a complete sequence leaves the
        // loop with j equal to need + 1.
        std::size_t j = 1;
        for (; j <= need && i + j < n; ++j) {
            const unsigned char b = p[i + j];
            const unsigned char l = j == 1 ? lo : 0x80;
            const unsigned char h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (j == need + 1) {
            out.append(reinterpret_cast<const char*>(p + i), need + 1);
            i += need + 1;
        } else {
            // The byte that broke the sequence is not skipped but examined again as a possible
            // start. E2 82 41 stops with j = 2, giving one U+FFFD and then "A". As j is at least
            // 1, the outer loop moves forward each time.
            out += "\xEF\xBF\xBD";
            i += j;
        }
    }
}

}  // namespace velmor::error
